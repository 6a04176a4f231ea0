#pragma once

#include <QAbstractButton>
#include <QColor>
#include <optional>

// A track button of the strip: a 32 px box, lit with a glow or plain grey. Only the box takes a
// press; it clicks on a left release inside the box.
class ControlBtn : public QAbstractButton {
    Q_OBJECT
public:
    // Room around the box for the glow.
    static constexpr int glowMargin = 12;

    ControlBtn(const QString& label, bool isActive, QColor activeColor, std::optional<QColor> inactiveColor,
               bool isRound, QWidget* parent = nullptr);

    // Repaints only on a change.
    void setLook(bool isActive, std::optional<QColor> inactiveColor);

    QString label() const { return text(); }
    bool isActive() const { return _isActive; }
    bool isRound() const { return _isRound; }
    QColor activeColor() const { return _activeColor; }
    // The fill drawn now.
    QColor fillColor() const;
    // The 32 px box in widget coordinates.
    QRectF box() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool _isActive;
    QColor _activeColor;
    std::optional<QColor> _inactiveColor;
    bool _isRound;
};
