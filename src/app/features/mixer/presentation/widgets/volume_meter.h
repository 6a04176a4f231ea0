#pragma once

#include <QColor>
#include <QWidget>

// The input level bar while recording: -60 dBFS empty, 0 dBFS full, red above 0.9 of it.
class VolumeMeter : public QWidget {
    Q_OBJECT
public:
    explicit VolumeMeter(double level, QWidget* parent = nullptr);
    void setLevel(double level);
    double fraction() const;
    QColor barColor() const;
    QString levelText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _level;
};
