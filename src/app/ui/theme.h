#pragma once

#include <QColor>

// The application's palette, as ARGB.
namespace palette {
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
inline const QColor white70 = QColor::fromRgba(0xB3FFFFFF);
inline const QColor white54 = QColor::fromRgba(0x8AFFFFFF);
inline const QColor white38 = QColor::fromRgba(0x62FFFFFF);
inline const QColor white24 = QColor::fromRgba(0x3DFFFFFF);
inline const QColor white12 = QColor::fromRgba(0x1FFFFFFF);
inline const QColor white10 = QColor::fromRgba(0x1AFFFFFF);
// The dark amber scheme's on-surface-variant: the colour an icon button's icon takes by default.
inline const QColor iconDefault = QColor::fromRgba(0xFFD0C5B4);

// Further shades the controls and dialogs draw with.
inline const QColor black = QColor::fromRgba(0xFF000000);
inline const QColor black54 = QColor::fromRgba(0x8A000000);
inline const QColor black45 = QColor::fromRgba(0x73000000);
inline const QColor black26 = QColor::fromRgba(0x42000000);
// Half-transparent black as the toolkit's shadows give it (alpha 0.5, not 0x80).
inline const QColor shadow50 = QColor::fromRgbF(0, 0, 0, 0.5);
inline const QColor grey500 = QColor::fromRgba(0xFF9E9E9E);
inline const QColor grey700 = QColor::fromRgba(0xFF616161);
inline const QColor grey800 = QColor::fromRgba(0xFF424242);
inline const QColor yellow = QColor::fromRgba(0xFFFFEB3B);
inline const QColor green800 = QColor::fromRgba(0xFF2E7D32);
inline const QColor blue500 = QColor::fromRgba(0xFF2196F3);
inline const QColor orange = QColor::fromRgba(0xFFFF9800);
inline const QColor orange800 = QColor::fromRgba(0xFFEF6C00);
inline const QColor orangeAccent = QColor::fromRgba(0xFFFFAB40);
inline const QColor deepOrange900 = QColor::fromRgba(0xFFE65100);
// The position slider's press overlay: amber at 0x1F, a step above amber at 0.12.
inline const QColor amberOverlay = QColor::fromRgba(0x1FFFC107);
// A raised button's shadow.
inline const QColor black25 = QColor::fromRgba(0x40000000);
// The settings dialog's boxes.
inline const QColor settingsBox = QColor::fromRgba(0xFF333333);
// The card of the tuner and the auto-tempo dialog.
inline const QColor toolDialog = QColor::fromRgba(0xFF222222);
inline const QColor lightBlue20 = QColor::fromRgba(0x3340C4FF);
inline const QColor lightGreen20 = QColor::fromRgba(0x3369F0AE);
// The dark theme's ink: highlight and splash.
inline const QColor ink = QColor::fromRgba(0x40CCCCCC);
// The snack bar of the dark amber scheme: inverse surface and its text.
inline const QColor noticeSurface = QColor::fromRgba(0xFFE9E1D4);
inline const QColor noticeText = QColor::fromRgba(0xFF33302A);
// Tooltips: the toolkit's dark grey at 90 %.
inline const QColor tooltip = QColor::fromRgba(0xE6616161);

// metronome panel
inline const QColor lightBlue200 = QColor::fromRgba(0xFF81D4FA);
inline const QColor modeButton = QColor::fromRgba(0xFF333333);
inline const QColor beatDiscIdle = QColor::fromRgba(0xFF212121);
inline const QColor floatingPanel = QColor::fromRgba(0xF22C2C2C);

// `c` with its alpha replaced by `opacity` (0..1).
inline QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// `c` as a style sheet colour.
inline QString css(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}
} // namespace palette
