/*
 * Builds the tempo entry from a frameless line edit and an empty fixed-width widget that only
 * reserves room for the "BPM" label. The row paints that label and the amber underline itself. The
 * line edit's focus changes reach the row through an event filter, and each one repaints it so the
 * underline switches between 1 and 2 px.
 */
#include "features/mixer/presentation/widgets/tempo_field.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <cmath>

#include "ui/paint_support.h"
#include "ui/theme.h"

TempoField::TempoField(const QString& text, QWidget* parent) : QWidget(parent), _edit(new QLineEdit(text, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 10);
    row->setSpacing(4);
    _edit->setFrame(false);
    _edit->setFont(ui::textFont(16));
    _edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    QPalette p = _edit->palette();
    p.setColor(QPalette::Text, palette::white);
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Window, Qt::transparent);
    _edit->setPalette(p);
    _edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    _edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                         .arg(palette::white.name()));
    row->addWidget(_edit, 1);
    auto* suffix = new QWidget(this);
    // The slot is the label's advance rounded up, plus 2 px. It is measured in the same 16 pt font
    // that paintEvent draws "BPM" with, so the painted label fits the reserved width.
    suffix->setFixedWidth(static_cast<int>(std::ceil(QFontMetricsF(ui::textFont(16)).horizontalAdvance(
                              QStringLiteral("BPM")))) +
                          2);
    row->addWidget(suffix);
    _suffix = suffix;
    // Without this filter the underline would keep its old thickness until some other repaint
    // happened.
    _edit->installEventFilter(this);
    setMinimumWidth(232);
}

bool TempoField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();
    }
    // Focus events are only observed, never consumed, so the line edit still handles its own
    // focus.
    return QWidget::eventFilter(watched, event);
}

void TempoField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(ui::textFont(16));
    p.setPen(palette::white54);
    p.drawText(_suffix->geometry(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("BPM"));
    // The underline grows upward from the bottom edge, 2 px high while the edit has focus and 1 px
    // otherwise.
    const int line = _edit->hasFocus() ? 2 : 1;
    p.fillRect(QRect(0, height() - line, width(), line), palette::amber);
}

