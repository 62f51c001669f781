// The inspector's number and path texts.
#include "ZephraAppKit/Inspector/InspectorFormat.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace zephra {
namespace {

using Values = std::vector<std::int64_t>;

// Traced: {1, 1, 1} gives 33.3 each, floored to 33 for 99 in all; the one point left goes to the
// first value when remainders tie, so 34, 33, 33. For {2, 1} the floors are 66 and 33, and the
// larger remainder (.67) takes the point, giving 67. Negative values count as zero, and a tiny
// share such as 1 in 1000001 floors to 0.
TEST(InspectorFormat, PercentagesByLargestRemainder)
{
    struct Case {
        Values values;
        Values expected;
    };
    std::vector<Case> cases = {
        { {}, {} },
        { { 0, 0 }, { 0, 0 } },
        { { 0, 5 }, { 0, 100 } },
        { { 5, -3, 0 }, { 100, 0, 0 } },
        { { 1, 1, 1 }, { 34, 33, 33 } },
        { { 2, 1 }, { 67, 33 } },
        { { 1, 1000000 }, { 0, 100 } },
        { { 3, 3, 3, 1 }, { 30, 30, 30, 10 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(InspectorFormat::percentages(c.values), c.expected);
    auto max = std::numeric_limits<std::int64_t>::max();
    // The sum overflows: the halved values are apportioned.
    EXPECT_EQ(InspectorFormat::percentages({ max, max, max / 2 }), InspectorFormat::percentages({ max / 2, max / 2, max / 4 }));
    auto big = InspectorFormat::percentages({ max / 3, max / 3, max / 3 - 7 });
    // The values add up close to the maximum, yet the results still add up to exactly 100.
    EXPECT_EQ(std::accumulate(big.begin(), big.end(), std::int64_t { 0 }), 100);
}

TEST(InspectorFormat, Labels)
{
    EXPECT_EQ(InspectorFormat::percentLabel(0, 0), "0%");
    // A total above zero with a rounded share of 0 reads "<1%" rather than "0%".
    EXPECT_EQ(InspectorFormat::percentLabel(0, 12), "<1%");
    EXPECT_EQ(InspectorFormat::percentLabel(42, 12), "42%");
    // Only a count of exactly 1 takes the singular; 0 and negatives take the plural.
    EXPECT_EQ(InspectorFormat::plural(1, "arquivo", "arquivos"), "1 arquivo");
    EXPECT_EQ(InspectorFormat::plural(0, "arquivo", "arquivos"), "0 arquivos");
    EXPECT_EQ(InspectorFormat::plural(2, "arquivo", "arquivos"), "2 arquivos");
    EXPECT_EQ(InspectorFormat::plural(-1, "arquivo", "arquivos"), "-1 arquivos");
}

TEST(InspectorFormat, DisplayPath)
{
    std::filesystem::path home = "/home/user";
    EXPECT_EQ(InspectorFormat::displayPath("/home/user", home), "~");
    EXPECT_EQ(InspectorFormat::displayPath("/home/user/", home), "~");
    EXPECT_EQ(InspectorFormat::displayPath("/home/user/code/app", home), "~/code/app");
    // Home must match whole path components, so "/home/username" is not under "/home/user".
    EXPECT_EQ(InspectorFormat::displayPath("/home/username", home), "/home/username");
    EXPECT_EQ(InspectorFormat::displayPath("/home/user/./code", home), "~/code");
    // The path is normalized before the comparison, so "." and ".." are resolved first.
    EXPECT_EQ(InspectorFormat::displayPath("/home/other/../user/x", home), "~/x");
    EXPECT_EQ(InspectorFormat::displayPath("/", "/"), "~");
    // With "/" as home, only "/" itself reads "~"; any other path stays absolute.
    EXPECT_EQ(InspectorFormat::displayPath("/srv/app", "/"), "/srv/app");
}

} // namespace
} // namespace zephra
