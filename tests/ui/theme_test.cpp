/*
 * Checks the application's tooltip styling. It builds the app inside a shown window, asks Qt to
 * show a tooltip, finds the tooltip's top-level widget, and inspects its font, height, mask and
 * pixels.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QToolTip>

#include "quintafell_app.h"
#include "test_support.h"

namespace {

QWidget* shownTooltip() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // QTipLabel is the class name of Qt's tooltip widget, which sits among the top-level
        // widgets; only a visible one counts.
        if (w->inherits("QTipLabel") && w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

} // namespace

TEST(Theme, TooltipsAreDarkRoundedAndFrameless) {
    QWidget window;
    window.resize(1200, 800);
    auto* app = new QuintafellApp(&window);
    app->resize(window.size());
    window.show();
    QToolTip::showText(window.mapToGlobal(QPoint(100, 100)), QStringLiteral("Settings"), &window);
    QWidget* tip = nullptr;
    // A tooltip does not appear immediately, so the event loop is spun until one is found or the
    // 2000 limit passes.
    ASSERT_TRUE(spinUntil([&] { return (tip = shownTooltip()) != nullptr; }, 2000));

    // About the toolkit's size: 12 px text in a box a little over 24 px high.
    EXPECT_EQ(tip->font().pixelSize(), 12);
    EXPECT_GE(tip->height(), 22);
    EXPECT_LE(tip->height(), 26);
    // Rounded: the corners are cut away, the edges' middles are kept.
    const QRegion mask = tip->mask();
    ASSERT_FALSE(mask.isEmpty());
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(QPoint(tip->width() - 1, tip->height() - 1)));
    EXPECT_TRUE(mask.contains(QPoint(tip->width() / 2, 0)));
    EXPECT_TRUE(mask.contains(QPoint(0, tip->height() / 2)));
    // Dark grey up to its edges: no light frame.
    const QImage image = tip->grab().toImage();
    // Probes the middle of each edge and a point just inside a corner. Each must be neither dark
    // enough to be black nor light enough to be a frame.
    for (const QPoint& at : {QPoint(0, image.height() / 2), QPoint(image.width() / 2, 0),
                             QPoint(image.width() - 1, image.height() / 2), QPoint(image.width() / 2, image.height() - 1),
                             QPoint(2, 2)}) {
        const QColor c = image.pixelColor(at);
        EXPECT_LT(c.lightness(), 0x70) << at.x() << "," << at.y() << " " << c.name().toStdString();
        EXPECT_GT(c.lightness(), 0x40) << at.x() << "," << at.y() << " " << c.name().toStdString();
    }
    QToolTip::hideText();
}
