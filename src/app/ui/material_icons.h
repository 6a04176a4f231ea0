#pragma once

#include <QChar>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

// Glyphs of the Material icon font (family "Material Icons", loaded at start-up): the one table
// of code points in use.
namespace icons {
inline constexpr char16_t musicNote = 0xE405;
inline constexpr char16_t settings = 0xE8B8;
inline constexpr char16_t help = 0xE887;
inline constexpr char16_t info = 0xE88E;
inline constexpr char16_t infoOutline = 0xE88F;
inline constexpr char16_t restart = 0xF053;
inline constexpr char16_t refresh = 0xE5D5;
inline constexpr char16_t star = 0xE838;
inline constexpr char16_t arrowDropDown = 0xE5C5;
inline constexpr char16_t mic = 0xE029;
inline constexpr char16_t play = 0xE037;
inline constexpr char16_t pause = 0xE034;
inline constexpr char16_t stop = 0xE047;
inline constexpr char16_t record = 0xE061;
inline constexpr char16_t volumeUp = 0xE050;
inline constexpr char16_t volumeDown = 0xE04D;
inline constexpr char16_t musicOff = 0xE440;
inline constexpr char16_t speed = 0xE9E4;

// The icon font at `pixelSize` (the kit's one icon font).
QFont font(int pixelSize);
// A label showing one glyph at `pixelSize` in `color`.
QLabel* label(char16_t glyph, int pixelSize, const QColor& color, QWidget* parent = nullptr);
} // namespace icons

// The product logo from the assets at `height`, or an amber music note of that size when the
// image cannot be loaded.
QLabel* makeLogo(int height, QWidget* parent = nullptr, const QString& resource = QStringLiteral(":/assets/app_logo.png"));
