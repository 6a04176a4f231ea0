#pragma once

#include <QColor>
#include <QPushButton>

// A text button of a dialog's action row: coloured text, no frame, a faint overlay on hover.
// A push button, so that the dialog's default-button rules apply to it.
class DialogTextButton : public QPushButton {
    Q_OBJECT
public:
    DialogTextButton(const QString& text, const QColor& color, QWidget* parent = nullptr);
    QColor color() const { return _color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
};
