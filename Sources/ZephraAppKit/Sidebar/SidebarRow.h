#pragma once

#include "ZephraAppKit/App/SidebarGroups.h"
#include "ZephraAppKit/App/SidebarSections.h"
#include "ZephraModelKit/Support/Dates.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zephra {

// What the session sidebar's list is drawn from: the app model's groups and
// marks, and the block-local flags the views keep (archived lists shown).
struct SidebarState {
    std::vector<SectionGroup> sections;
    std::vector<ProjectGroup> groups;
    std::optional<std::string> currentSessionID;
    std::optional<std::filesystem::path> project;
    std::set<std::string> pinned;
    std::set<std::string> unread;
    std::set<std::string> archived;
    std::set<std::string> detached;
    std::map<std::string, std::string> branches; // session id → branch it began on
    std::vector<SidebarSection> allSections;
    std::filesystem::path scratchDirectory;
    bool running = false; // the main window's session runs a turn
    std::set<std::string> showingArchived; // standardised project paths
    std::optional<std::string> error;
};

// One line of the sidebar's flat list: a block header, a session, a block's
// footer or hint, or the list's empty and error lines. Keyed by `key`,
// stable across rebuilds, so a refresh moves and changes rows instead of
// resetting the list.
struct SidebarRow {
    enum class Kind {
        sectionHeader,
        sectionHint,
        projectHeader,
        projectEmpty,
        session,
        showMore,
        archivedToggle,
        empty,
        error,
    };

    Kind kind = Kind::session;
    std::string key;
    std::string group; // key of the block the row belongs to
    std::string title;
    std::string icon;
    std::string sessionID;
    std::string sectionID;
    std::filesystem::path project;
    Date modified;
    std::optional<std::string> branch;
    std::size_t count = 0;
    bool collapsed = false;
    bool highlighted = false; // the block of the open project
    bool isWorkspace = false;
    bool isCurrent = false;
    bool running = false;
    bool pinned = false;
    bool unread = false;
    bool detached = false;
    bool archived = false;
    bool showing = false; // the archived list of the block is shown

    bool operator==(const SidebarRow&) const = default;
};

std::string_view toText(SidebarRow::Kind kind);

class SidebarRowCache;

namespace SidebarRows {

using Shared = std::shared_ptr<const SidebarRow>;

// The flat list: sections, then projects, then the empty and error lines.
std::vector<SidebarRow> build(const SidebarState& state);

// The same list from blocks held elsewhere (the app model's, read in place),
// `marks` giving everything but its `sections` and `groups`. A session row
// whose content did not change is the very row of the last list, taken from
// `cache`, so neither making nor comparing it costs more than a look-up.
std::vector<Shared> build(const std::vector<SectionGroup>& sections, const std::vector<ProjectGroup>& groups,
    const SidebarState& marks, SidebarRowCache& cache);

} // namespace SidebarRows

} // namespace zephra
