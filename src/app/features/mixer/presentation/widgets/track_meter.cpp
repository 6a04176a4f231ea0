/*
 * A LevelMeter whose backdrop is a flat fill of the strip colour. The whole frame is filled, so
 * the widget is marked opaque.
 */
#include "features/mixer/presentation/widgets/track_meter.h"

TrackMeter::TrackMeter(double level, const QColor& backdropColor, QWidget* parent)
    : LevelMeter(level, parent), _backdrop(backdropColor) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TrackMeter::paintBackdrop(QImage& frame, double) { frame.fill(_backdrop); }
