/*
 * Checks how SidebarRows::build turns a hand-made SidebarState into a flat list of rows with
 * string keys, with no app model behind it. The helpers in the anonymous namespace make sessions
 * and project groups directly. The first test fixes the order of the blocks and their extra rows
 * (hint, more, archived, empty, error). The second checks the marks each session row carries. The
 * third applies changes one after another to a single state and compares a build through
 * SidebarRowCache with a fresh build: the two must be equal, and a row no change touched must be
 * the very same shared object as before.
 */
#include "ZephraAppKit/Sidebar/SidebarRow.h"
#include "ZephraAppKit/Sidebar/SidebarRowCache.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace zephra;
using Kind = SidebarRow::Kind;

namespace {

// Every session gets the title "T " plus its id, so titles differ without being passed in;
// `modified` is seconds since the reference date and defaults to 0.
SessionSummary session(const std::string& id, double modified = 0)
{
    SessionSummary summary;
    summary.id = id;
    summary.title = "T " + id;
    summary.modified = Date::fromSecondsSinceReferenceDate(modified);
    return summary;
}

// The name is the text after the last '/', so "/p/a" gives "a". The last `hidden` sessions are
// left out of `visible`: three sessions with hidden 2 leave only a1 visible and a hiddenCount of
// 2. `hidden` must not exceed the number of sessions.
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

// Throws rather than returning a reference to nothing, so a missing key fails the test with that
// key in its message.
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
    // The empty section yields a ":hint" row. The collapsed one holds an entry, yet only its
    // header is listed.
    SectionGroup empty;
    empty.section = { "s1", "Vazia", {} };
    SectionGroup collapsed;
    collapsed.section = { "s2", "Fechada", {} };
    collapsed.entries = { { session("x"), "/p/a" } };
    collapsed.isCollapsed = true;
    state.sections = { empty, collapsed };
    // Of a1..a3 only a1 is visible, so the ":more" row counts 2. The single archived session makes
    // the ":archived" row count 1. The empty project b gets an ":empty" row instead.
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

    // showingArchived is keyed by project path; with it set, each archived session appears under
    // "<header>|archived|<id>".
    state.showingArchived = { "/p/a" };
    rows = SidebarRows::build(state);
    EXPECT_TRUE(find(rows, "project:/p/a:archived").showing);
    EXPECT_TRUE(find(rows, "project:/p/a|archived|old").archived);

    // With no sections and no groups there is still a list: the "empty" line, then the error.
    SidebarState nothing;
    nothing.error = "E";
    EXPECT_EQ(keys(SidebarRows::build(nothing)), (std::vector<std::string> { "empty", "error" }))
        << "the error line comes below the empty line";
}

TEST(SidebarRows, MarksOfSessionRows)
{
    SidebarState state;
    // The open project is the current one, on branch main. The other project holds a session with
    // the same id "cur", so marks must depend on the project as well as the id.
    auto open = project("/p/open", { session("cur"), session("pin"), session("unr"), session("win") });
    open.isCurrent = true;
    open.branch = "main";
    state.groups = { open, project("/p/other", { session("cur") }) };
    SectionGroup filed;
    filed.section = { "s", "Seção", {} };
    // This entry's path "/p/open/" ends in a slash, yet the cases below expect its row to count as
    // current, so it must match state.project "/p/open".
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
    // A branch is left out when it equals the block's own branch: "cur" is on main in the main
    // block. "unr" is both pinned and unread, so each mark is set on its own.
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
    // The current project's header is highlighted and carries the block's branch.
    EXPECT_TRUE(find(rows, "project:/p/open").highlighted);
    EXPECT_EQ(find(rows, "project:/p/open").branch, "main");
}

// The rows shared from the last list must never show what the state no
// longer says: after every change, the list from the cache equals the list
// made afresh, and the rows the change did not touch are the very same rows.
TEST(SidebarRows, KeptRowsFollowEveryChangeOfWhatTheyShow)
{
    SidebarState state;
    // The modified times 30, 20 and 10 keep a, b and c in that order.
    auto open = project("/p/open", { session("a", 30), session("b", 20), session("c", 10) });
    open.isCurrent = true;
    open.branch = "main";
    open.archived = { session("old") };
    SectionGroup filed;
    filed.section = { "s", "Seção", {} };
    filed.entries = { { session("f"), "/p/open" } };
    filed.visible = filed.entries;
    state.sections = { filed };
    state.groups = { open };
    state.project = "/p/open";
    state.archived = { "old" };

    struct Step {
        std::string change;
        std::function<void(SidebarState&)> apply;
        // The steps change the same state in turn, so each starts from the previous one. "running"
        // touches a because "current" made a the current session one step earlier.
        std::set<std::string> touched; // keys whose row must be made again
    };
    // "filtered" hides a and b. "unfiltered" shows them again with an empty touched set, so the
    // cache must return the rows it made before the filter, not new ones.
    std::vector<Step> steps {
        { "nothing", [](SidebarState&) {}, {} },
        { "renamed", [](SidebarState& s) { s.groups[0].visible[1].title = "Título novo"; }, { "project:/p/open|b" } },
        { "modified", [](SidebarState& s) { s.groups[0].visible[2].modified = Date::fromSecondsSinceReferenceDate(99); },
            { "project:/p/open|c" } },
        { "pinned", [](SidebarState& s) { s.pinned = { "a" }; }, { "project:/p/open|a" } },
        { "unread", [](SidebarState& s) { s.unread = { "c" }; }, { "project:/p/open|c" } },
        { "detached", [](SidebarState& s) { s.detached = { "b" }; }, { "project:/p/open|b" } },
        { "current", [](SidebarState& s) { s.currentSessionID = "a"; }, { "project:/p/open|a" } },
        { "running", [](SidebarState& s) { s.running = true; }, { "project:/p/open|a" } },
        { "branch", [](SidebarState& s) { s.branches = { { "c", "feature" }, { "f", "main" } }; },
            { "project:/p/open|c", "section:s|f" } },
        { "section renamed", [](SidebarState& s) { s.sections[0].visible[0].summary.title = "Outra"; }, { "section:s|f" } },
        { "archived shown", [](SidebarState& s) { s.showingArchived = { "/p/open" }; }, {} },
        { "archived renamed", [](SidebarState& s) { s.groups[0].archived[0].title = "Velha"; },
            { "project:/p/open|archived|old" } },
        { "filtered", [](SidebarState& s) {
             s.groups[0].sessions = s.groups[0].visible;
             s.groups[0].visible = { s.groups[0].visible[2] };
         },
            {} },
        { "unfiltered", [](SidebarState& s) { s.groups[0].visible = s.groups[0].sessions; }, {} },
    };
    SidebarRowCache cache;
    // Holds, for each key, the shared row from the latest build that listed it. It is never
    // pruned, so rows hidden by "filtered" are still compared when "unfiltered" brings them back.
    std::map<std::string, SidebarRows::Shared> last;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.change);
        step.apply(state);
        // The cached build takes the sections and groups apart from the rest of the state. The
        // plain build is the reference it must match row for row.
        auto kept = SidebarRows::build(state.sections, state.groups, state, cache);
        auto fresh = SidebarRows::build(state);
        ASSERT_EQ(kept.size(), fresh.size());
        for (std::size_t index = 0; index < kept.size(); ++index) {
            EXPECT_EQ(*kept[index], fresh[index]) << fresh[index].key;
            const auto& row = *kept[index];
            auto before = last.find(row.key);
            // Only session rows that were seen before are checked. Equal pointers mean the cache
            // reused the row, which must happen exactly when the step left that key untouched.
            if (row.kind == Kind::session && before != last.end())
                EXPECT_EQ(before->second == kept[index], !step.touched.contains(row.key)) << row.key;
        }
        for (const auto& row : kept)
            last[row->key] = row;
    }
}
