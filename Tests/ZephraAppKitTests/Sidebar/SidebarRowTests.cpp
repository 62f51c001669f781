#include "ZephraAppKit/Sidebar/SidebarRow.h"

#include <gtest/gtest.h>

using namespace zephra;
using Kind = SidebarRow::Kind;

namespace {

SessionSummary session(const std::string& id, double modified = 0)
{
    SessionSummary summary;
    summary.id = id;
    summary.title = "T " + id;
    summary.modified = Date::fromSecondsSinceReferenceDate(modified);
    return summary;
}

ProjectGroup project(const std::string& path, std::vector<SessionSummary> sessions, std::size_t hidden = 0)
{
    ProjectGroup group;
    group.project = path;
    group.name = path.substr(path.rfind('/') + 1);
    group.sessions = sessions;
    group.visible.assign(sessions.begin(), sessions.end() - static_cast<std::ptrdiff_t>(hidden));
    group.hiddenCount = hidden;
    return group;
}

std::vector<std::string> keys(const std::vector<SidebarRow>& rows)
{
    std::vector<std::string> result;
    for (const auto& row : rows)
        result.push_back(row.key);
    return result;
}

const SidebarRow& find(const std::vector<SidebarRow>& rows, const std::string& key)
{
    for (const auto& row : rows) {
        if (row.key == key)
            return row;
    }
    throw std::runtime_error("no row " + key);
}

} // namespace

TEST(SidebarRows, BlocksInOrderWithTheirFootersAndLines)
{
    SidebarState state;
    SectionGroup empty;
    empty.section = { "s1", "Vazia", {} };
    SectionGroup collapsed;
    collapsed.section = { "s2", "Fechada", {} };
    collapsed.entries = { { session("x"), "/p/a" } };
    collapsed.isCollapsed = true;
    state.sections = { empty, collapsed };
    auto a = project("/p/a", { session("a1"), session("a2"), session("a3") }, 2);
    a.archived = { session("old") };
    auto b = project("/p/b", {});
    state.groups = { a, b };
    state.error = "Falhou";

    auto rows = SidebarRows::build(state);
    EXPECT_EQ(keys(rows),
        (std::vector<std::string> { "section:s1", "section:s1:hint", "section:s2", "project:/p/a", "project:/p/a|a1",
            "project:/p/a:more", "project:/p/a:archived", "project:/p/b", "project:/p/b:empty", "error" }));
    EXPECT_EQ(find(rows, "project:/p/a:more").count, 2u);
    EXPECT_EQ(find(rows, "project:/p/a:archived").count, 1u);
    EXPECT_EQ(find(rows, "error").title, "Falhou");

    state.showingArchived = { "/p/a" };
    rows = SidebarRows::build(state);
    EXPECT_TRUE(find(rows, "project:/p/a:archived").showing);
    EXPECT_TRUE(find(rows, "project:/p/a|archived|old").archived);

    SidebarState nothing;
    nothing.error = "E";
    EXPECT_EQ(keys(SidebarRows::build(nothing)), (std::vector<std::string> { "empty", "error" }))
        << "the error line comes below the empty line";
}

TEST(SidebarRows, MarksOfSessionRows)
{
    SidebarState state;
    auto open = project("/p/open", { session("cur"), session("pin"), session("unr"), session("win") });
    open.isCurrent = true;
    open.branch = "main";
    state.groups = { open, project("/p/other", { session("cur") }) };
    SectionGroup filed;
    filed.section = { "s", "Seção", {} };
    filed.entries = { { session("cur"), "/p/open/" }, { session("br"), "/p/other" } };
    filed.visible = filed.entries;
    state.sections = { filed };
    state.project = "/p/open";
    state.currentSessionID = "cur";
    state.running = true;
    state.pinned = { "pin", "unr" };
    state.unread = { "unr" };
    state.detached = { "win" };
    state.branches = { { "cur", "main" }, { "pin", "feature" }, { "br", "main" } };

    auto rows = SidebarRows::build(state);
    struct Case {
        std::string key;
        bool current, running, pinned, unread, detached;
        std::optional<std::string> branch;
    };
    std::vector<Case> cases {
        { "project:/p/open|cur", true, true, false, false, false, std::nullopt }, // the block's own branch is not repeated
        { "project:/p/open|pin", false, false, true, false, false, "feature" },
        { "project:/p/open|unr", false, false, true, true, false, std::nullopt },
        { "project:/p/open|win", false, false, false, false, true, std::nullopt },
        { "project:/p/other|cur", false, false, false, false, false, "main" }, // same id, another project
        { "section:s|cur", true, true, false, false, false, "main" }, // a section shows every branch
        { "section:s|br", false, false, false, false, false, "main" },
    };
    for (const auto& test : cases) {
        const auto& row = find(rows, test.key);
        SCOPED_TRACE(test.key);
        EXPECT_EQ(row.kind, Kind::session);
        EXPECT_EQ(row.isCurrent, test.current);
        EXPECT_EQ(row.running, test.running);
        EXPECT_EQ(row.pinned, test.pinned);
        EXPECT_EQ(row.unread, test.unread);
        EXPECT_EQ(row.detached, test.detached);
        EXPECT_EQ(row.branch, test.branch);
    }
    EXPECT_TRUE(find(rows, "project:/p/open").highlighted);
    EXPECT_EQ(find(rows, "project:/p/open").branch, "main");
}
