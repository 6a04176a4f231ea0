#pragma once

#include <QString>
#include <string>

// A double as text: the shortest decimal that reads back as the same double, always with a
// decimal point (1.0, 0.30000000000000004), in exponent form below 1e-6 in magnitude (1e-7) and
// from 1e21 up (1e+21). "NaN", "Infinity", "-Infinity", "-0.0".
std::string numberText(double value);
QString numberQText(double value);
