#include "ZephraCodeKit/Tooling/CronExpression.h"

#include "CronExpressionMaker.h"

#include <gtest/gtest.h>

#include <memory>

#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

// The search as the rule states it, step by step on ICU's own calendar: start
// of the minute, start of the day, one calendar day at a time, every time of
// a qualifying day in order, a skipped time moved to the next valid one and a
// repeated one taken at its first occurrence.
std::optional<double> literalNextFire(const CronExpression& cron, double afterSeconds, const char* zone)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createTimeZone(zone), status);
    calendar.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    calendar.setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    // Taken off rather than set to zero: setting fields would resolve a
    // repeated wall time to its first occurrence.
    calendar.setTime(afterSeconds * 1000, status);
    const UDate start = afterSeconds * 1000
        - (calendar.get(UCAL_SECOND, status) * 1000.0 + calendar.get(UCAL_MILLISECOND, status));
    const UDate earliest = start + 60000;
    calendar.setTime(earliest, status);
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    UDate day = calendar.getTime(status);

    auto has = [](const std::vector<int>& values, int value) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    for (int visited = 0; visited < 2928; ++visited) {
        calendar.setTime(day, status);
        int month = calendar.get(UCAL_MONTH, status) + 1;
        int dayOfMonth = calendar.get(UCAL_DATE, status);
        int weekday = calendar.get(UCAL_DAY_OF_WEEK, status) - 1;
        bool byDay = has(cron.daysOfMonth(), dayOfMonth);
        bool byWeekday = has(cron.daysOfWeek(), weekday);
        bool qualifies = has(cron.months(), month)
            && (cron.dayOfMonthRestricted() && cron.dayOfWeekRestricted() ? byDay || byWeekday : byDay && byWeekday);
        if (qualifies) {
            for (int hour : cron.hours()) {
                for (int minute : cron.minutes()) {
                    calendar.setTime(day, status);
                    calendar.set(UCAL_HOUR_OF_DAY, hour);
                    calendar.set(UCAL_MINUTE, minute);
                    calendar.set(UCAL_SECOND, 0);
                    UDate moment = calendar.getTime(status);
                    if (moment >= earliest)
                        return moment / 1000;
                }
            }
        }
        calendar.setTime(day, status);
        calendar.add(UCAL_DATE, 1, status);
        day = calendar.getTime(status);
    }
    EXPECT_TRUE(U_SUCCESS(status));
    return std::nullopt;
}

// The moments at which the zone changed its offset between 2010 and 2030.
std::vector<double> changes(const char* zone)
{
    std::unique_ptr<icu::TimeZone> rules(icu::TimeZone::createTimeZone(zone));
    auto* basic = dynamic_cast<icu::BasicTimeZone*>(rules.get());
    std::vector<double> found;
    icu::TimeZoneTransition transition;
    UDate base = 1262304000000.0;
    while (basic && basic->getNextTransition(base, false, transition) && transition.getTime() < 1893456000000.0) {
        found.push_back(transition.getTime() / 1000);
        base = transition.getTime();
    }
    return found;
}

} // namespace

// Near the changes of clocks croniter cannot serve as a reference, so the
// search is compared there with the rule carried out literally on ICU's
// calendar: random expressions whose hours often fall on the changed ones,
// started within two days of a change.
TEST(CronDaylightSaving, AgreesWithTheRuleOnICUsCalendarAroundChanges)
{
    const char* zones[] = { "America/Sao_Paulo", "America/New_York", "Europe/Berlin", "Australia/Lord_Howe",
        "America/St_Johns", "Pacific/Chatham" };
    ExpressionMaker maker(42);
    std::mt19937_64 random(11);
    int compared = 0;
    struct Round {
        const char* zone;
        std::vector<double> moments;
    };
    std::vector<Round> rounds;
    for (const char* zone : zones)
        rounds.push_back({ zone, changes(zone) });
    // Samoa skipped 30 December 2011 altogether.
    rounds.push_back({ "Pacific/Apia", { 1325239200 } });
    for (const auto& [zone, moments] : rounds) {
        ASSERT_FALSE(moments.empty()) << zone;
        auto calendar = *Calendar::gregorian(zone);
        for (int i = 0; i < 150; ++i) {
            double change = moments[std::uniform_int_distribution<std::size_t>(0, moments.size() - 1)(random)];
            double after = change + std::uniform_real_distribution<double>(-2 * 86400.0, 2 * 86400.0)(random);
            // Whole milliseconds, as ICU's calendar keeps them.
            after = i % 2 == 0 ? std::floor(after / 60) * 60 : std::round(after * 1000) / 1000;
            // The local hours on both sides of the change, most of the time.
            auto before = calendar.localTime(Date::fromUnixSeconds(change - 1));
            auto past = calendar.localTime(Date::fromUnixSeconds(change));
            const std::string hours[] = { std::to_string(before.hour), std::to_string(past.hour),
                std::to_string(before.hour) + "," + std::to_string(past.hour), "*", maker.field(0, 23, nullptr, 2) };
            std::string text = maker.field(0, 59, nullptr, 3) + " " + hours[i % 5] + " "
                + (maker.chance(0.7) ? std::string("*") : maker.field(1, 31, nullptr, 2)) + " * "
                + (maker.chance(0.7) ? std::string("*") : maker.field(0, 7, nullptr, 2));
            std::optional<CronExpression> cron;
            try {
                cron.emplace(text);
            } catch (const CronExpression::Invalid&) {
                continue;
            }
            auto ours = cron->nextFire(Date::fromUnixSeconds(after), calendar);
            auto literal = literalNextFire(*cron, after, zone);
            ASSERT_EQ(ours.has_value(), literal.has_value()) << text << " in " << zone;
            if (ours) {
                EXPECT_EQ(ours->unixSeconds(), *literal)
                    << "'" << text << "' in " << zone << " after " << formatISO8601(Date::fromUnixSeconds(after))
                    << ": ours " << formatISO8601(*ours) << ", ICU " << formatISO8601(Date::fromUnixSeconds(*literal));
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 900);
}
