#pragma once

#include <QColor>

#include "ui/choice_button.h"

// A metronome mode button: its colour as a 2 px border and label when checked (the published
// mode), a faded label otherwise.
class ModeButton : public ChoiceButton {
    Q_OBJECT
public:
    ModeButton(const QString& label, QColor color, QWidget* parent = nullptr);
    QColor labelColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
};
