// The context meter's slices and the meter's own split and short counts.
#include "ZephraAppKit/Inspector/ContextSlices.h"

#include <gtest/gtest.h>

#include <limits>

namespace zephra {
namespace {

using Split = ContextMeter::Split;

// The expectations show the rounding rules: below 1000 the count is printed as is, negatives
// included. Thousands round half up (1499 gives "1k", 1500 gives "2k"). 999500 rounds up to a
// million, so it reads "1M" and not "1000k". Below ten million, millions keep one decimal with a
// comma (1249999 gives "1,2M", 1250000 gives "1,3M"), and a decimal of zero is dropped ("2M").
// From ten million on no decimal is shown, and 9960000 already reads "10M".
TEST(ContextMeter, ShortCounts)
{
    struct Case {
        std::int64_t count;
        std::string text;
    };
    std::vector<Case> cases = { { -5, "-5" }, { 0, "0" }, { 999, "999" }, { 1000, "1k" }, { 1499, "1k" },
        { 1500, "2k" }, { 200000, "200k" }, { 999499, "999k" }, { 999500, "1M" }, { 1249999, "1,2M" },
        { 1250000, "1,3M" }, { 2000000, "2M" }, { 9960000, "10M" }, { 12345678, "12M" } };
    for (const auto& c : cases)
        EXPECT_EQ(ContextMeter::shortText(c.count), c.text) << c.count;
}

TEST(ContextMeter, SplitOverTheBreakdown)
{
    // The breakdown adds up to exactly the 1000 used tokens, so it is copied as is, and free is
    // 10000 - 1000 = 9000; the third value, 8000, plays no part in the split.
    ContextMeter meter { 1000, 10000, 8000, ContextBreakdown { 100, 200, 700, 0 } };
    EXPECT_EQ(meter.split(), (Split { 100, 200, 700, 9000 }));
    // Weights in another scale: floor shares, one more token by remainder.
    meter = { 10, 100, std::nullopt, ContextBreakdown { 1, 1, 1, 0 } };
    // Traced: 10 tokens over weights 1, 1, 1 (sum 3) give a floor share of 3 each, 9 in all; the
    // one token left goes to the first slice, so 4, 3, 3, and free is 100 - 10 = 90.
    EXPECT_EQ(meter.split(), (Split { 4, 3, 3, 90 }));
    meter = { 50, 100, std::nullopt, std::nullopt };
    // Without a breakdown all used tokens count as conversation.
    EXPECT_EQ(meter.split(), (Split { 0, 0, 50, 50 }));
    meter = { 50, 100, std::nullopt, ContextBreakdown { 0, -4, 0, 0 } };
    // A breakdown whose weights add up to nothing usable is handled like a missing one.
    EXPECT_EQ(meter.split(), (Split { 0, 0, 50, 50 }));
    meter = { 500, 100, std::nullopt, std::nullopt };
    // Tokens are clamped to the window, so 500 over 100 gives 100 used and nothing free.
    EXPECT_EQ(meter.split(), (Split { 0, 0, 100, 0 }));
    auto max = std::numeric_limits<std::int64_t>::max();
    meter = { max, max, std::nullopt, ContextBreakdown { max, max, max, 0 } };
    auto split = meter.split();
    // Only the sum is checked: with every value at the maximum the shares must still add up to the
    // tokens without overflowing.
    EXPECT_EQ(split.system + split.tools + split.conversation, max);
}

TEST(ContextSlices, FromAMeter)
{
    ContextMeter meter { 1000, 10000, 8000, ContextBreakdown { 100, 200, 700, 300 } };
    // The slices after the split are the cached count, free, used, window, the passed-through 8000
    // and the used percentage; 1000 / 10000 gives 10.
    EXPECT_EQ(ContextSlices::from(meter), (ContextSlices { 100, 200, 700, 300, 9000, 1000, 10000, 8000, 10 }));

    struct Case {
        ContextMeter meter;
        ContextSlices expected;
    };
    std::vector<Case> cases = {
        // More tokens than the window: full.
        { { 15000, 10000, std::nullopt, std::nullopt }, { 0, 0, 10000, 0, 0, 10000, 10000, std::nullopt, 100 } },
        // Negative tokens: nothing used.
        { { -20, 10000, 5, std::nullopt }, { 0, 0, 0, 0, 10000, 0, 10000, 5, 0 } },
        // The cached part is at most the used part.
        { { 50, 100, std::nullopt, ContextBreakdown { 0, 0, 50, 80 } }, { 0, 0, 50, 50, 50, 50, 100, std::nullopt, 50 } },
        // No window size.
        { { 50, 0, std::nullopt, std::nullopt }, { 0, 0, 0, 0, 0, 0, 0, std::nullopt, 0 } },
        // Halves round away from zero.
        { { 1, 200, std::nullopt, std::nullopt }, { 0, 0, 1, 0, 199, 1, 200, std::nullopt, 1 } },
        { { 1, 300, std::nullopt, std::nullopt }, { 0, 0, 1, 0, 299, 1, 300, std::nullopt, 0 } },
    };
    // Taken together, the cases show that used tokens are clamped to the range 0 to window, that
    // cached is clamped to used, and that a zero window zeroes every field. They also show that
    // the percentage rounds half up: 1/200 is 0.5% and gives 1, while 1/300 is 0.33% and gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(ContextSlices::from(c.meter), c.expected) << c.meter.tokens << "/" << c.meter.window;
}

} // namespace
} // namespace zephra
