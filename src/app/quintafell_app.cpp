/*
 * Builds the root widget and applies the dark theme across the application: fonts from system
 * paths, the palette, a base font, a tooltip style sheet, and an event filter that cuts tooltip
 * windows to rounded corners. Palette, font and style sheet are set again on each construction.
 * The fonts and the filter are installed once per process through function-level statics. The
 * widget itself holds only the mixer screen, edge to edge.
 */
#include "quintafell_app.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

#include "features/mixer/presentation/pages/mixer_screen.h"
#include "ui/theme.h"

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
    p.setColor(QPalette::HighlightedText, palette::black);
    p.setColor(QPalette::ToolTipBase, palette::tooltip);
    p.setColor(QPalette::ToolTipText, palette::white);
    p.setColor(QPalette::PlaceholderText, palette::white54);
    p.setColor(QPalette::Link, palette::blue);
    // Disabled text of all three roles shares one dimmed white, over the active colours set above.
    p.setColor(QPalette::Disabled, QPalette::Text, palette::white38);
    p.setColor(QPalette::Disabled, QPalette::WindowText, palette::white38);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, palette::white38);
    return p;
}

namespace {

// Gives tooltip windows their size and rounded shape: without a compositor a window cannot be
// transparent at its corners, so the corners are cut away with a mask.
class RoundedTooltips : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Tooltip windows are matched by class name through inherits. Both Show and Resize are
        // caught so that the mask follows every size the tip takes.
        if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && watched->isWidgetType() &&
            watched->inherits("QTipLabel")) {
            auto* tip = static_cast<QLabel*>(watched);
            if (event->type() == QEvent::Show && tip->margin() != 0) {
                // The style's own margin comes on top of the padding; the padding alone is the look.
                tip->setMargin(0);
                // This resize sends another Resize event, which comes back through this filter
                // with the margin already 0 and only rebuilds the mask.
                tip->resize(tip->sizeHint());
            }
            QPainterPath path;
            path.addRoundedRect(QRectF(tip->rect()), QuintafellApp::tooltipRadius, QuintafellApp::tooltipRadius);
            // The rounded path is flattened to a polygon, so the mask's corners are whole pixels,
            // not antialiased.
            tip->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QString QuintafellApp::themeStyleSheet() {
    // Tooltips as the toolkit draws them: a dark grey rounded box at 90 %, white 12 px text, no
    // frame. The rounded border also gives the tooltip window its rounded mask.
    return QStringLiteral("QToolTip { background-color: %1; color: %2; border: none;"
                          " border-radius: 4px; padding: 4px 8px; font-family: Roboto;"
                          " font-size: 12px; }")
        .arg(palette::css(palette::tooltip), palette::css(palette::white));
}

void QuintafellApp::loadFonts() {
    // Without this guard, repeated constructions would register the same font files again.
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
    // The cast fails under a plain QGuiApplication or QCoreApplication, and then neither the style
    // sheet nor the tooltip filter is set.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app->setStyleSheet(themeStyleSheet());
        // There is one filter for the whole process, parented to the application so that it lives
        // as long as the application does.
        static RoundedTooltips* shaper = nullptr;
        if (!shaper) {
            shaper = new RoundedTooltips(app);
            app->installEventFilter(shaper);
        }
    }
    setAutoFillBackground(true);
    setPalette(themePalette());
    // window() is this widget itself when it has no parent, so the title goes to whichever
    // top-level holds the app.
    if (window()) {
        window()->setWindowTitle(QString::fromLatin1(title));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MixerScreen(this));
}

#include "quintafell_app.moc"
