#pragma once

#include <QString>

class QWidget;

// A short message bar at the bottom of `context`'s window, shown for `milliseconds` above
// everything of the application, open dialogs included. A new notice replaces the one showing.
void showNotice(QWidget* context, const QString& text, int milliseconds = 2000);
// The text of the notice showing in `context`'s window, or an empty text (tests).
QString currentNotice(QWidget* context);
