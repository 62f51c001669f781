// Cost of the next-fire search of cron expressions: common schedules and the
// slowest valid ones (29 February, alone and on given weekdays, whose search
// walks years of days), in zones with and without daylight saving. The same
// cases are timed with croniter by Benchmarks/cron_next_fire.sh;
// `CronBenchmark --cases` prints them as JSON lines for it.
#include "ZephraCodeKit/Tooling/CronExpression.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

using namespace zephra;

namespace {

struct Case {
    const char* name;
    const char* expression;
    const char* zone;
    const char* after;
};

const Case cases[] = {
    { "every15min", "*/15 * * * *", "America/Sao_Paulo", "2026-03-02T13:07:30Z" },
    { "weekdays0930", "30 9 * * 1-5", "America/Sao_Paulo", "2026-03-06T15:00:00Z" },
    { "daily0900", "0 9 * * *", "Europe/Berlin", "2026-03-02T10:00:00Z" },
    { "skippedTime", "30 2 * * *", "America/New_York", "2026-03-08T05:00:00Z" },
    { "newYearsEve", "59 23 31 12 *", "UTC", "2026-01-01T00:00:00Z" },
    { "feb29", "0 0 29 2 *", "America/New_York", "2024-03-01T12:00:00Z" },
    { "feb29SunOrThu", "0 0 29 2 */4", "America/New_York", "2024-03-01T12:00:00Z" },
    { "feb29NoneInReach", "0 0 29 2 */4", "Europe/Berlin", "2032-03-01T12:00:00Z" },
    { "feb29AllMinutes", "* * 29 2 */4", "Asia/Kolkata", "2024-03-01T12:00:00Z" },
};

Date at(const char* iso) { return *parseISO8601(iso); }

void nextFire(benchmark::State& state, const Case& c)
{
    CronExpression expression(c.expression);
    Calendar calendar = *Calendar::gregorian(c.zone);
    Date after = at(c.after);
    for (auto _ : state)
        benchmark::DoNotOptimize(expression.nextFire(after, calendar));
}

// What creating a task costs: the parse, whose validation is one search from
// 2024 in UTC, and then the search itself.
void parseAndNextFire(benchmark::State& state, const Case& c)
{
    Calendar calendar = *Calendar::gregorian(c.zone);
    Date after = at(c.after);
    for (auto _ : state) {
        CronExpression expression(c.expression);
        benchmark::DoNotOptimize(expression.nextFire(after, calendar));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--cases") == 0) {
        for (const auto& c : cases) {
            std::printf("{\"name\": \"%s\", \"cron\": \"%s\", \"zone\": \"%s\", \"after\": \"%s\"}\n", c.name,
                c.expression, c.zone, c.after);
        }
        return 0;
    }
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark((std::string("NextFire/") + c.name).c_str(), nextFire, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("ParseAndNextFire/") + c.name).c_str(), parseAndNextFire, c)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
