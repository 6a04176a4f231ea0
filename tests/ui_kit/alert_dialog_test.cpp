/*
 * Checks the alert dialog and two of its building widgets against a real, shown 800 by 600 parent
 * window. The dialog tests call the setters before showModal, then drive the dialog with real
 * mouse clicks and key presses. They hold it in a QPointer because closing may delete it. The
 * widget tests run the progress ring and render the rounded box directly, and pin the palette
 * helpers' colour text and alpha.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <optional>

#include "ui/alert_dialog.h"
#include "ui/progress_ring.h"
#include "ui/rounded_box.h"
#include "test_support.h"
#include "ui/theme.h"

namespace {
// Gives each test a visible top-level parent, so the dialogs and rings created on it get laid out
// and can be shown and clicked.
struct Window {
    QWidget widget;
    Window() {
        widget.resize(800, 600);
        widget.show();
    }
};
} // namespace

TEST(AlertDialog, ActionsRunAndBodyIsDimWhite) {
    Window w;
    QPointer<AlertDialog> dialog = new AlertDialog(&w.widget);
    dialog->setTitle(QStringLiteral("Quit Morlaven?"));
    QLabel* body = dialog->setBodyText(QStringLiteral("Body"));
    QStringList pressed;
    dialog->addAction(QStringLiteral("Cancel"), palette::amber, [&] { pressed << QStringLiteral("Cancel"); });
    auto* quit = dialog->addAction(QStringLiteral("Quit"), palette::red, [&] { pressed << QStringLiteral("Quit"); });
    dialog->showModal();
    EXPECT_EQ(dialog->title(), QStringLiteral("Quit Morlaven?"));
    // The body label's text colour must be the dimmed white70, not plain white.
    EXPECT_EQ(body->palette().color(QPalette::WindowText), palette::white70);
    ASSERT_EQ(dialog->actions().size(), 2);
    EXPECT_EQ(dialog->actions()[0]->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(quit->color(), palette::red);
    // The action row sits right of centre, at the bottom of the card.
    const QRect card = dialog->card()->geometry();
    // Maps the button's top-left corner into dialog coordinates, the same frame as the card
    // geometry, so the two can be compared.
    const QPoint quitPos = quit->mapTo(dialog.data(), QPoint(0, 0));
    EXPECT_GT(quitPos.x(), card.center().x());
    EXPECT_GT(quitPos.y(), card.center().y());
    QTest::mouseClick(quit, Qt::LeftButton);
    EXPECT_EQ(pressed, QStringList{QStringLiteral("Quit")});
    dialog->close();
}

TEST(AlertDialog, ClickOutsideTheCardClosesOnlyWhenDismissible) {
    Window w;
    for (bool dismissible : {true, false}) {
        QPointer<AlertDialog> dialog = new AlertDialog(&w.widget);
        dialog->setTitle(QStringLiteral("Error"));
        dialog->setDismissible(dismissible);
        dialog->showModal();
        ASSERT_TRUE(dialog->isVisible());
        // Point (3, 3) is in the dialog's own area outside the card, and spinFor lets a deferred
        // close or delete run before the check.
        QTest::mouseClick(dialog.data(), Qt::LeftButton, {}, QPoint(3, 3));
        spinFor(10);
        EXPECT_EQ(dialog.isNull() || !dialog->isVisible(), dismissible) << dismissible;
        // If the dialog is already gone, Escape goes to the window instead. Any dialog still alive
        // is then closed, so the next round starts clean.
        QTest::keyClick(dialog.data() ? static_cast<QWidget*>(dialog.data()) : &w.widget, Qt::Key_Escape);
        spinFor(10);
        if (dialog) {
            dialog->close();
        }
    }
}

TEST(DialogWidgets, TheRingTurnsOnlyWhileShown) {
    Window w;
    auto* ring = new ProgressRing(palette::amber, 12, Qt::RoundCap, &w.widget);
    spinFor(100);
    EXPECT_EQ(ring->angle(), 0) << "hidden at first";
    ring->show();
    EXPECT_TRUE(spinUntil([&] { return ring->angle() != 0; }, 2000));
    ring->hide();
    const int stopped = ring->angle();
    spinFor(100);
    EXPECT_EQ(ring->angle(), stopped);
    // The ring must stop on a multiple of the 12 passed to its constructor, so it turns in whole
    // steps.
    EXPECT_EQ(stopped % 12, 0);
}

TEST(DialogWidgets, ABoxWithABorderLiesHalfAPixelInside) {
    struct Case {
        const char* name;
        std::optional<QColor> border;
        int edgeAlpha; // of the left edge's middle pixel
    };
    const Case cases[] = {
        {"no border", std::nullopt, 255},
        {"transparent border", QColor(Qt::transparent), 128},
    };
    for (const Case& c : cases) {
        RoundedBox box(palette::settingsBox, 8);
        if (c.border) {
            box.setBorder(*c.border);
        }
        box.resize(100, 40);
        QImage picture(box.size(), QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        box.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        // Without a border the left edge's middle pixel is fully opaque. With a transparent border
        // it drops to about 128, which fits a shape drawn half a pixel in and antialiased.
        EXPECT_NEAR(qAlpha(picture.pixel(0, 20)), c.edgeAlpha, 2) << c.name;
        EXPECT_EQ(picture.pixel(50, 20), palette::settingsBox.rgba()) << c.name;
    }
}

TEST(DialogWidgets, StyleSheetColoursKeepTheirAlpha) {
    EXPECT_EQ(palette::css(palette::white12), QStringLiteral("rgba(255, 255, 255, 31)"));
    EXPECT_EQ(palette::css(palette::alertDialog), QStringLiteral("rgba(44, 44, 44, 255)"));
    // 0.12 × 255 = 30.6 becomes 31, and the colour's RGB stays the same.
    EXPECT_EQ(palette::withOpacity(palette::amber, 0.12).alpha(), 31);
    EXPECT_EQ(palette::withOpacity(palette::amber, 0.12).rgb(), palette::amber.rgb());
}
