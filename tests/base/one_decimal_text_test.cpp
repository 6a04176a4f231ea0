/*
 * Checks fixedOneDecimal's rounding on the exact binary value, with ties going away from zero. For
 * example 0.25 gives 0.3, but 0.35, stored just below 0.35, also gives 0.3; -0.01 keeps its sign
 * as "-0.0".
 */
#include <gtest/gtest.h>

#include <limits>

#include "one_decimal_text.h"

TEST(FixedOneDecimal, HalvesGoAwayFromZeroOnTheExactValue) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> cases[] = {
        {0.25, "0.3"},  {-0.25, "-0.3"}, {0.35, "0.3"},   {0.05, "0.1"},  {9.96, "10.0"},
        {-0.0, "0.0"},  {-0.01, "-0.0"}, {123.45, "123.5"}, {1e-9, "0.0"}, {-99.95, "-100.0"},
        {inf, "Infinity"}, {-inf, "-Infinity"}, {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(fixedOneDecimal(v).toStdString(), text) << v;
    }
}
