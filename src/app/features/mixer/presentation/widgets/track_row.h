#pragma once

#include <QWidget>
#include <vector>

#include "features/mixer/presentation/mixer_provider.h"

class ChannelStrip;
class QScrollBar;

// The row of channel strips: spread over the width when they fit, else scrolling sideways.
class TrackRow : public QWidget {
    Q_OBJECT
public:
    explicit TrackRow(QWidget* parent = nullptr);

    // Strips are kept by position; a new one is announced by `stripAdded`.
    void setTracks(const MixerState& state);
    const std::vector<ChannelStrip*>& strips() const { return _strips; }
    bool isScrolling() const { return _scrolling; }
    // The slot (margins included) of strip `index`, in row coordinates.
    QRect slot(int index) const;
    QScrollBar* scrollBar() const { return _scrollBar; }

    // The width the strips need: n × 110 + (n − 1) × 8.
    static int neededWidth(int count);

signals:
    void stripAdded(ChannelStrip* strip);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layoutStrips();

    std::vector<ChannelStrip*> _strips;
    QScrollBar* _scrollBar;
    bool _scrolling = false;
};
