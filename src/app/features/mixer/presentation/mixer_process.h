#pragma once

// The controller in the running application: its services over the three device services,
// and the system clock. Start-up builds the services and hands them over before the first read
// of `mixerProvider`.

#include <functional>
#include <memory>

#include "features/mixer/presentation/mixer_provider.h"

class AudioService;
class RecorderService;
class MetronomeService;

// The controller's view of the three device services.
std::shared_ptr<MixerServices> makeMixerServices(AudioService& audio, RecorderService& recorder,
                                                 MetronomeService& metronome);
// Local time and Qt timers on the UI event loop.
std::shared_ptr<MixerClock> makeSystemClock();

// Where every controller built without arguments, `mixerProvider`'s among them, gets its
// services: each its own, so that each hears the metronome. Start-up provides this once; a
// controller built before that (a screen tested on its own) gets the process-wide instances.
using MixerServicesFactory = std::function<std::shared_ptr<MixerServices>()>;
void provideMixerServices(MixerServicesFactory make);
std::shared_ptr<MixerServices> providedMixerServices();
