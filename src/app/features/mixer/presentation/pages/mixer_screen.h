#pragma once

#include <QWidget>

// The main screen: app bar, tracks, master strip, transport and the metronome panel.
class MixerScreen : public QWidget {
    Q_OBJECT
public:
    explicit MixerScreen(QWidget* parent = nullptr);
};
