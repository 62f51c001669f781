/*
 * SyncStallWatch is given each failure with its direction and time. It reports a SyncStall once a
 * counted streak of failures has lasted more than five minutes, and a success ends the streak.
 * SyncStall turns an error into a diagnosis text and builds the message shown for a stall.
 */
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraSync/SyncAPIError.h"
#include "ZephraSync/SyncStallWatch.h"

#include <gtest/gtest.h>

using namespace zephra;
using Direction = SyncStall::Direction;

namespace {

const Date start = Date::fromUnixSeconds(1700000000);
const SyncAPIError serverError = SyncAPIError::server(503, "", "indisponível");

struct Silent : std::exception {
    const char* what() const noexcept override { return ""; }
};

} // namespace

TEST(SyncStallWatch, OneStallPerStreakAfterFiveMinutes)
{
    SyncStallWatch watch;
    EXPECT_FALSE(watch.failed(Direction::sending, serverError, start));
    EXPECT_FALSE(watch.failed(Direction::sending, serverError, start.adding(120)));
    EXPECT_FALSE(watch.failed(Direction::sending, serverError, start.adding(300)));
    // At exactly 300 seconds nothing is reported yet. Half a second later the stall is reported,
    // dated from the first failure of the streak.
    const auto stall = watch.failed(Direction::sending, serverError, start.adding(300.5));
    ASSERT_TRUE(stall);
    EXPECT_EQ(stall->failingSince, start);
    // The text holds the status and the second argument, which is empty here; the third argument
    // does not appear.
    EXPECT_EQ(stall->lastError, "HTTP 503 ");
    // Within one streak a stall is reported only once.
    EXPECT_FALSE(watch.failed(Direction::sending, serverError, start.adding(900)));
    // The other direction only starts its own streak.
    EXPECT_FALSE(watch.failed(Direction::receiving, serverError, start.adding(400)));
    watch.succeeded(Direction::sending);
    // After the success a new streak starts at 1000, so 1301 is 301 seconds into it and reports
    // again.
    EXPECT_FALSE(watch.failed(Direction::sending, serverError, start.adding(1000)));
    EXPECT_TRUE(watch.failed(Direction::sending, serverError, start.adding(1301)));
}

TEST(SyncStallWatch, NetworkFailuresAndCancellationsDoNotCount)
{
    SyncStallWatch watch;
    for (int minute = 0; minute < 20; ++minute) {
        EXPECT_FALSE(watch.failed(Direction::receiving, SyncAPIError::network("offline"), start.adding(minute * 60)));
        EXPECT_FALSE(watch.failed(Direction::receiving, CancellationError(), start.adding(minute * 60 + 1)));
    }
    // So the streak starts with the first counted failure.
    EXPECT_FALSE(watch.failed(Direction::receiving, serverError, start.adding(1300)));
    // Twenty minutes of network failures and cancellations leave no streak. So 1601 is only 301
    // seconds after the first counted failure at 1300.
    EXPECT_TRUE(watch.failed(Direction::receiving, serverError, start.adding(1601)));
}

TEST(SyncStallWatch, DiagnosisAndMessage)
{
    EXPECT_EQ(SyncStall::diagnose(SyncAPIError::unauthorized()), "Entre na sua conta Tessaly de novo.");
    // An exception that is not a SyncAPIError and has an empty what() still gets a diagnosis, one
    // that names its type.
    EXPECT_NE(SyncStall::diagnose(Silent()).find("Silent"), std::string::npos);
    SyncStall stall { Direction::receiving, start, "HTTP 500 x" };
    // Minutes are floored: 59 seconds read as 0 min, and 61 minutes 59 seconds as 61 min.
    EXPECT_EQ(stall.message(start.adding(59)), "Receber na sincronização falha há 0 min: HTTP 500 x");
    stall.direction = Direction::sending;
    EXPECT_EQ(stall.message(start.adding(61 * 60 + 59)), "Enviar na sincronização falha há 61 min: HTTP 500 x");
    EXPECT_EQ(SyncStall::directionFromText("receiving"), Direction::receiving);
    // Direction names must match case-sensitively.
    EXPECT_FALSE(SyncStall::directionFromText("Receiving"));
}
