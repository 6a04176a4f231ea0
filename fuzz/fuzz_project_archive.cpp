// A project file as the loader unpacks it: opened as a ZIP, every entry unpacked below a
// working folder within the size limits, which is emptied again after each input.

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "features/project/project_archive.h"
#include "features/project/project_json.h"

namespace {

QString scratch() {
    static const QString folder = [] {
        const QString f = QDir::tempPath() + QStringLiteral("/morlaven_fuzz_archive_") + QString::number(::getpid());
        QDir().mkpath(f);
        return f;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Registered once the folder's name exists, so that it runs before that name is destroyed.
    static const bool cleanup = !scratch().isEmpty() && std::atexit([] { QDir(scratch()).removeRecursively(); }) == 0;
    (void)cleanup;
    const QString archive = scratch() + QStringLiteral("/input.mvx");
    const QString folder = scratch() + QStringLiteral("/session");
    {
        QFile f(archive);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            return 0;
        }
    }
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    try {
        projectarchive::Reader reader(archive);
        const auto result = reader.unpack(folder);
        if (result.projectJson) {
            const auto map = projectjson::decodeObject(*result.projectJson);
            projectjson::requireDepth(map);
        }
    } catch (const std::runtime_error&) {
    }
    // Nothing may land outside the working folder.
    for (const QString& name : QDir(scratch()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (name != QLatin1String("input.mvx") && name != QLatin1String("session")) {
            __builtin_trap();
        }
    }
    QDir(folder).removeRecursively();
    return 0;
}
