#include "features/audio/audio_service.h"

AudioService::AudioService() : _log(QStringLiteral("AudioService")) {}

AudioService& AudioService::instance() {
    static AudioService* service = new AudioService();
    return *service;
}
