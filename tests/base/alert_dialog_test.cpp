/*
 * Drives AlertDialog through its public setters and through real mouse and key events on a shown
 * parent window. The first test checks three things: added actions keep their order and colour,
 * the body label is painted with palette::white70, and the action row sits right of and below the
 * card's centre. It also checks that a click runs only that action's callback. The second test
 * checks that a click outside the card closes the dialog only when it was made dismissible.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include "alert_dialog.h"
#include "test_support.h"
#include "theme.h"

namespace {
// Every dialog gets a visible 800 by 600 parent, so geometry and clicks map to real positions.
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
    // Held in a QPointer because a closed dialog may delete itself, and the checks below must see
    // null rather than a dangling pointer.
    QPointer<AlertDialog> dialog = new AlertDialog(&w.widget);
    dialog->setTitle(QStringLiteral("Quit Morlaven?"));
    QLabel* body = dialog->setBodyText(QStringLiteral("Body"));
    QStringList pressed;
    dialog->addAction(QStringLiteral("Cancel"), palette::amber, [&] { pressed << QStringLiteral("Cancel"); });
    auto* quit = dialog->addAction(QStringLiteral("Quit"), palette::red, [&] { pressed << QStringLiteral("Quit"); });
    dialog->showModal();
    EXPECT_EQ(dialog->title(), QStringLiteral("Quit Morlaven?"));
    EXPECT_EQ(body->palette().color(QPalette::WindowText), palette::white70);
    ASSERT_EQ(dialog->actions().size(), 2);
    EXPECT_EQ(dialog->actions()[0]->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(quit->color(), palette::red);
    // The action row sits right of centre, at the bottom of the card.
    const QRect card = dialog->card()->geometry();
    // Maps the button's top-left corner into dialog coordinates, the same frame as the card's
    // geometry it is compared with.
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
        // Clicks near the dialog's top-left corner, outside the card.
        QTest::mouseClick(dialog.data(), Qt::LeftButton, {}, QPoint(3, 3));
        spinFor(10);
        // Either outcome counts as closed: the dialog deleted itself, or it is only hidden.
        EXPECT_EQ(dialog.isNull() || !dialog->isVisible(), dismissible) << dismissible;
        // Escape goes to the dialog while it still exists, otherwise to the parent window, so the
        // key click never gets a null widget.
        QTest::keyClick(dialog.data() ? static_cast<QWidget*>(dialog.data()) : &w.widget, Qt::Key_Escape);
        spinFor(10);
        // The non-dismissible dialog is still open here, so it is closed explicitly before the
        // window goes out of scope.
        if (dialog) {
            dialog->close();
        }
    }
}
