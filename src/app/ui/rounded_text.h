#pragma once

#include <QString>

// Numbers rounded for display, halves away from zero.

// Exactly one decimal, rounded on the exact value of the double (-12.25 is -12.3; 0.35 is 0.3, as
// its double lies below 0.35). "NaN", "Infinity", "-Infinity"; -0.01 is "-0.0".
QString fixedOneDecimal(double value);

// A fraction as whole percent and "%": 0.6 is "60%", 0.255 is "26%". Beyond what a whole number
// holds, and for NaN, "0%".
QString roundedPercent(double fraction);
