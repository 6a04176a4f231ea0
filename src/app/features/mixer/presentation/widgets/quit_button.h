#pragma once

#include <QAbstractButton>

// The white outlined QUIT button.
class QuitButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit QuitButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool _hovered = false;
};
