// Connector summaries: attention first, names as a file manager orders them.
#include "ZephraAppKit/Inspector/ConnectorSummary.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using State = ConnectorSummary::State;

// Keeps only the names, so the ordering tests compare orders without spelling out each state.
std::vector<std::string> names(const std::vector<ConnectorSummary>& summaries)
{
    std::vector<std::string> result;
    for (const auto& summary : summaries)
        result.push_back(summary.name);
    return result;
}

TEST(ConnectorSummary, FailedThenLoginThenConnected)
{
    // The input order b, a, c comes out as c, a, b: failed before needs-login before connected,
    // whatever the names. The login message is dropped, since State::needsLogin takes no text.
    auto list = ConnectorSummary::from({
        { "b", MCPServerStatus::connected({}, 3) },
        { "a", MCPServerStatus::needsLogin("sign in at https://example.com") },
        { "c", MCPServerStatus::failed("spawn failed") },
    });
    EXPECT_EQ(list,
        (std::vector<ConnectorSummary> { { "c", State::failed("spawn failed") }, { "a", State::needsLogin() },
            { "b", State::connected(3) } }));
    // The failed and needs-login states need attention; the connected one does not.
    EXPECT_TRUE(list[0].state.needsAttention());
    EXPECT_TRUE(list[1].state.needsAttention());
    EXPECT_FALSE(list[2].state.needsAttention());
    // An empty status list gives an empty summary.
    EXPECT_TRUE(ConnectorSummary::from({}).empty());
}

TEST(ConnectorSummary, NamesIgnoreCaseAndCompareNumbersByValue)
{
    EXPECT_EQ(names(ConnectorSummary::from({ { "Docs", MCPServerStatus::connected({}, 1) },
                  { "api", MCPServerStatus::connected({}, 1) } })),
        (std::vector<std::string> { "api", "Docs" }));
    // Case is ignored, and the digit runs compare by value as 1 < 2 < 10. Compared as text,
    // server10 would come before server2.
    EXPECT_EQ(names(ConnectorSummary::from({ { "server10", MCPServerStatus::connected({}, 1) },
                  { "server2", MCPServerStatus::connected({}, 1) }, { "Server1", MCPServerStatus::connected({}, 1) } })),
        (std::vector<std::string> { "Server1", "server2", "server10" }));
    // Names the comparison calls equal fall back to code points.
    EXPECT_EQ(names(ConnectorSummary::from({ { "git", MCPServerStatus::failed("") },
                  { "Git", MCPServerStatus::failed("") } })),
        (std::vector<std::string> { "Git", "git" }));
}

TEST(ConnectorSummary, ZeroToolsStaysConnected)
{
    // A connected server with zero tools keeps the connected state and does not ask for attention.
    auto list = ConnectorSummary::from({ { "empty", MCPServerStatus::connected({}, 0) } });
    EXPECT_EQ(list, (std::vector<ConnectorSummary> { { "empty", State::connected(0) } }));
    EXPECT_FALSE(list[0].state.needsAttention());
}

} // namespace
} // namespace zephra
