#pragma once

#include <QString>
#include <chrono>

// Texts the main screen shows for times and levels.

// Seconds (at least two digits, no minutes), a point and three digits of milliseconds.
QString elapsedText(std::chrono::microseconds elapsed);
// Whole milliseconds, truncated towards zero like the durations they come from.
long long wholeMillis(std::chrono::microseconds d);
// A volume as percent: the whole part of volume × 100, then "%".
QString percentText(double volume);
