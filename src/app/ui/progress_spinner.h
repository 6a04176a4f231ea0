#pragma once

#include <QElapsedTimer>
#include <QWidget>

// The theme's circular progress indicator: an amber arc that grows, shrinks and turns on its
// own clock.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QElapsedTimer _clock;
};
