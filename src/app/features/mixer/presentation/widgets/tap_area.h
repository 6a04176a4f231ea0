#pragma once

#include <QAbstractButton>
#include <functional>

class QEnterEvent;
class QMouseEvent;

// A painted button: `clicked` on a left press released inside it, with its press and hover state
// for painting. It takes no keyboard focus, as every key goes to the screen's handler.
class TapArea : public QAbstractButton {
    Q_OBJECT
public:
    explicit TapArea(QWidget* parent = nullptr);
    // For buttons still built with their action: it is connected to `clicked`.
    TapArea(std::function<void()> onTap, QWidget* parent = nullptr);

protected:
    // Pressed from a left press until any release, wherever the pointer went meanwhile.
    bool isPressed() const { return _pressed; }
    bool isHovered() const { return _hovered; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool _pressed = false;
    bool _hovered = false;
};
