/*
 * Builds the sidebar blocks for the user's own sections from the stored sections and the sessions
 * listed per project path. `rows` resolves each filed entry to a live session summary, dropping
 * archived ids and entries whose project or session is no longer listed, and orders them newest
 * first. `build` then applies the search query or the collapsed set to every section in stored
 * order.
 */
#include "ZephraAppKit/App/SidebarSections.h"

#include "ZephraModelKit/Support/SearchFold.h"

#include <algorithm>

namespace zephra::SidebarSections {

namespace {

std::vector<SectionGroup::Row> rows(const SidebarSection& section, const SessionsByPath& sessions,
    const std::set<std::string>& archived)
{
    // Entries are looked up by project path, then by id within that project's list, so a session
    // filed under the wrong path shows nowhere.
    std::vector<SectionGroup::Row> rows;
    for (const auto& entry : section.sessions) {
        if (archived.contains(entry.id))
            continue;
        auto listed = sessions.find(entry.path);
        if (listed == sessions.end())
            continue;
        auto found = std::find_if(listed->second.begin(), listed->second.end(),
            [&](const SessionSummary& summary) { return summary.id == entry.id; });
        if (found != listed->second.end())
            rows.push_back({ *found, entry.project() });
    }
    // Stable, so rows with equal modification times keep the order the user filed them in.
    std::stable_sort(rows.begin(), rows.end(),
        [](const SectionGroup::Row& a, const SectionGroup::Row& b) { return a.summary.modified > b.summary.modified; });
    return rows;
}

} // namespace

std::vector<SectionGroup> build(const std::vector<SidebarSection>& sections, const SessionsByPath& sessions,
    std::string_view query, const std::set<std::string>& collapsed, const std::set<std::string>& archived,
    const FoldedTexts* folded)
{
    auto trimmed = SidebarGroups::filter(query);
    // The query is folded once here and reused for every section and title.
    auto filter = trimmed ? std::optional(text::foldedForSearch(*trimmed)) : std::nullopt;
    std::vector<SectionGroup> groups;
    groups.reserve(sections.size());
    for (const auto& section : sections) {
        SectionGroup group { section, rows(section, sessions, archived), {}, false };
        if (filter) {
            // A section whose name matches keeps all its rows; for a section named "Docs" and the
            // query "doc", every row stays. Otherwise only rows with matching titles remain, and a
            // section left empty is dropped.
            if (!SidebarGroups::matchesFolded(section.name, *filter, folded)) {
                std::erase_if(group.entries, [&](const SectionGroup::Row& row) {
                    return !SidebarGroups::matchesFolded(row.summary.title, *filter, folded);
                });
                if (group.entries.empty())
                    continue;
            }
            // While searching, collapse is ignored: every surviving row is visible.
            group.visible = group.entries;
        } else if (collapsed.contains(section.collapseKey())) {
            // A collapsed section keeps its `entries` but leaves `visible` empty.
            group.isCollapsed = true;
        } else {
            group.visible = group.entries;
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace zephra::SidebarSections
