#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace platform {

// Opens an address with the system's default handler.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    virtual QCoro::Task<bool> canLaunch(QString url) = 0;
    virtual QCoro::Task<bool> launch(QString url) = 0;
};

} // namespace platform
