/*
 * Declares the fixed-size QUIT button, painted from HighlightButton's highlight value.
 */
#pragma once

#include "ui/highlight_button.h"

// The white outlined QUIT button.
class QuitButton : public HighlightButton {
    Q_OBJECT
public:
    explicit QuitButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
