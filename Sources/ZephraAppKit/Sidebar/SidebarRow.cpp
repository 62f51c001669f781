/*
 * Turns the sidebar's sections and project blocks, with each session's marks, into the flat keyed
 * row list. One walk, addAll, feeds every row to an output: Values collects plain rows, while Kept
 * sends session rows through a SidebarRowCache so unchanged ones are reused. Block keys come from
 * section ids and standardised project paths. A session row's key is its block key, "|" and its
 * session id, so keys stay stable across rebuilds.
 */
#include "ZephraAppKit/Sidebar/SidebarRow.h"

#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/Sidebar/SidebarRowCache.h"

namespace zephra {

std::string_view toText(SidebarRow::Kind kind)
{
    switch (kind) {
    case SidebarRow::Kind::sectionHeader:
        return "sectionHeader";
    case SidebarRow::Kind::sectionHint:
        return "sectionHint";
    case SidebarRow::Kind::projectHeader:
        return "projectHeader";
    case SidebarRow::Kind::projectEmpty:
        return "projectEmpty";
    case SidebarRow::Kind::session:
        return "session";
    case SidebarRow::Kind::showMore:
        return "showMore";
    case SidebarRow::Kind::archivedToggle:
        return "archivedToggle";
    case SidebarRow::Kind::empty:
        return "empty";
    case SidebarRow::Kind::error:
        return "error";
    }
    // Reached only for a value outside the enumerators, which is then named as a session.
    return "session";
}

namespace SidebarRows {

namespace {

// Sets only kind, key and block; callers fill in whatever else that kind shows.
SidebarRow line(SidebarRow::Kind kind, std::string key, std::string group)
{
    SidebarRow row;
    row.kind = kind;
    row.key = std::move(key);
    row.group = std::move(group);
    return row;
}

// What a session row shows, as the row works it out from the models.
struct SessionLine {
    // The first three fields are references, so a line must not outlive the group key, summary and
    // path it was made from.
    const std::string& group;
    const SessionSummary& summary;
    const std::filesystem::path& project;
    bool isCurrent = false;
    bool running = false;
    bool pinned = false;
    bool unread = false;
    bool detached = false;
    bool archived = false;
    const std::string* branch = nullptr; // shown only when it differs from the block's
    const std::string* sectionID = nullptr;
    bool archivedList = false; // listed under the block's archived toggle (its own block)
};

// Reads the session's marks from the state's id sets; groupBranch serves only to decide whether
// the session's own branch is shown.
SessionLine sessionLine(const SidebarState& state, const std::string& group, const SessionSummary& summary,
    const std::filesystem::path& project, bool isCurrent, const std::optional<std::string>& groupBranch)
{
    SessionLine made { group, summary, project };
    made.isCurrent = isCurrent;
    // Only the main window's session shows that it runs.
    made.running = isCurrent && state.running;
    made.pinned = state.pinned.contains(summary.id);
    made.unread = state.unread.contains(summary.id);
    made.detached = state.detached.contains(summary.id);
    made.archived = state.archived.contains(summary.id);
    // A block on "main" with a session begun on "feature" shows "feature". A session begun on
    // "main" shows none. Sections pass no block branch, so any recorded branch shows.
    auto branch = state.branches.find(summary.id);
    if (branch != state.branches.end() && branch->second != groupBranch)
        made.branch = &branch->second;
    return made;
}

// Sets only the fields a line has and leaves the rest at their defaults, which shows relies on.
SidebarRow sessionRow(const SessionLine& line, std::string key)
{
    auto row = SidebarRow {};
    row.kind = SidebarRow::Kind::session;
    row.key = std::move(key);
    row.group = line.group;
    row.sessionID = line.summary.id;
    row.title = line.summary.title;
    row.modified = line.summary.modified;
    row.project = line.project;
    row.isCurrent = line.isCurrent;
    row.running = line.running;
    row.pinned = line.pinned;
    row.unread = line.unread;
    row.detached = line.detached;
    // A row in an archived list counts as archived even without the session's archived mark.
    row.archived = line.archived || line.archivedList;
    if (line.branch)
        row.branch = *line.branch;
    if (line.sectionID)
        row.sectionID = *line.sectionID;
    return row;
}

// Whether a row made earlier under the same key shows exactly what
// `sessionRow(line, key)` would.
bool shows(const SidebarRow& row, const SessionLine& line)
{
    // Compares every field sessionRow sets and checks that every other field is still at its
    // default, so a kept row passing here equals a fresh one. A field newly set in sessionRow
    // needs a check here too, or outdated kept rows would stay.
    return row.kind == SidebarRow::Kind::session && row.sessionID == line.summary.id && row.group == line.group
        && row.title == line.summary.title && row.modified == line.summary.modified
        && row.project.native() == line.project.native() && row.isCurrent == line.isCurrent
        && row.running == line.running && row.pinned == line.pinned && row.unread == line.unread
        && row.detached == line.detached && row.archived == (line.archived || line.archivedList)
        && (line.branch ? row.branch == *line.branch : !row.branch)
        && row.sectionID == (line.sectionID ? std::string_view(*line.sectionID) : std::string_view())
        && row.icon.empty() && row.count == 0 && !row.collapsed && !row.highlighted && !row.isWorkspace
        && !row.showing;
}

// Rows by value, for previews and tests. Session rows come in blocks: a
// section's, a project's, or a project's archived list ("<key>|archived");
// a row's key is its block's, "|" and its session id.
struct Values {
    std::vector<SidebarRow> rows;
    std::string block;

    void enter(std::string key) { block = std::move(key); }
    void add(SidebarRow row) { rows.push_back(std::move(row)); }
    // For block "project:/a" and session "s1" the key is "project:/a|s1".
    void add(const SessionLine& line) { rows.push_back(sessionRow(line, block + "|" + line.summary.id)); }
};

// Rows shared with the last list where they did not change.
struct Kept {
    SidebarRowCache& cache;
    std::vector<Shared> rows;
    std::string block;

    void enter(std::string key)
    {
        block = std::move(key);
        // Keeps the cache on the same block, so a session id is looked up only among that block's
        // rows.
        cache.enter(block);
    }
    void add(SidebarRow row) { rows.push_back(std::make_shared<const SidebarRow>(std::move(row))); }
    void add(const SessionLine& line)
    {
        // Reuses the kept row when shows finds it unchanged; otherwise it makes and keeps a new
        // one.
        rows.push_back(cache.row(
            line.summary.id, [&](const SidebarRow& row) { return shows(row, line); },
            [&] { return sessionRow(line, block + "|" + line.summary.id); }));
    }
};

template<typename Out>
void addSection(const SidebarState& state, const SectionGroup& group, Out& out)
{
    std::string key = "section:" + group.section.id;
    auto header = line(SidebarRow::Kind::sectionHeader, key, key);
    header.sectionID = group.section.id;
    header.title = group.section.name;
    header.icon = "rectangle.stack";
    header.collapsed = group.isCollapsed;
    // Counts all entries, though only the visible ones are listed.
    header.count = group.entries.size();
    out.add(std::move(header));
    // A collapsed block shows its header alone.
    if (group.isCollapsed)
        return;
    if (group.entries.empty()) {
        auto hint = line(SidebarRow::Kind::sectionHint, key + ":hint", key);
        hint.sectionID = group.section.id;
        out.add(std::move(hint));
    }
    std::optional<std::string> open = state.project ? std::optional(ProjectPath::standardised(*state.project)) : std::nullopt;
    // Entered after the header and hint, which are not session rows and bypass the cache.
    out.enter(key);
    for (const auto& entry : group.visible) {
        // Current only when both the session id and the standardised project match the state's
        // open ones.
        bool current = open && state.currentSessionID == entry.summary.id && *open == ProjectPath::standardised(entry.project);
        auto session = sessionLine(state, key, entry.summary, entry.project, current, std::nullopt);
        session.sectionID = &group.section.id;
        out.add(session);
    }
}

template<typename Out>
void addProject(const SidebarState& state, const ProjectGroup& group, Out& out)
{
    // Standardised so the block key and the showingArchived lookup use one form of the path.
    auto path = ProjectPath::standardised(group.project);
    std::string key = "project:" + path;
    auto header = line(SidebarRow::Kind::projectHeader, key, key);
    header.title = group.name;
    header.icon = group.isWorkspace ? "tray.full" : "folder";
    header.project = group.project;
    header.collapsed = group.isCollapsed;
    header.highlighted = group.isCurrent;
    header.isWorkspace = group.isWorkspace;
    header.branch = group.branch;
    header.count = group.sessions.size();
    out.add(std::move(header));
    if (group.isCollapsed)
        return;
    auto lineOf = [&](const SessionSummary& summary) {
        bool current = group.isCurrent && state.currentSessionID == summary.id;
        return sessionLine(state, key, summary, group.project, current, group.branch);
    };
    // Added before enter, as it is not a session row.
    if (group.sessions.empty())
        out.add(line(SidebarRow::Kind::projectEmpty, key + ":empty", key));
    out.enter(key);
    for (const auto& summary : group.visible)
        out.add(lineOf(summary));
    if (group.hiddenCount > 0) {
        auto more = line(SidebarRow::Kind::showMore, key + ":more", key);
        more.project = group.project;
        more.count = group.hiddenCount;
        out.add(std::move(more));
    }
    if (group.archived.empty())
        return;
    bool showing = state.showingArchived.contains(path);
    auto toggle = line(SidebarRow::Kind::archivedToggle, key + ":archived", key);
    toggle.project = group.project;
    toggle.count = group.archived.size();
    toggle.showing = showing;
    out.add(std::move(toggle));
    if (!showing)
        return;
    // A block of its own, so an archived row's key, such as "project:/a|archived|s1", differs from
    // a live row of the same id.
    out.enter(key + "|archived");
    for (const auto& summary : group.archived) {
        auto session = lineOf(summary);
        session.archivedList = true;
        out.add(session);
    }
}

template<typename Out>
void addAll(const std::vector<SectionGroup>& sections, const std::vector<ProjectGroup>& groups,
    const SidebarState& state, Out& out)
{
    for (const auto& group : sections)
        addSection(state, group, out);
    for (const auto& group : groups)
        addProject(state, group, out);
    // Only when there are no blocks at all, not when blocks are collapsed or empty.
    if (sections.empty() && groups.empty())
        out.add(line(SidebarRow::Kind::empty, "empty", "empty"));
    if (state.error) {
        auto error = line(SidebarRow::Kind::error, "error", "error");
        error.title = *state.error;
        out.add(std::move(error));
    }
}

} // namespace

std::vector<SidebarRow> build(const SidebarState& state)
{
    Values out;
    addAll(state.sections, state.groups, state, out);
    return std::move(out.rows);
}

std::vector<Shared> build(const std::vector<SectionGroup>& sections, const std::vector<ProjectGroup>& groups,
    const SidebarState& marks, SidebarRowCache& cache)
{
    Kept out { cache, {}, {} };
    addAll(sections, groups, marks, out);
    // Called after every row is taken; rows this list did not use may then be swept.
    cache.finish();
    return std::move(out.rows);
}

} // namespace SidebarRows

} // namespace zephra
