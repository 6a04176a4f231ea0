#pragma once

#include <QObject>
#include <QString>

// The description of the last key press. The help dialog watches it; nothing shows it.
class DebugLastKey : public QObject {
    Q_OBJECT
public:
    const QString& text() const { return _text; }
    void setText(const QString& text);

signals:
    void changed(const QString& text);

private:
    QString _text = QStringLiteral("None");
};

// Created on first use, kept for the whole run.
DebugLastKey& debugLastKeyProvider();
