#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace platform {

// The application's standard folders. Each lookup may fail by throwing.
class AppDirectories {
public:
    virtual ~AppDirectories() = default;
    // Private to the application; may not exist yet.
    virtual QCoro::Task<QString> applicationSupport() = 0;
    // The user's documents folder; exists.
    virtual QCoro::Task<QString> documents() = 0;
    // Exists and may be written to directly.
    virtual QCoro::Task<QString> temporary() = 0;
};

} // namespace platform
