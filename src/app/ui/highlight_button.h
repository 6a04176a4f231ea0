#pragma once

#include <QAbstractButton>

// A button with the white highlight of the app and transport bars: shown while hovered, a
// little stronger from a left press until its release, also while the pointer is outside.
class HighlightButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HighlightButton(QWidget* parent = nullptr);

protected:
    // The highlight's opacity now; 0 when none shows.
    double highlight() const;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool _pressed = false;
    bool _hovered = false;
};
