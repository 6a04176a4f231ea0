// A controller built without arguments takes the services start-up provides, each its own.

#include <gtest/gtest.h>

#include "controller_fakes.h"
#include "features/mixer/presentation/mixer_process.h"

TEST(ProvidedServices, EachControllerGetsItsOwnAndHearsItsMetronome) {
    std::vector<std::shared_ptr<FakeServices>> made;
    provideMixerServices([&made] {
        made.push_back(std::make_shared<FakeServices>());
        return made.back();
    });
    {
        MixerNotifier first;
        MixerNotifier second;
        ASSERT_EQ(made.size(), 2u);

        first.setBpm(90);
        EXPECT_EQ(made[0]->bpm, 90);
        EXPECT_EQ(made[1]->bpm, 120);

        int firstTicks = 0;
        int secondTicks = 0;
        QObject::connect(&first, &MixerNotifier::metronomeTick, [&] { ++firstTicks; });
        QObject::connect(&second, &MixerNotifier::metronomeTick, [&] { ++secondTicks; });
        ASSERT_TRUE(made[0]->tick && made[1]->tick);
        made[0]->tick();
        made[0]->tick();
        made[1]->tick();
        EXPECT_EQ(firstTicks, 2);
        EXPECT_EQ(secondTicks, 1);

        // The output devices are the gateway's, passed on as they are.
        made[1]->outputs = {engine::PlaybackDevice{3, true, "Speakers"}};
        EXPECT_EQ(second.listOutputDevices(), made[1]->outputs);
        EXPECT_TRUE(second.changeOutputDevice(made[1]->outputs.front()));
        EXPECT_EQ(made[1]->calls, QStringList{QStringLiteral("changeOutputDevice Speakers")});
        EXPECT_TRUE(made[0]->calls.isEmpty());
    }
    // A controller that is gone is told of nothing any more.
    EXPECT_FALSE(made[0]->tick);
    EXPECT_FALSE(made[0]->takeEnded || made[0]->outputLost);
    provideMixerServices({});
}
