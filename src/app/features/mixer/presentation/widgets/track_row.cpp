/*
 * Keeps one ChannelStrip per track in a horizontal row and gives each a slot. layoutStrips chooses
 * between two modes. In spread mode the strips fit between 16 px side margins. In scrolling mode
 * the slots are packed edge to edge and shifted by a horizontal scroll bar. setTracks reuses,
 * creates or deletes strips and lays them out again only when the count changes. Resizes and
 * scroll bar movement also lay the strips out again.
 */
#include "features/mixer/presentation/widgets/track_row.h"

#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "features/mixer/presentation/widgets/channel_strip.h"
#include "ui/theme.h"

TrackRow::TrackRow(QWidget* parent) : QWidget(parent), _scrollBar(new QScrollBar(Qt::Horizontal, this)) {
    _scrollBar->hide();
    _scrollBar->setFocusPolicy(Qt::NoFocus);
    const QColor handle = palette::white24;
    // The handle colour is split into its components because the style sheet's rgba() takes
    // numbers.
    _scrollBar->setStyleSheet(
        QStringLiteral(
            "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0; }"
            "QScrollBar::handle:horizontal { background: rgba(%1,%2,%3,%4); border-radius: 4px; min-width: 32px; }"
            "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
            "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }")
            .arg(handle.red())
            .arg(handle.green())
            .arg(handle.blue())
            .arg(handle.alpha()));
    // Each scroll moves the strips by recomputing every slot from the new scroll value.
    connect(_scrollBar, &QScrollBar::valueChanged, this, [this] { layoutStrips(); });
}

// For example, 3 strips need 3 × 110 + 2 × 8 = 346 px.
int TrackRow::neededWidth(int count) { return count * 110 + (count - 1) * 8; }

void TrackRow::setTracks(const MixerState& state) {
    const size_t n = state.tracks.size();
    bool countChanged = false;
    // Strips are kept by position, as the meters keep their animation by position.
    while (_strips.size() > n) {
        // Strips beyond the new track count are destroyed from the end, so the remaining ones keep
        // their index and their meter animation.
        delete _strips.back();
        _strips.pop_back();
        countChanged = true;
    }
    for (size_t i = 0; i < n; ++i) {
        const Track& track = state.tracks[i];
        const double amplitude = state.trackAmplitude(track.id);
        if (i < _strips.size()) {
            _strips[i]->setTrack(track);
            _strips[i]->setAmplitude(amplitude);
        } else {
            auto* strip = new ChannelStrip(track, amplitude, this);
            // A new strip goes below its siblings, which keeps the scroll bar above it.
            strip->lower();
            strip->show();
            _strips.push_back(strip);
            countChanged = true;
            emit stripAdded(strip);
        }
    }
    // Strips updated in place keep their slots, so only a change in count needs a new layout.
    if (countChanged) {
        layoutStrips();
    }
}

QRect TrackRow::slot(int index) const {
    const int n = static_cast<int>(_strips.size());
    if (!_scrolling) {
        // Spread: the first strip at the left edge of the area between the 16 px gaps, the last
        // at its right edge; when they do not fit they are packed and run into the right gap.
        const double area = width() - 32;
        const double free = area - n * ChannelStrip::slotWidth;
        // With one strip the gap is 0 and the strip sits at x = 16. Each x is rounded from index ×
        // (slotWidth + gap), so rounding errors do not pile up along the row.
        const double gap = n > 1 ? std::max(0.0, free / (n - 1)) : 0.0;
        const int x = 16 + static_cast<int>(std::lround(index * (ChannelStrip::slotWidth + gap)));
        return {x, 0, ChannelStrip::slotWidth, height()};
    }
    // When scrolling there is no gap between strips. Each slot is shifted left by the scroll value
    // and inset 16 px at top and bottom, which leaves room for the scroll bar.
    const int x = 16 + index * ChannelStrip::slotWidth - _scrollBar->value();
    return {x, 16, ChannelStrip::slotWidth, std::max(0, height() - 32)};
}

void TrackRow::layoutStrips() {
    const int n = static_cast<int>(_strips.size());
    const int available = width() - 32;
    // The strips scroll unless they need strictly less than the width inside the margins. For
    // example, a width of 378 leaves 346, exactly what 3 strips need, so the row scrolls.
    _scrolling = !(available > neededWidth(n));
    if (_scrolling) {
        // The content spans the strips plus both 16 px margins. The range is how much of it
        // overflows the widget.
        const int content = 32 + n * ChannelStrip::slotWidth;
        const int range = std::max(0, content - width());
        _scrollBar->setRange(0, range);
        _scrollBar->setPageStep(width());
        _scrollBar->setSingleStep(40);
        // The bar is 8 px high and ends 4 px above the bottom edge.
        _scrollBar->setGeometry(0, height() - 12, width(), 8);
        // In scrolling mode the bar can still be hidden when the packed strips happen to fit
        // (range 0).
        _scrollBar->setVisible(range > 0);
        _scrollBar->raise();
    } else {
        // Leaving scrolling mode resets the offset. If the value changes, the valueChanged
        // connection runs layoutStrips once more, now in spread mode.
        _scrollBar->setValue(0);
        _scrollBar->hide();
    }
    for (int i = 0; i < n; ++i) {
        _strips[static_cast<size_t>(i)]->setSlot(slot(i));
    }
}

void TrackRow::resizeEvent(QResizeEvent*) { layoutStrips(); }

void TrackRow::wheelEvent(QWheelEvent* event) {
    // An ignored wheel event goes on to the parent, so an outer scroll area still scrolls.
    if (!_scrolling || _scrollBar->maximum() == 0) {
        event->ignore();
        return;
    }
    const QPoint delta = event->angleDelta();
    // A horizontal delta wins; otherwise a vertical wheel scrolls sideways. Half the angle delta
    // is used, so a 120-unit notch moves 60 px, and wheeling up moves toward the left.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    _scrollBar->setValue(_scrollBar->value() - step / 2);
    event->accept();
}
