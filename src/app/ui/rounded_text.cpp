/*
 * Formats numbers as text without a locale: one fixed decimal rounded half up, and whole
 * percentages. NaN and the infinities get fixed words.
 */
#include "ui/rounded_text.h"

#include <cmath>

QString fixedOneDecimal(double value) {
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    }
    // The exact decimal expansion of the magnitude, rounded by hand at the first decimal.
    QString digits = QString::asprintf("%.60f", std::abs(value));
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    // Rounding looks only at the second decimal digit: 0.25 becomes 0.3, while 0.15, stored just
    // below, becomes 0.1.
    const bool up = digits.at(point + 2) >= QLatin1Char('5');
    QString kept = digits.left(point) + digits.mid(point + 1, 1);
    // The carry runs from the last kept digit leftward. For 9.96, "99" becomes "00" and a leading
    // 1 is added, giving "10.0".
    if (up) {
        int i = static_cast<int>(kept.size()) - 1;
        for (; i >= 0; --i) {
            if (kept[i] == QLatin1Char('9')) {
                kept[i] = QLatin1Char('0');
            } else {
                kept[i] = QChar(kept[i].unicode() + 1);
                break;
            }
        }
        if (i < 0) {
            kept.prepend(QLatin1Char('1'));
        }
    }
    // The point goes back before the last kept digit, which is the tenths digit.
    QString out = kept.left(kept.size() - 1) + QLatin1Char('.') + kept.right(1);
    // The sign is added back after rounding, so -0.04 gives "-0.0".
    return value < 0 ? QLatin1Char('-') + out : out;
}

QString roundedPercent(double fraction) {
    // std::round rounds halves away from zero: 0.125 gives 13%. Values that are not finite, or too
    // large for a long long, show as 0%.
    const double percent = std::round(fraction * 100);
    const long long whole = std::isfinite(percent) && std::abs(percent) < 9.0e18 ? static_cast<long long>(percent) : 0;
    return QString::number(whole) + QLatin1Char('%');
}
