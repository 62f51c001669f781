/*
 * Turns the app model's projects and stored sessions into sidebar blocks. build puts the workspace
 * first, then the folders from orderedProjects. For each folder, split filters and partitions its
 * sessions, and choose decides which of them show. A non-blank query switches to filter mode: a
 * folder is dropped unless its name or a session title matches, and collapsing and limits are
 * ignored. Matching compares folded texts, looked up in an optional FoldedTexts cache built by
 * foldedTexts, with the text folded on the spot when it is missing.
 */
#include "ZephraAppKit/App/SidebarGroups.h"

#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraModelKit/Support/SearchFold.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <unordered_set>

namespace zephra::SidebarGroups {

namespace {

// A null set counts as empty, which lets each set pointer in Input be left null.
bool contains(const std::set<std::string>* set, const std::string& value)
{
    return set && set->contains(value);
}

void sortNewestFirst(std::vector<SessionSummary>& sessions)
{
    // The sort is stable, so sessions with equal modified times keep their stored order.
    std::stable_sort(sessions.begin(), sessions.end(),
        [](const SessionSummary& a, const SessionSummary& b) { return a.modified > b.modified; });
}

struct Split {
    std::vector<SessionSummary> active; // pinned first
    std::vector<SessionSummary> archived;
};

// Drops what the query leaves out before anything is copied, so a keystroke
// copies only the sessions it keeps; archived sessions are listed unfiltered.
Split split(const Input& input, const std::string& path, const std::string* foldedQuery)
{
    Split result;
    // No session map, or no entry for this folder, gives an empty split.
    if (!input.sessions)
        return result;
    auto found = input.sessions->find(path);
    if (found == input.sessions->end())
        return result;
    std::vector<SessionSummary> kept;
    // Under a filter the final size is unknown, so no space is reserved.
    kept.reserve(foldedQuery ? 0 : found->second.size());
    for (const auto& summary : found->second) {
        // Sessions in `elsewhere` never appear in this block, whether filtered or not.
        if (contains(input.elsewhere, summary.id))
            continue;
        // Archived sessions skip the title test, so a query never hides them.
        if (foldedQuery && !contains(input.archived, summary.id)
            && !matchesFolded(summary.title, *foldedQuery, input.folded))
            continue;
        kept.push_back(summary);
    }
    // Sorting before partitioning keeps each part newest first. For example, pinned B (day 2),
    // plain A (day 3) and pinned C (day 1) become active [B, C, A].
    sortNewestFirst(kept);
    std::vector<SessionSummary> unpinned;
    for (auto& summary : kept) {
        // Archived wins over pinned: a pinned session that is archived goes to archived.
        if (contains(input.archived, summary.id))
            result.archived.push_back(std::move(summary));
        else if (contains(input.pinned, summary.id))
            result.active.push_back(std::move(summary));
        else
            unpinned.push_back(std::move(summary));
    }
    std::move(unpinned.begin(), unpinned.end(), std::back_inserter(result.active));
    return result;
}

std::size_t leadingPinned(const Input& input, const std::vector<SessionSummary>& sessions)
{
    std::size_t count = 0;
    // Counts only the pinned run at the front, which split's ordering makes hold every pinned
    // session.
    while (count < sessions.size() && contains(input.pinned, sessions[count].id))
        ++count;
    return count;
}

// Fills sessions and visible; false when a filter leaves the folder no block.
// Under a filter, `active` holds the matching sessions only (all of them
// when the project's name matches, which keeps the block even if empty).
bool choose(const Input& input, bool filtered, bool nameMatches, const std::string& path, ProjectGroup& group,
    std::vector<SessionSummary> active)
{
    if (filtered) {
        // A folder with no matching session and no matching name is left out entirely.
        if (!nameMatches && active.empty())
            return false;
        group.sessions = std::move(active);
        group.visible = group.sessions;
        return true;
    }
    group.sessions = std::move(active);
    // Collapsed takes precedence over showAll; visible then stays empty.
    if (contains(input.collapsed, path)) {
        group.isCollapsed = true;
    } else if (contains(input.showAll, path)) {
        group.visible = group.sessions;
    } else {
        // Pinned sessions do not use up the limit. With a limit of 5 and 2 pinned sessions, up to
        // 7 show.
        auto count = std::min(group.sessions.size(), input.limit + leadingPinned(input, group.sessions));
        group.visible.assign(group.sessions.begin(), group.sessions.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return true;
}

} // namespace

std::optional<std::string> filter(std::string_view query)
{
    auto trimmed = text::trimmingWhitespaceAndNewlines(query);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

bool matches(std::string_view text, std::string_view query)
{
    auto trimmed = text::trimmingWhitespaceAndNewlines(query);
    if (trimmed.empty())
        return false;
    // Unlike matchesFolded, this folds both sides on each call and uses no cache.
    return text::containsIgnoringCaseAndAccents(text, trimmed);
}

FoldedTexts foldedTexts(const SessionsByPath& sessions, FoldedTexts previous)
{
    FoldedTexts folded;
    auto keep = [&](const std::string& text) {
        // A text already kept, such as a title shared by two sessions, is stored once.
        if (folded.contains(text))
            return;
        auto found = previous.find(text);
        // Extracting moves the folded string out of previous instead of folding again; texts no
        // longer listed are dropped along with previous.
        if (found != previous.end())
            folded.insert(previous.extract(found));
        else
            folded.emplace(text, text::foldedForSearch(text));
    };
    // The workspace name is kept even when no session is stored for it.
    keep(std::string(workspaceName));
    for (const auto& [path, listed] : sessions) {
        // Project names come from the map's keys, so only folders with stored sessions get one.
        keep(ProjectPath::displayName(path));
        for (const auto& summary : listed)
            keep(summary.title);
    }
    return folded;
}

bool matchesFolded(const std::string& text, std::string_view foldedQuery, const FoldedTexts* folded)
{
    if (foldedQuery.empty())
        return false;
    if (folded) {
        if (auto found = folded->find(text); found != folded->end())
            return found->second.find(foldedQuery) != std::string::npos;
    }
    // A text missing from the cache, or a call with no cache, is folded here for this call only.
    return text::foldedForSearch(text).find(foldedQuery) != std::string::npos;
}

std::vector<std::filesystem::path> orderedProjects(const std::filesystem::path& workspace,
    const std::vector<std::filesystem::path>& projects, const std::optional<std::filesystem::path>& current,
    const std::vector<std::string>& order)
{
    // The workspace is marked as seen so it never appears again below its own block. Folders that
    // share a standardised path keep only their first occurrence.
    std::unordered_set<std::string> seen { ProjectPath::standardised(workspace) };
    std::vector<std::pair<std::filesystem::path, std::string>> kept;
    auto consider = [&](const std::filesystem::path& folder) {
        auto path = ProjectPath::standardised(folder);
        if (seen.insert(path).second)
            kept.emplace_back(folder, std::move(path));
    };
    // The current project is considered before the recent ones, so it leads the unplaced list.
    if (current)
        consider(*current);
    for (const auto& folder : projects)
        consider(folder);

    std::unordered_map<std::string, std::size_t> place;
    for (std::size_t index = 0; index < order.size(); ++index)
        place.emplace(order[index], index);

    std::vector<std::filesystem::path> unplaced;
    std::vector<std::pair<std::size_t, std::filesystem::path>> placed;
    for (auto& [folder, path] : kept) {
        auto found = place.find(path);
        if (found == place.end())
            unplaced.push_back(std::move(folder));
        else
            placed.emplace_back(found->second, std::move(folder));
    }
    // Indices in order are unique per path, so ties cannot occur. For example, current X unplaced,
    // Y at place 1 and Z at place 0 give X, Z, Y.
    std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : placed)
        unplaced.push_back(std::move(entry.second));
    return unplaced;
}

std::vector<ProjectGroup> build(const Input& input)
{
    auto query = filter(input.query);
    // The query is folded once here and reused for every name and title.
    auto foldedQuery = query ? std::optional(text::foldedForSearch(*query)) : std::nullopt;
    auto workspacePath = ProjectPath::standardised(input.workspace);
    auto currentPath = input.current ? std::optional(ProjectPath::standardised(*input.current)) : std::nullopt;

    // The workspace leads the list, though under a filter choose can still drop it like any other
    // folder.
    std::vector<std::filesystem::path> folders { input.workspace };
    auto ordered = orderedProjects(input.workspace, input.projects, input.current, input.order);
    std::move(ordered.begin(), ordered.end(), std::back_inserter(folders));

    std::vector<ProjectGroup> groups;
    groups.reserve(folders.size());
    for (const auto& folder : folders) {
        auto path = ProjectPath::standardised(folder);
        ProjectGroup group;
        group.project = folder;
        group.isWorkspace = path == workspacePath;
        group.name = group.isWorkspace ? std::string(workspaceName) : ProjectPath::displayName(path);
        // A project whose name matches keeps all its sessions.
        bool nameMatches = foldedQuery && matchesFolded(group.name, *foldedQuery, input.folded);
        // When the name matches, no folded query is passed, so split keeps every non-hidden
        // session.
        auto [active, archived] = split(input, path, foldedQuery && !nameMatches ? &*foldedQuery : nullptr);
        if (!choose(input, foldedQuery.has_value(), nameMatches, path, group, std::move(active)))
            continue;
        group.isCurrent = currentPath == path;
        // Collapsed blocks report no hidden count; otherwise it is the number of sessions the
        // limit held back.
        group.hiddenCount = group.isCollapsed ? 0 : group.sessions.size() - group.visible.size();
        for (const auto& summary : group.sessions) {
            if (contains(input.pinned, summary.id))
                group.pinned.insert(summary.id);
        }
        // The branch is asked only for real projects, and only when a callback is set.
        if (!group.isWorkspace && input.branch)
            group.branch = input.branch(folder);
        group.archived = std::move(archived);
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace zephra::SidebarGroups
