// The live activity line of a running turn.
#include "ZephraTranscriptCore/ActivityStatus.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zephra {
namespace {

const Date since = Date::fromSecondsSinceReferenceDate(10);

// Builds a tool call whose ID is the name plus "-id" and which starts at reference-date second
// `at`, 50 unless given.
TranscriptItem call(std::string name, ToolCallItem::Status status, std::string summary = "s",
    std::optional<std::string> command = std::nullopt, double at = 50)
{
    ToolCallItem item { name + "-id", name, std::move(summary), status };
    item.startedAt = Date::fromSecondsSinceReferenceDate(at);
    item.command = std::move(command);
    return { item };
}

TranscriptItem thought(bool open)
{
    // An open thought has no end; a closed one ends one second after `since`.
    return { ThinkingItem { UUID::random(), "", since, open ? std::nullopt : std::optional(since.adding(1)) } };
}

TEST(ActivityStatus, CurrentActivity)
{
    using S = ToolCallItem::Status;
    // The running Bash call after a finished Read decides the status. Its summary becomes the
    // detail, its start the time, and its command is kept.
    EXPECT_EQ(ActivityStatus::current({ call("Read", S::succeeded), call("Bash", S::running, "make", "make -j2", 70) },
                  since),
        (ActivityStatus { "Executando", "make", Date::fromSecondsSinceReferenceDate(70), "make -j2" }));
    // With two running calls, the expectation carries neither detail nor command, although the
    // Read call has a command.
    EXPECT_EQ(ActivityStatus::current({ call("Grep", S::running), call("Read", S::running, "", "cat x") }, since),
        (ActivityStatus { "Lendo", std::nullopt, Date::fromSecondsSinceReferenceDate(50), std::nullopt }));
    // A running call wins over an open thought.
    EXPECT_EQ(ActivityStatus::current({ thought(true), call("mcp__s__t", S::running) }, since)->label, "Usando mcp__s__t");
    // An open thought followed by a failed call and a closed thought gives no status at all.
    EXPECT_EQ(ActivityStatus::current({ thought(true), call("Read", S::failed), thought(false) }, since), std::nullopt);
    const ActivityStatus thinking { "Pensando", std::nullopt, since, std::nullopt };
    // With nothing running, the status is thinking, dated from `since`. An empty item list gives
    // the same.
    EXPECT_EQ(ActivityStatus::current({ thought(false), call("Read", S::succeeded) }, since), thinking);
    EXPECT_EQ(ActivityStatus::current({}, since), thinking);
}

TEST(ActivityStatus, VerbsAndClock)
{
    EXPECT_EQ(ActivityStatus::verb("NotebookEdit"), "Escrevendo");
    EXPECT_EQ(ActivityStatus::verb("Task"), "Delegando");
    // Verb lookup is case-sensitive: lowercase "bash" falls back to the generic form followed by
    // the name.
    EXPECT_EQ(ActivityStatus::verb("bash"), "Usando bash");
    // Seconds are floored. From one hour on, the seconds are dropped and hours go past 24: 93780
    // seconds is 26h 3m. Negative and NaN values read as 0s.
    const std::pair<double, const char*> clock[] = { { 0, "0s" }, { 59.9, "59s" }, { 60, "1m 0s" },
        { 3599, "59m 59s" }, { 3600, "1h 0m" }, { 3661, "1h 1m" }, { 93780, "26h 3m" }, { -5, "0s" },
        { std::nan(""), "0s" } };
    for (auto [seconds, text] : clock)
        EXPECT_EQ(ActivityStatus::elapsedText(seconds), text) << seconds;
}

} // namespace
} // namespace zephra
