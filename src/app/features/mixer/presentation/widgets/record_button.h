#pragma once

#include <QAbstractButton>

// The record button: a red ring, filled while recording.
class RecordButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordButton(bool isRecording, QWidget* parent = nullptr);
    void setRecording(bool isRecording);
    bool isRecording() const { return _isRecording; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _isRecording;
};
