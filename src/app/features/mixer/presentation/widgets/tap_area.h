#pragma once

#include <QWidget>
#include <functional>

class QEnterEvent;
class QMouseEvent;

// A widget that runs its action on a left click released inside it, with its press and hover
// state for painting.
class TapArea : public QWidget {
    Q_OBJECT
public:
    TapArea(std::function<void()> onTap, QWidget* parent = nullptr);
    void tap();

protected:
    bool isPressed() const { return _pressed; }
    bool isHovered() const { return _hovered; }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> _onTap;
    bool _pressed = false;
    bool _hovered = false;
};
