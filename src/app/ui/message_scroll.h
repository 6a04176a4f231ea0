#pragma once

#include <QScrollArea>

class QLabel;

// A message that scrolls once it is taller than the dialog allows, and no taller than its text.
class MessageScroll : public QScrollArea {
    Q_OBJECT
public:
    explicit MessageScroll(QLabel* text, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    static constexpr int kMaxHeight = 360;
    QLabel* _text;
};
