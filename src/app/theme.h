/*
 * Named colours shared by the widgets, each an inline constant so that every translation unit sees
 * the same object. Values are 0xAARRGGBB, with alpha in the top byte.
 */
#pragma once

#include <QColor>

// The application's palette, as ARGB.
namespace palette {
// The hues and surfaces are fully opaque: their top byte is FF.
inline const QColor amber = QColor::fromRgba(0xFFFFC107);
inline const QColor red = QColor::fromRgba(0xFFF44336);
inline const QColor redAccent = QColor::fromRgba(0xFFFF5252);
inline const QColor deepOrange = QColor::fromRgba(0xFFFF5722);
inline const QColor green = QColor::fromRgba(0xFF4CAF50);
inline const QColor lightGreen = QColor::fromRgba(0xFF69F0AE);
inline const QColor lightBlue = QColor::fromRgba(0xFF40C4FF);
inline const QColor blue = QColor::fromRgba(0xFF448AFF);
inline const QColor page = QColor::fromRgba(0xFF1E1E1E);
inline const QColor surface = QColor::fromRgba(0xFF252525);
inline const QColor channelStrip = QColor::fromRgba(0xFF2A2A2A);
inline const QColor masterStrip = QColor::fromRgba(0xFF222222);
inline const QColor alertDialog = QColor::fromRgba(0xFF2C2C2C);
inline const QColor transportBar = QColor::fromRgba(0xFF111111);
inline const QColor meterWell = QColor::fromRgba(0xFF151515);
inline const QColor white = QColor::fromRgba(0xFFFFFFFF);
// The white variants differ only in the alpha byte, so they show the background through. The
// number in each name falls as that byte does.
inline const QColor white70 = QColor::fromRgba(0xB3FFFFFF);
inline const QColor white54 = QColor::fromRgba(0x8AFFFFFF);
inline const QColor white38 = QColor::fromRgba(0x62FFFFFF);
inline const QColor white24 = QColor::fromRgba(0x3DFFFFFF);
inline const QColor white12 = QColor::fromRgba(0x1FFFFFFF);
inline const QColor white10 = QColor::fromRgba(0x1AFFFFFF);
// The dark amber scheme's on-surface-variant: the colour an icon button's icon takes by default.
inline const QColor iconDefault = QColor::fromRgba(0xFFD0C5B4);
} // namespace palette
