#include "features/audio/recorder_service.h"

RecorderService::RecorderService() : _log(QStringLiteral("RecorderService")) {}

RecorderService& RecorderService::instance() {
    static RecorderService* service = new RecorderService();
    return *service;
}
