/*
 * A checkable button whose click never flips its own check, because nextCheckState does nothing.
 */
#include "ui/choice_button.h"

ChoiceButton::ChoiceButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
}

void ChoiceButton::nextCheckState() {}
