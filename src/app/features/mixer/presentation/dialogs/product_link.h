#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>

// The product's web page, and the link text that shows it without its scheme.
inline constexpr const char* kProductUrl = "https://morlaven.app";
inline constexpr const char* kProductLinkText = "morlaven.app";

// The product link: blue, 12 px, underlined. A tap (press and release inside, without dragging
// off) asks the system whether it can open the address and opens it only when it can; nothing is
// reported. Pressing shows the toolkit's ink: a highlight and a ripple from the press point.
// Drawn and sized as a plain label; it takes no focus, so the dialog keeps the keys.
class ProductLink : public QAbstractButton {
    Q_OBJECT
public:
    explicit ProductLink(QWidget* parent = nullptr);
    // Whether ink is drawn now (a highlight or a ripple).
    bool hasInk() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _cancel();
    double _rippleRadius() const;
    double _rippleOpacity() const;

    bool _pressed = false;
    QPointF _pressAt;
    QElapsedTimer _rippleClock;  // since the press
    qint64 _releasedAtMs = -1;   // when the ripple was confirmed or cancelled, on that clock
    QTimer _frames;
};
