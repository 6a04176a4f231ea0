#pragma once

#include "features/mixer/presentation/widgets/tap_area.h"

// A chip of the count-in and bar rows: checked while it is the published choice.
class SmallModeButton : public TapArea {
    Q_OBJECT
public:
    explicit SmallModeButton(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
