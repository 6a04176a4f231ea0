#pragma once

#include <QString>

#include "ui/rounded_box.h"

namespace tuner {

// A key cap: padding 8 / 4, a 1 px border at 38 % white, corner radius 4.
class KeyCap : public RoundedBox {
    Q_OBJECT
public:
    explicit KeyCap(const QString& text, QWidget* parent = nullptr);
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
};

} // namespace tuner
