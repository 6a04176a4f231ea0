#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// The centre of the beat disc: a 60 px circle with its label, over the flash.
class BeatDiscCentre : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 60;

    explicit BeatDiscCentre(QWidget* parent = nullptr);
    void setLook(QColor fill, const QString& text, QColor textColor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _fill;
    QString _text;
    QColor _textColor;
    QImage _image;
};
