#pragma once

#include <QWidget>

class QLineEdit;

// The tempo field: white text, "BPM" after it, an amber underline that thickens with focus.
class TempoField : public QWidget {
    Q_OBJECT
public:
    TempoField(const QString& text, QWidget* parent);

    QLineEdit* edit() const { return _edit; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* _edit;
    QWidget* _suffix = nullptr;
};
