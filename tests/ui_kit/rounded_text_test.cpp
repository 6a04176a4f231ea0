/*
 * Pins the one-decimal and whole-percent formatters, covering halves, negative zero, huge values
 * and non-finite input.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ui/rounded_text.h"

TEST(FixedOneDecimal, HalvesGoAwayFromZeroOnTheExactValue) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Rounding follows the stored double. 0.25 is exact and goes to 0.3, but 0.35 is stored just
    // below and gives 0.3. -0.01 keeps its sign as -0.0, while -0.0 prints 0.0.
    const std::pair<double, const char*> cases[] = {
        {0.25, "0.3"},  {-0.25, "-0.3"}, {0.35, "0.3"},   {0.05, "0.1"},  {9.96, "10.0"},
        {-0.0, "0.0"},  {-0.01, "-0.0"}, {123.45, "123.5"}, {1e-9, "0.0"}, {-99.95, "-100.0"},
        {inf, "Infinity"}, {-inf, "-Infinity"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(fixedOneDecimal(v).toStdString(), text) << v;
    }
}

TEST(RoundedPercent, HalvesGoAwayFromZero) {
    // 0.255 is stored just above itself and gives 26%. A value as large as 1e17, and NaN, both
    // give 0%.
    const std::pair<double, const char*> cases[] = {
        {0.6, "60%"},   {0.255, "26%"}, {0.005, "1%"}, {-0.005, "-1%"}, {0.0049, "0%"}, {1.0, "100%"},
        {0.0, "0%"},    {1e17, "0%"},   {std::numeric_limits<double>::quiet_NaN(), "0%"},
    };
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(roundedPercent(v).toStdString(), text) << v;
    }
}
