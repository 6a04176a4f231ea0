#pragma once

#include <QPalette>
#include <QWidget>

// The root widget: the application's one dark theme around the home screen.
class QuintafellApp : public QWidget {
    Q_OBJECT
public:
    explicit QuintafellApp(QWidget* parent = nullptr);

    static constexpr const char* title = "Morlaven";
    // Dark, amber primary, surfaces 0xFF252525, page 0xFF1E1E1E.
    static QPalette themePalette();
    // Application-wide style rules the palette cannot give (the tooltips' look).
    static QString themeStyleSheet();
    static constexpr double tooltipRadius = 4;
    // Loads the Roboto face and the Material icon font once.
    static void loadFonts();
};
