#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Tooling/CronExpression.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/JSONWriter.h"

#include "../Shell/ShellTestSupport.h"
#include "CronExpressionMaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace zephra;
using namespace zephra::testing;

namespace {

constexpr const char* oracleScript = ZEPHRA_SOURCE_DIR "/Tests/Peers/croniter_oracle.py";

struct Case {
    CronExpression expression;
    std::string zone;
    double after;
};

bool coversEveryValue(const std::vector<int>& values, std::size_t count) { return values.size() == count; }

} // namespace

// Our next fire time agrees with croniter's for thousands of random
// expressions and start moments in five zones, outside the hours around a
// change of clocks (the daylight-saving table of CronExpressionTests states
// our rule there). Where the two differ by design, the case is set aside:
// - croniter takes "*/2" or "*/7" in a day field as restricted; we do not.
//   It is asked with day_or=false exactly when one of our day fields is
//   unrestricted, which gives our reading.
// - croniter folds a day field that lists every value ("1-31", "0-6") into
//   "*" and then requires the other day field alone; we keep it restricted,
//   so either field matches and every day fires.
// - croniter gives up on a restricted day of the month that some allowed
//   month lacks (31 April) even when the weekday would match; we fire on the
//   weekday.
TEST(CronOracle, AgreesWithCroniter)
{
    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "Debian's python3 with python3-croniter is needed";

    const char* zones[] = { "America/Sao_Paulo", "America/New_York", "Europe/Berlin", "Asia/Kolkata", "UTC" };
    ExpressionMaker maker(20261216);
    std::mt19937_64 random(7);
    // 2015 to 2030: São Paulo still changed its clocks until 2019.
    std::uniform_real_distribution<double> moments(1420070400, 1893456000);
    std::vector<Case> cases;
    int refused = 0;
    std::string requests;
    while (cases.size() < 4000) {
        std::string text = maker.make();
        std::optional<CronExpression> expression;
        try {
            expression.emplace(text);
        } catch (const CronExpression::Invalid&) {
            ++refused;
            continue;
        }
        Case made { *expression, zones[cases.size() % std::size(zones)], std::floor(moments(random)) };
        // Whole minutes now and then: a start on a matching minute is never its own answer.
        if (cases.size() % 3 == 0)
            made.after = std::floor(made.after / 60) * 60;
        JSONWriter writer;
        writer.beginObject()
            .key("cron")
            .string(made.expression.source())
            .key("zone")
            .string(made.zone)
            .key("after")
            .number(made.after)
            .key("dayOr")
            .boolean(made.expression.dayOfMonthRestricted() && made.expression.dayOfWeekRestricted())
            .endObject();
        requests += writer.text() + "\n";
        cases.push_back(std::move(made));
    }

    ScratchFolder folder;
    ProcessRunner::Options options;
    options.executable = "/usr/bin/python3";
    options.arguments = { oracleScript };
    options.directory = folder.path();
    options.environment = plainEnvironment();
    options.timeout = 600;
    options.standardInput = requests;
    options.separateStderr = true;
    auto result = ProcessRunner::run(options);
    ASSERT_EQ(result.exitCode, 0) << result.stderrBytes;

    std::istringstream answers(result.output);
    std::string line;
    int compared = 0;
    int nearChange = 0;
    int byDesign = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(std::getline(answers, line)) << "croniter answered fewer cases";
        auto answer = JSONValue::parse(line);
        auto calendar = *Calendar::gregorian(c.zone);
        auto ours = c.expression.nextFire(Date::fromUnixSeconds(c.after), calendar);
        const std::string label = "'" + c.expression.source() + "' in " + c.zone + " after "
            + formatISO8601(Date::fromUnixSeconds(c.after));
        const bool either = c.expression.dayOfMonthRestricted() && c.expression.dayOfWeekRestricted();
        if (either
            && (coversEveryValue(c.expression.daysOfMonth(), 31) || coversEveryValue(c.expression.daysOfWeek(), 7))) {
            ++byDesign;
            continue;
        }
        if (!answer["error"]->isNull()) {
            EXPECT_TRUE(either) << label << ": croniter: " << *answer["error"]->stringValue();
            ++byDesign;
            continue;
        }
        if (*answer["nearChange"]->boolValue()) {
            ++nearChange;
            continue;
        }
        double theirs = *answer["next"]->doubleValue();
        if (!ours) {
            // Nothing within our eight-year horizon: croniter looks further.
            EXPECT_GT(theirs, c.after + 2927 * 86400.0) << label;
        } else {
            EXPECT_EQ(ours->unixSeconds(), theirs)
                << label << ": ours " << formatISO8601(*ours) << ", croniter's "
                << formatISO8601(Date::fromUnixSeconds(theirs));
        }
        ++compared;
    }
    // The comparison must cover nearly everything, not pass by skipping.
    EXPECT_GT(compared, 3400) << "near a change: " << nearChange << ", by design: " << byDesign
                              << ", refused: " << refused;
}
