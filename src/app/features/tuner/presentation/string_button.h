#pragma once

#include <QAbstractButton>

namespace tuner {

// A round string button, checkable: filled light blue with a white ring when checked. It
// takes no focus: the tuner's keys go to the dialog.
class StringButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StringButton(const QString& name, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tuner
