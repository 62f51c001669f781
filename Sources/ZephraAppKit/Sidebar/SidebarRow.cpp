#include "ZephraAppKit/Sidebar/SidebarRow.h"

#include "ZephraAppKit/App/ProjectPath.h"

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
    return "session";
}

namespace SidebarRows {

namespace {

SidebarRow line(SidebarRow::Kind kind, std::string key, std::string group)
{
    SidebarRow row;
    row.kind = kind;
    row.key = std::move(key);
    row.group = std::move(group);
    return row;
}

// A session row's marks, as the row works them out from the models.
SidebarRow sessionRow(const SidebarState& state, const std::string& group, const SessionSummary& summary,
    const std::filesystem::path& project, bool isCurrent, const std::optional<std::string>& groupBranch)
{
    auto row = line(SidebarRow::Kind::session, group + "|" + summary.id, group);
    row.sessionID = summary.id;
    row.title = summary.title;
    row.modified = summary.modified;
    row.project = project;
    row.isCurrent = isCurrent;
    // Only the main window's session shows that it runs.
    row.running = isCurrent && state.running;
    row.pinned = state.pinned.contains(summary.id);
    row.unread = state.unread.contains(summary.id);
    row.detached = state.detached.contains(summary.id);
    row.archived = state.archived.contains(summary.id);
    auto branch = state.branches.find(summary.id);
    if (branch != state.branches.end() && branch->second != groupBranch)
        row.branch = branch->second;
    return row;
}

void addSection(const SidebarState& state, const SectionGroup& group, std::vector<SidebarRow>& rows)
{
    std::string key = "section:" + group.section.id;
    auto header = line(SidebarRow::Kind::sectionHeader, key, key);
    header.sectionID = group.section.id;
    header.title = group.section.name;
    header.icon = "rectangle.stack";
    header.collapsed = group.isCollapsed;
    header.count = group.entries.size();
    rows.push_back(std::move(header));
    if (group.isCollapsed)
        return;
    if (group.entries.empty()) {
        auto hint = line(SidebarRow::Kind::sectionHint, key + ":hint", key);
        hint.sectionID = group.section.id;
        rows.push_back(std::move(hint));
    }
    std::optional<std::string> open = state.project ? std::optional(ProjectPath::standardised(*state.project)) : std::nullopt;
    for (const auto& entry : group.visible) {
        bool current = open && *open == ProjectPath::standardised(entry.project) && state.currentSessionID == entry.summary.id;
        auto row = sessionRow(state, key, entry.summary, entry.project, current, std::nullopt);
        row.sectionID = group.section.id;
        rows.push_back(std::move(row));
    }
}

void addProject(const SidebarState& state, const ProjectGroup& group, std::vector<SidebarRow>& rows)
{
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
    rows.push_back(header);
    if (group.isCollapsed)
        return;
    auto rowOf = [&](const SessionSummary& summary) {
        bool current = group.isCurrent && state.currentSessionID == summary.id;
        return sessionRow(state, key, summary, group.project, current, group.branch);
    };
    if (group.sessions.empty())
        rows.push_back(line(SidebarRow::Kind::projectEmpty, key + ":empty", key));
    for (const auto& summary : group.visible)
        rows.push_back(rowOf(summary));
    if (group.hiddenCount > 0) {
        auto more = line(SidebarRow::Kind::showMore, key + ":more", key);
        more.project = group.project;
        more.count = group.hiddenCount;
        rows.push_back(std::move(more));
    }
    if (group.archived.empty())
        return;
    bool showing = state.showingArchived.contains(path);
    auto toggle = line(SidebarRow::Kind::archivedToggle, key + ":archived", key);
    toggle.project = group.project;
    toggle.count = group.archived.size();
    toggle.showing = showing;
    rows.push_back(std::move(toggle));
    if (!showing)
        return;
    for (const auto& summary : group.archived) {
        auto row = rowOf(summary);
        row.key = key + "|archived|" + summary.id;
        row.archived = true;
        rows.push_back(std::move(row));
    }
}

} // namespace

std::vector<SidebarRow> build(const SidebarState& state)
{
    std::vector<SidebarRow> rows;
    for (const auto& group : state.sections)
        addSection(state, group, rows);
    for (const auto& group : state.groups)
        addProject(state, group, rows);
    if (state.sections.empty() && state.groups.empty())
        rows.push_back(line(SidebarRow::Kind::empty, "empty", "empty"));
    if (state.error) {
        auto error = line(SidebarRow::Kind::error, "error", "error");
        error.title = *state.error;
        rows.push_back(std::move(error));
    }
    return rows;
}

} // namespace SidebarRows

} // namespace zephra
