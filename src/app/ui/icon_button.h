#pragma once

#include <QColor>

#include "ui/highlight_button.h"

// An icon button: a Material glyph in a square with a round hover highlight.
class IconButton : public HighlightButton {
    Q_OBJECT
public:
    IconButton(char16_t glyph, double iconSize, QColor color, QWidget* parent = nullptr);
    void setGlyph(char16_t glyph);
    char16_t glyph() const { return _glyph; }
    QColor color() const { return _color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t _glyph;
    double _iconSize;
    QColor _color;
};
