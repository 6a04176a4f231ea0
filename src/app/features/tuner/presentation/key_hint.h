#pragma once

#include <QString>
#include <QWidget>

namespace tuner {

// A key cap with a line under it.
class KeyHint : public QWidget {
    Q_OBJECT
public:
    KeyHint(const QString& keyLabel, const QString& description, QWidget* parent = nullptr);
    QString keyLabel() const { return _keyLabel; }
    QString description() const { return _description; }

private:
    QString _keyLabel;
    QString _description;
};

} // namespace tuner
