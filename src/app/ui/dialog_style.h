#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// Text styles of the alert dialog look.
namespace dialogstyle {
QFont titleFont();
QFont bodyFont();
QFont buttonFont();
// Roboto at `pixelSize`, bold when asked.
QFont roboto(int pixelSize, bool bold = false);
// A label of `text` in `font` and `color`.
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
} // namespace dialogstyle
