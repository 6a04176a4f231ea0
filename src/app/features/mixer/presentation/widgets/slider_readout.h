#pragma once

#include <QAbstractButton>

// The value column of a metronome slider row: its text right-aligned, amber, 10 px bold. When
// it may be tapped it is underlined and a button whose text box takes the press; otherwise it
// is disabled and lets every press through to the row.
class SliderReadout : public QAbstractButton {
    Q_OBJECT
public:
    SliderReadout(bool tappable, QWidget* parent = nullptr);
    bool isTappable() const { return _tappable; }
    // The text's line, in widget coordinates; the widget holds it with room for the underline.
    QRectF textBox() const { return _textBox; }
    void setTextBox(const QRectF& box);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    bool _tappable;
    QRectF _textBox;
};
