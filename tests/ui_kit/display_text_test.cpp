/*
 * Pins the text of the elapsed-time and volume-percent formatters against tables of inputs.
 */
#include <gtest/gtest.h>

#include <utility>

#include "ui/display_text.h"

namespace {

using namespace std::chrono_literals;
using Micros = std::chrono::microseconds;

TEST(ElapsedText, SecondsAndMillisecondsWithoutMinutes) {
    // Parts below a millisecond are dropped, not rounded, so 9,999,999 µs gives 09.999. Seconds
    // pad to two digits and grow past 59 with no minutes, so 3,723,004 ms gives 3723.004.
    const std::pair<Micros, const char*> cases[] = {
        {0us, "00.000"},          {900us, "00.000"},        {5200ms, "05.200"},
        {75123ms, "75.123"},      {125400ms, "125.400"},    {100s, "100.000"},
        {Micros(9999999), "09.999"}, {3723004ms, "3723.004"},
    };
    for (const auto& [d, text] : cases) {
        EXPECT_EQ(elapsedText(d), QString::fromLatin1(text)) << d.count();
    }
}

TEST(PercentText, IsTruncatedNotRounded) {
    // In double, 0.29 × 100 is 28.999…, so truncation gives 28%. A small negative volume also
    // gives 0%.
    const std::pair<double, const char*> cases[] = {{1.0, "100%"}, {0.0, "0%"},   {0.999, "99%"},
                                                     {0.29, "28%"}, {0.57, "56%"}, {0.5, "50%"},
                                                     {-0.001, "0%"}};
    for (const auto& [volume, text] : cases) {
        EXPECT_EQ(percentText(volume), QString::fromLatin1(text)) << volume;
    }
}

} // namespace
