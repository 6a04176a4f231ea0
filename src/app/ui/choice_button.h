#pragma once

#include <QAbstractButton>

// A button that stands for one value of a setting (a count-in, a bar, a metronome mode). It is
// checked while its value is the published one; a click only asks for the value, so the check
// follows the controller, never the click. It takes no keyboard focus, as every key goes to the
// screen's handler. Not for exclusive groups, which uncheck through a click's next state.
class ChoiceButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ChoiceButton(const QString& label, QWidget* parent = nullptr);

protected:
    void nextCheckState() override;
};
