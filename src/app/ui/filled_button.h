#pragma once

#include <QColor>
#include <QPushButton>

// A raised pill-shaped button filled with its colour, its text in another.
class FilledButton : public QPushButton {
    Q_OBJECT
public:
    FilledButton(const QString& text, const QColor& fill, const QColor& ink, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _fill;
    QColor _ink;
};
