#include "features/audio/metronome_service.h"

#include "features/audio/audio_service.h"

MetronomeService::MetronomeService() : _log(QStringLiteral("MetronomeService")), _audioService(&AudioService::instance()) {}

MetronomeService& MetronomeService::instance() {
    static MetronomeService* service = new MetronomeService();
    return *service;
}
