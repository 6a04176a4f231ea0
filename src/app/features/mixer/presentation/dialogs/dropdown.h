#pragma once

#include <QComboBox>

// The dropdown of the dark theme: white text, the toolkit's 24 px arrow in white at 70 %, a
// dark menu without a frame, 48 px entries.
class Dropdown : public QComboBox {
    Q_OBJECT
public:
    explicit Dropdown(QWidget* parent = nullptr);

    static constexpr int kItemHeight = 48;

protected:
    void paintEvent(QPaintEvent* event) override;
};
