/*
 * Styles a combo box for the dark theme: the style sheet sets the colours and sizes and hides the
 * built-in arrow, and paintEvent draws an icon-font arrow over the right edge in its place.
 */
#include "features/mixer/presentation/dialogs/dropdown.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QPainter>
#include <QStyledItemDelegate>

#include "ui/material_icons.h"
#include "ui/theme.h"

Dropdown::Dropdown(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("Dropdown"));
    const QString text = palette::css(palette::white);
    const QString menu = palette::css(palette::alertDialog);
    const QString selected = palette::css(palette::white12);
    // The 24 px right padding and drop-down width keep the text out of the strip where paintEvent
    // draws the arrow; %1 is the text colour, %2 the menu background, %3 the selected entry.
    setStyleSheet(QStringLiteral("QComboBox { background: transparent; border: none; color: %1; font-size: 14px;"
                                 "  padding-right: 24px; }"
                                 "QComboBox::drop-down { border: none; width: 24px; }"
                                 "QComboBox::down-arrow { image: none; }"
                                 "QComboBox QFrame { background: %2; border: none; }"
                                 "QComboBox QAbstractItemView { background: %2; color: %1; outline: none; border: none;"
                                 "  selection-background-color: %3; selection-color: %1;"
                                 "  show-decoration-selected: 1; }"
                                 "QComboBox QAbstractItemView::item { min-height: 48px; }"
                                 "QComboBox QAbstractItemView::item:selected { background: %3; color: %1; }")
                      .arg(text, menu, selected));
    setFixedHeight(kItemHeight);
    setIconSize(QSize(16, 16));
    // The width follows a minimum of ten characters plus the icon, not the longest entry; long
    // entries in the list are elided at the right.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(10);
    // The styled delegate honours the entries' 48 px from the style sheet.
    setItemDelegate(new QStyledItemDelegate(this));
    view()->setTextElideMode(Qt::ElideRight);
    // The popup's container frame gets no frame shape; when the view's parent is not a QFrame this
    // step is skipped.
    if (auto* frame = qobject_cast<QFrame*>(view()->parentWidget())) {
        frame->setFrameShape(QFrame::NoFrame);
    }
}

void Dropdown::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QPainter p(this);
    p.setFont(icons::font(24));
    p.setPen(palette::white70);
    // At the fixed 48 px height the 24 px arrow square starts at (48 - 24) / 2 = 12, which centres
    // it vertically.
    p.drawText(QRect(width() - 24, (height() - 24) / 2, 24, 24), Qt::AlignCenter,
               QString(QChar(icons::arrowDropDown)));
}
