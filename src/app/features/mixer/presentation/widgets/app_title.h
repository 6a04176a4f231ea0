#pragma once

#include <QPixmap>
#include <QWidget>

// The app bar's title: the logo (or an amber note when it cannot be loaded) and the name.
class AppTitle : public QWidget {
    Q_OBJECT
public:
    AppTitle(int barHeight, QWidget* parent);

    static QFont font();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double logoWidth() const;
    QPixmap _logo;
};
