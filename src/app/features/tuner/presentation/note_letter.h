#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

namespace tuner {

// The big letter of the selected string; light blue with a glow while its tone sounds.
class NoteLetter : public QWidget {
    Q_OBJECT
public:
    explicit NoteLetter(int width, QWidget* parent = nullptr);
    void setLetter(const QString& letter, bool glowing);
    QString letter() const { return _letter; }
    bool isGlowing() const { return _glowing; }
    QColor letterColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _width;
    QString _letter;
    bool _glowing = false;
    QImage _glow; // blurred halo, rebuilt when the letter or size changes
    QSize _glowFor;
};

} // namespace tuner
