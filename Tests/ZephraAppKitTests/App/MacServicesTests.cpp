#include "ZephraAppKit/App/MacServices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zephra {
namespace {

TEST(MacServices, LaunchRunsOncePerProcess)
{
    MacServices services;
    int launches = 0;
    services.onLaunch = [&] { ++launches; };
    EXPECT_TRUE(services.beginLaunch());
    EXPECT_FALSE(services.beginLaunch());
    EXPECT_FALSE(services.beginLaunch());
    EXPECT_EQ(launches, 1);
}

TEST(MacServices, TheFocusFollowsTheWindowsThatShowAConversation)
{
    MacServices services;
    std::vector<std::string> seen;
    services.onSeen = [&](const std::string& id) { seen.push_back(id); };
    int changes = 0;
    QObject::connect(&services, &MacServices::focusedChanged, [&] { ++changes; });

    struct Step {
        std::string window;
        std::optional<std::string> focused;
        std::optional<std::string> expected;
    };
    const Step steps[] = {
        { "main", "a", "a" },
        { "detached-session-b", "b", "b" }, // two report: one of them, the same one every time
        { "detached-session-b", "b", "b" }, // the same report again marks nothing
        { "detached-session-b", std::nullopt, "a" },
        { "main", std::nullopt, std::nullopt },
        { "main", std::nullopt, std::nullopt },
    };
    for (const auto& step : steps) {
        services.report(step.window, step.focused);
        EXPECT_EQ(services.focused(), step.expected) << step.window;
    }
    EXPECT_EQ(seen, (std::vector<std::string> { "a", "b", "a" }));
    EXPECT_EQ(changes, 4);
    EXPECT_TRUE(services.windowFocus().empty());
}

TEST(MacServices, AnEmptyTextFromTheViewsMeansNoConversation)
{
    MacServices services;
    services.report(QString("main"), QString("s1"));
    EXPECT_EQ(services.focused(), "s1");
    services.report(QString("main"), QString());
    EXPECT_EQ(services.focused(), std::nullopt);
}

} // namespace
} // namespace zephra
