#pragma once

#include <QAbstractButton>
#include <QColor>

// An icon button: a Material glyph in a square with a round hover highlight.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(char16_t glyph, double iconSize, QColor color, QWidget* parent = nullptr);
    void setGlyph(char16_t glyph);
    char16_t glyph() const { return _glyph; }
    QColor color() const { return _color; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    char16_t _glyph;
    double _iconSize;
    QColor _color;
    bool _hovered = false;
};
