// A lost output: every voice ends, nothing that only stops or adjusts sound fails, sources stay
// and can still be loaded, and the next play reopens the output on the device chosen last.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <mutex>
#include <thread>

#include "audio_fixtures.h"
#include "engine/engine.h"
#include "clock/frame_timeline.h"

using engine::AudioSource;
using engine::Engine;
using engine::EngineError;
using engine::MessageLevel;
using engine::VoiceHandle;
using fixtures::peakOf;

namespace {

constexpr unsigned kRate = 48000;

// A device whose blocks the test pulls, which the test can take away and give back.
class LosableBackend : public engine::Backend {
public:
    struct Shared {
        std::mutex mutex;
        bool deviceThere = true;
        int reopens = 0;
        bool open = false;
    };
    explicit LosableBackend(std::shared_ptr<Shared> shared) : _shared(std::move(shared)) {}

    std::string name() const override { return "Losable"; }
    unsigned start(const engine::BackendCallbacks& callbacks) override {
        _callbacks = callbacks;
        std::lock_guard lock(_shared->mutex);
        _shared->open = true;
        return kRate;
    }
    void stop() noexcept override {
        std::lock_guard lock(_shared->mutex);
        _shared->open = false;
    }
    std::vector<engine::PlaybackDevice> listDevices() override { return {{0, true, "Speakers"}}; }
    void changeDevice(const engine::PlaybackDevice&) override {}
    unsigned blockFrames() const override { return 64; }
    std::string reopen() override {
        std::lock_guard lock(_shared->mutex);
        if (!_shared->deviceThere) {
            throw EngineError("no audio output device found");
        }
        ++_shared->reopens;
        _shared->open = true;
        return "Speakers";
    }

    // As a real backend does: the stream is closed first, then the loss is told from another thread.
    void lose(const std::string& error) {
        {
            std::lock_guard lock(_shared->mutex);
            _shared->open = false;
        }
        std::thread([this, error] { _callbacks.lost(_callbacks.context, error); }).join();
    }
    std::vector<float> pull(std::size_t frames) {
        std::vector<float> out(2 * frames);
        _callbacks.render(_callbacks.context, out.data(), frames, platform::steadyNowNs());
        return out;
    }

private:
    std::shared_ptr<Shared> _shared;
    engine::BackendCallbacks _callbacks;
};

TEST(EngineReopenTest, ALostOutputEndsTheVoicesAndThePlayAfterItReopensWithTheSourcesKept) {
    fixtures::TempFolder folder;
    const std::string before = folder.file("before.wav");
    const std::string after = folder.file("after.wav");
    fixtures::writeSound(before, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, std::vector<float>(kRate, 0.5F));
    fixtures::writeSound(after, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 1, std::vector<float>(kRate, 0.25F));

    auto shared = std::make_shared<LosableBackend::Shared>();
    auto owned = std::make_unique<LosableBackend>(shared);
    LosableBackend* device = owned.get();
    Engine eng(std::move(owned));
    std::mutex mutex;
    std::vector<std::pair<MessageLevel, std::string>> messages;
    std::vector<std::string> losses;
    eng.setMessageSink([&](MessageLevel level, const std::string& text) {
        std::lock_guard lock(mutex);
        messages.emplace_back(level, text);
    });
    eng.setLossHandler([&](const std::string& error) {
        std::lock_guard lock(mutex);
        losses.push_back(error);
    });
    eng.init();
    const AudioSource source = eng.loadFile(before);
    const VoiceHandle voice = eng.play(source, 1.0, 0.0, true);
    eng.setPause(voice, false);
    EXPECT_GT(peakOf(device->pull(512)), 0.49F);

    device->lose("Connection terminated");
    EXPECT_FALSE(eng.isInitialized());
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(losses, std::vector<std::string>{"Connection terminated"});
        ASSERT_EQ(messages.size(), 1U);
        EXPECT_EQ(messages[0].first, MessageLevel::Error);
    }
    // The voice went with the output; stopping and adjusting it asks nothing of a device.
    EXPECT_FALSE(eng.getIsValidVoiceHandle(voice));
    EXPECT_NO_THROW(eng.stop(voice));
    EXPECT_NO_THROW(eng.setVolume(voice, 0.3));
    EXPECT_NO_THROW(eng.setPause(voice, false));
    // A take finished meanwhile can be loaded.
    const AudioSource later = eng.loadFile(after);
    ASSERT_TRUE(later);

    // With no device to go back to, play fails as before, naming the loss, and nothing is open.
    shared->deviceThere = false;
    try {
        eng.play(source);
        ADD_FAILURE() << "play without a device succeeded";
    } catch (const EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("audio output lost: Connection terminated"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(eng.isInitialized());

    // Once it is back, the next play reopens it, says so once, and both sources play.
    shared->deviceThere = true;
    const VoiceHandle first = eng.play(source, 1.0, 0.0, true);
    const VoiceHandle second = eng.play(later, 1.0, 0.0, true);
    EXPECT_TRUE(eng.isInitialized());
    EXPECT_EQ(shared->reopens, 1);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(messages.size(), 2U);
        EXPECT_EQ(messages[1].first, MessageLevel::Info);
        EXPECT_EQ(messages[1].second, "audio output reopened on: Speakers");
    }
    eng.setPause(first, false);
    eng.setPause(second, false);
    // The resume waits one device block; past it both sum.
    const std::vector<float> out = device->pull(1024);
    EXPECT_NEAR(out[2 * 1000], 0.75F, 1e-4F);
    EXPECT_TRUE(eng.getIsValidVoiceHandle(first));

    // A second loss is told again.
    device->lose("Broken pipe");
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(losses.size(), 2U);
    }
    EXPECT_FALSE(eng.getIsValidVoiceHandle(first));
    // Reopened ahead of a sound (a record), once.
    eng.reopenOutput();
    eng.reopenOutput();
    EXPECT_EQ(shared->reopens, 2);
    EXPECT_TRUE(eng.isInitialized());
    eng.deinit();
}

} // namespace
