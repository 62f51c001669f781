/*
 * Checks SessionAlertWatch, which compares each snapshot with the attention id and running flag
 * remembered from the previous one and returns at most one alert. A fresh watch only records.
 * After that, a new attention id gives attention, and a change from running to not running gives
 * finished. New attention wins when both happen in the same snapshot.
 */
#include "ZephraAppKit/Background/SessionAlertWatch.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

SessionAttention approvalWith(const char* id) { return {id, SessionAttention::Approval {"Bash", "ls"}}; }

SessionAlertState idle() { return {std::nullopt, false}; }
SessionAlertState running() { return {std::nullopt, true}; }
SessionAlertState waiting(const char* id, bool isRunning) { return {approvalWith(id), isRunning}; }

const std::optional<SessionAlert> none = std::nullopt;
const std::optional<SessionAlert> finished = SessionAlert::finished();
std::optional<SessionAlert> attention(const char* id) { return SessionAlert::attentionOf(approvalWith(id)); }

// Each sequence of snapshots goes to one fresh watch; each snapshot's alert is checked.
TEST(SessionAlertWatch, TurnsSnapshotsIntoAlerts)
{
    struct Step {
        SessionAlertState state;
        std::optional<SessionAlert> alert;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // An id is remembered only while its attention stays pending: after a running step without
    // attention, the same id A alerts again. In the precedence case, attention A arrives as
    // running ends, so no finished follows. The later drop to idle alerts nothing because running
    // was already false.
    const Case cases[] = {
        {"first observation never alerts", {{waiting("A", true), none}, {waiting("A", true), none}, {waiting("B", true), attention("B")}}},
        {"first observation of a finished one", {{idle(), none}, {idle(), none}}},
        {"stop gives finished once", {{running(), none}, {idle(), finished}, {idle(), none}}},
        {"stop with the same approval pending", {{idle(), none}, {waiting("A", true), attention("A")}, {waiting("A", false), finished}}},
        {"start gives nothing", {{idle(), none}, {running(), none}, {running(), none}}},
        {"answered approval asked again", {{running(), none}, {waiting("A", true), attention("A")}, {running(), none}, {waiting("A", true), attention("A")}}},
        {"new attention wins over the stop", {{running(), none}, {waiting("A", false), attention("A")}, {waiting("A", false), none}, {idle(), none}}},
        {"attention while idle", {{idle(), none}, {waiting("A", false), attention("A")}, {idle(), none}}},
        {"same approval over many checks", {{running(), none}, {waiting("A", true), attention("A")}, {waiting("A", true), none}, {waiting("A", true), none}}},
    };
    for (const auto& c : cases) {
        SessionAlertWatch watch;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(watch.observe(c.steps[i].state), c.steps[i].alert) << c.name << ", step " << i;
    }
}

// observe() overwrites both remembered fields each time, so a snapshot without attention clears
// seenAttention; a fresh watch equals a default-constructed one.
TEST(SessionAlertWatch, RemembersBothFieldsOfTheLastSnapshot)
{
    SessionAlertWatch watch;
    EXPECT_EQ(watch, SessionAlertWatch {});
    watch.observe(waiting("A", true));
    EXPECT_EQ(watch.seenAttention, "A");
    EXPECT_EQ(watch.seenRunning, true);
    watch.observe(idle());
    EXPECT_EQ(watch.seenAttention, std::nullopt);
    EXPECT_EQ(watch.seenRunning, false);
}

} // namespace
} // namespace zephra
