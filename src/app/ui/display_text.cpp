/*
 * Formats elapsed time and volume as the main screen's text; elapsedText takes its milliseconds
 * from wholeMillis.
 */
#include "ui/display_text.h"

#include <cmath>

long long wholeMillis(std::chrono::microseconds d) { return d.count() / 1000; }

QString elapsedText(std::chrono::microseconds elapsed) {
    const long long seconds = elapsed.count() / 1000000;
    // The double modulo keeps the three digits within 0..999 even for a negative duration; 12 345
    // 678 µs gives 12 and 345, shown as "12.345".
    const long long millis = ((wholeMillis(elapsed) % 1000) + 1000) % 1000;
    return QString::number(seconds).rightJustified(2, QLatin1Char('0')) + QLatin1Char('.') +
           QString::number(millis).rightJustified(3, QLatin1Char('0'));
}

QString percentText(double volume) {
    // Truncated towards zero, never rounded: 0.29 × 100 is 28.999999999999996 and reads 28.
    const double scaled = std::trunc(volume * 100);
    long long whole = 0;
    // A product that is not finite or lies outside the range of long long shows as "0%".
    if (std::isfinite(scaled) && std::abs(scaled) < 9.0e18) {
        whole = static_cast<long long>(scaled);
    }
    return QString::number(whole) + QLatin1Char('%');
}
