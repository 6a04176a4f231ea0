/*
 * Pins the text numberText gives for a double. It uses the shortest digits that read back to the
 * same value and adds ".0" to whole numbers. Values from 1e-6 up to below 1e21 are written as
 * plain decimals, values outside that range in exponent form, and NaN and the infinities are
 * spelled out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/number_text.h"

TEST(NumberText, Table) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {-0.5, "-0.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {120.18531976744185, "120.18531976744185"},
        {100.0, "100.0"},
        {123456789.0, "123456789.0"},
        {0.000001, "0.000001"},
        {0.0000015, "0.0000015"},
        {1e-7, "1e-7"},
        {-1e-7, "-1e-7"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {1e20, "100000000000000000000.0"},
        {999999999999999900000.0, "999999999999999900000.0"},
        {1e21, "1e+21"},
        {1.25e22, "1.25e+22"},
        {-1e21, "-1e+21"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {82.41, "82.41"},
        {0.75, "0.75"},
        {-1.0, "-1.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberText(c.value), c.text) << "for " << c.text;
    }
}

TEST(NumberText, NonFinite) {
    EXPECT_EQ(numberText(std::nan("")), "NaN");
    EXPECT_EQ(numberText(std::numeric_limits<double>::infinity()), "Infinity");
    EXPECT_EQ(numberText(-std::numeric_limits<double>::infinity()), "-Infinity");
}

TEST(NumberText, ReadsBackAsTheSameDouble) {
    for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 6.02214076e23, 0.3, 44100.0 / 48000.0}) {
        // Round trip through std::stod: the text must hold enough digits to rebuild the exact
        // double, for example 1.0 / 3.0.
        EXPECT_EQ(std::stod(numberText(v)), v) << numberText(v);
    }
}
