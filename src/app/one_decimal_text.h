#pragma once

#include <QString>

// A number with exactly one decimal, halves away from zero on the exact value (-12.25 is -12.3,
// 0.35 is 0.3 as its double lies below 0.35). "NaN", "Infinity", "-Infinity"; -0.01 is "-0.0".
QString fixedOneDecimal(double value);
