/*
 * Turns a double into the shortest text that reads back as the same value. It takes the shortest
 * scientific digits from std::to_chars, then places the decimal point by the exponent in plain or
 * exponent form.
 */
#include "base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

std::string numberText(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    if (value == 0.0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    // Shortest round-trip digits in scientific form, e.g. "3.0000000000000004e-01".
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string sci(buffer, result.ptr);
    const auto ePos = sci.find('e');
    std::string digits;
    for (std::size_t i = 0; i < ePos; ++i) {
        if (sci[i] != '.') {
            digits += sci[i];
        }
    }
    const int exponent = std::atoi(sci.c_str() + ePos + 1);
    const int k = static_cast<int>(digits.size());
    // For 1234.5 the digits are "12345" and the exponent is 3, so k=5 and n=4; the second branch
    // gives "1234.5".
    const int n = exponent + 1; // position of the decimal point after the first n digits

    // Built by appends only: GCC 12 at -O3 warns falsely on chained string temporaries.
    std::string text;
    if (value < 0) {
        text.push_back('-');
    }
    // 1e20 has digits "1" and n=21, so the first branch pads 20 zeros and adds ".0". 1e21 has n=22
    // and falls through to "1e+21".
    if (k <= n && n <= 21) {
        text.append(digits).append(static_cast<std::size_t>(n - k), '0').append(".0");
    } else if (0 < n && n <= 21) {
        text.append(digits, 0, static_cast<std::size_t>(n)).push_back('.');
        text.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // For 0.00012 the digits are "12" and n=-3, giving "0." plus "000" plus "12". 1e-7 has
        // n=-6 and takes exponent form.
        text.append("0.").append(static_cast<std::size_t>(-n), '0').append(digits);
    } else {
        const int e = n - 1;
        text.push_back(digits[0]);
        if (k > 1) {
            text.push_back('.');
            text.append(digits, 1);
        }
        text.append(e < 0 ? "e-" : "e+").append(std::to_string(std::abs(e)));
    }
    return text;
}

QString numberQText(double value) { return QString::fromStdString(numberText(value)); }
