#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

// A filled box with round corners behind its children, with an optional 1 px border. A box
// with a border (even a transparent one) is drawn half a pixel inside, so that its line lies
// on whole pixels and boxes with and without a line match.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(const QColor& fill, double radius, QWidget* parent = nullptr);
    void setBorder(const QColor& color);
    QColor fill() const { return _fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _fill;
    double _radius;
    std::optional<QColor> _border;
};
