// Cron expressions: what parses reads again from its own text as the same
// schedule, every field holds values in range and in order, and the next
// firing (in UTC, from a moment the input picks) is a later whole minute that
// the fields allow.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Tooling/CronExpression.h"

#include <algorithm>
#include <cmath>

using namespace zephra;

namespace {

bool inRange(const std::vector<int>& values, int low, int high)
{
    return !values.empty() && std::is_sorted(values.begin(), values.end())
        && std::adjacent_find(values.begin(), values.end()) == values.end() && values.front() >= low && values.back() <= high;
}

bool has(const std::vector<int>& values, int value)
{
    return std::binary_search(values.begin(), values.end(), value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [text, when] = fuzz::split(fuzz::bytes(data, size));
    std::optional<CronExpression> expression;
    try {
        expression.emplace(text);
    } catch (const CronExpression::Invalid& invalid) {
        fuzz::require(!invalid.reason().empty(), "a refused expression gives no reason");
        return 0;
    }
    try {
        fuzz::require(CronExpression(expression->source()) == *expression, "the source reads as another schedule");
    } catch (const CronExpression::Invalid&) {
        fuzz::fail("the source of a schedule is refused");
    }
    fuzz::require(inRange(expression->minutes(), 0, 59) && inRange(expression->hours(), 0, 23)
            && inRange(expression->daysOfMonth(), 1, 31) && inRange(expression->months(), 1, 12)
            && inRange(expression->daysOfWeek(), 0, 6),
        "a field holds a value out of range or out of order");
    (void)expression->summary();

    // A moment between 1970 and about 2100, from the second input.
    std::uint64_t seed = 0;
    for (unsigned char c : when)
        seed = seed * 131 + c;
    Date after = Date::fromUnixSeconds(static_cast<double>(seed % 4'100'000'000ULL));
    auto calendar = Calendar::gregorianUTC();
    if (auto next = expression->nextFire(after, calendar)) {
        fuzz::require(next->unixSeconds() > after.unixSeconds(), "the next firing is not later");
        fuzz::require(std::fmod(next->unixSeconds(), 60) == 0, "the next firing is not a whole minute");
        auto local = calendar.localTime(*next);
        fuzz::require(has(expression->minutes(), local.minute) && has(expression->hours(), local.hour)
                && has(expression->months(), local.date.month),
            "the next firing is at a minute, hour or month the fields do not allow");
        bool dayOfMonth = has(expression->daysOfMonth(), local.date.day);
        bool dayOfWeek = has(expression->daysOfWeek(), local.weekday);
        bool day = expression->dayOfMonthRestricted() && expression->dayOfWeekRestricted() ? dayOfMonth || dayOfWeek
                                                                                           : dayOfMonth && dayOfWeek;
        fuzz::require(day, "the next firing is on a day the fields do not allow");
    }
    return 0;
}
