#include "app_entry.h"

#include <QWidget>

#include "main.h"
#include "base/plugin_registrant.h"

extern "C" __attribute__((visibility("default"))) int morlavenAppEntry(QWidget* content) {
    registerPlugins();
    // Runs on: main's waits resume on the event loop the host is about to enter.
    appMain(content);
    return 0;
}
