#pragma once

#include <QAbstractButton>
#include <QColor>

// An outlined text button of the app bar: LOAD, SAVE, EXPORT, TUNER, AUTO-BPM.
class ProjectButton : public QAbstractButton {
    Q_OBJECT
public:
    ProjectButton(const QString& label, QColor color, QWidget* parent = nullptr);
    QString label() const { return text(); }
    QColor color() const { return _color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
};
