#pragma once

#include <QAbstractButton>

// The track's name box at the top of its strip: outlined while empty, amber with a note once a
// file is loaded. A click on it asks to load a file into the track.
class NameBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit NameBox(QWidget* parent = nullptr);

    // Repaints only on a change.
    void setName(const QString& name, bool isLoaded);
    const QString& name() const { return _name; }
    bool isLoaded() const { return _isLoaded; }
    // The box's height: the bold 12 px line with 8 px above and below.
    static double boxHeight();
    // Places the box at `area` (its top left whole pixels; the height may be fractional).
    void place(const QRectF& area);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QRectF area() const;

    QString _name;
    bool _isLoaded = false;
    QSizeF _size;
};
