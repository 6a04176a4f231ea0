#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <functional>

#include "ui/dialog_style.h"
#include "ui/dialog_text_button.h"

class QLabel;
class QPainter;
class QVBoxLayout;
class QHBoxLayout;

// The dimmed window behind a modal dialog that covers it. Without a compositor a translucent
// window shows black, so the window is painted from a picture taken when the dialog opens.
class DialogBackdrop {
public:
    // True where translucent windows are always composited (Wayland).
    static bool isLive();
    // Call from the dialog's constructor: a live backdrop needs a translucent window.
    static void prepare(QWidget* dialog);
    // Call when the dialog is shown; `window` is what it covers.
    void take(QWidget* window);
    void paint(QPainter& painter, const QRect& rect, const QColor& scrim) const;

private:
    QPixmap _picture;
};

// The application's alert dialog: a rounded card over a dimmed window, title, content and an
// action row at the bottom right. A click outside the card or Escape closes it when it is
// dismissible (the default).
class AlertDialog : public QDialog {
    Q_OBJECT
public:
    // `parent` is any widget of the window the dialog belongs to.
    explicit AlertDialog(QWidget* parent);

    // The card colour; palette::alertDialog unless the theme's plain look is wanted.
    void setBackground(const QColor& color);
    void setTitle(const QString& title);
    // Body text in white at 70 %.
    QLabel* setBodyText(const QString& text);
    // Any content; the dialog takes ownership.
    void setContent(QWidget* content);
    // A new content of widgets stacked top to bottom without margins; add to the returned column.
    QVBoxLayout* setColumnContent(int spacing = 0);
    // Appends a text button to the action row; `onPressed` runs on a click.
    DialogTextButton* addAction(const QString& text, const QColor& color, std::function<void()> onPressed);
    void setDismissible(bool dismissible) { _dismissible = dismissible; }
    bool isDismissible() const { return _dismissible; }

    QString title() const;
    QWidget* card() const { return _card; }
    QList<DialogTextButton*> actions() const { return _actions; }

    // Opens without blocking; the dialog deletes itself when closed.
    void showModal();
    // Covers the parent's window and places the card; again whenever the window moves or resizes.
    virtual void fitToWindow();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The window behind the card, dimmed by `scrim`.
    void paintBackdrop(QPainter& painter, const QColor& scrim);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The card's column: title, content, action row.
    QVBoxLayout* cardLayout() const { return _cardLayout; }

private:
    QWidget* _card;
    QVBoxLayout* _cardLayout;
    QLabel* _title;
    QWidget* _content = nullptr;
    QWidget* _actionRow;
    QHBoxLayout* _actionLayout;
    QList<DialogTextButton*> _actions;
    QColor _background;
    DialogBackdrop _backdrop;
    bool _dismissible = true;
};
