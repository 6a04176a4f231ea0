#include "quintafell_app.h"

#include <QApplication>
#include <QFontDatabase>
#include <QVBoxLayout>

#include "features/mixer/presentation/pages/mixer_screen.h"
#include "theme.h"

QPalette QuintafellApp::themePalette() {
    QPalette p;
    p.setColor(QPalette::Window, palette::page);
    p.setColor(QPalette::Base, palette::surface);
    p.setColor(QPalette::AlternateBase, palette::channelStrip);
    p.setColor(QPalette::Button, palette::surface);
    p.setColor(QPalette::WindowText, palette::white);
    p.setColor(QPalette::Text, palette::white);
    p.setColor(QPalette::ButtonText, palette::amber);
    p.setColor(QPalette::BrightText, palette::white);
    p.setColor(QPalette::Highlight, palette::amber);
    p.setColor(QPalette::HighlightedText, QColor::fromRgba(0xFF000000));
    p.setColor(QPalette::ToolTipBase, QColor::fromRgba(0xE6616161));
    p.setColor(QPalette::ToolTipText, palette::white);
    p.setColor(QPalette::PlaceholderText, palette::white54);
    p.setColor(QPalette::Link, palette::blue);
    p.setColor(QPalette::Disabled, QPalette::Text, palette::white38);
    p.setColor(QPalette::Disabled, QPalette::WindowText, palette::white38);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, palette::white38);
    return p;
}

void QuintafellApp::loadFonts() {
    static bool loaded = false;
    if (loaded) {
        return;
    }
    loaded = true;
    for (const char* path : {"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
                             "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf",
                             "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf",
                             "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf"}) {
        QFontDatabase::addApplicationFont(QString::fromLatin1(path));
    }
}

QuintafellApp::QuintafellApp(QWidget* parent) : QWidget(parent) {
    loadFonts();
    QApplication::setPalette(themePalette());
    QFont font(QStringLiteral("Roboto"));
    font.setPixelSize(14);
    QApplication::setFont(font);
    setAutoFillBackground(true);
    setPalette(themePalette());
    if (window()) {
        window()->setWindowTitle(QString::fromLatin1(title));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MixerScreen(this));
}
