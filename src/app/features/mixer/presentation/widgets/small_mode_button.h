#pragma once

#include "ui/choice_button.h"

// A chip of the count-in and bar rows: checked while it is the published choice.
class SmallModeButton : public ChoiceButton {
    Q_OBJECT
public:
    explicit SmallModeButton(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
