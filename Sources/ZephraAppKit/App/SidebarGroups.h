#pragma once

#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zephra {

// Stored sessions by the standardised path of their project.
using SessionsByPath = std::unordered_map<std::string, std::vector<SessionSummary>>;

// Texts folded for search (case and accents dropped), keyed by the text
// itself, so a renamed session is simply a text not seen before. The owner of
// the listing renews it when the listing changes, and a search keystroke then
// folds only the query; a text missing from it is folded on the spot.
using FoldedTexts = std::unordered_map<std::string, std::string>;

// One project block of the session sidebar.
struct ProjectGroup {
    std::filesystem::path project; // as it was passed in
    std::string name;
    bool isWorkspace = false;
    bool isCurrent = false;
    // Neither archived nor filed in a section: pinned first, each part newest first.
    std::vector<SessionSummary> sessions;
    std::vector<SessionSummary> visible;
    std::size_t hiddenCount = 0;
    bool isCollapsed = false;
    std::set<std::string> pinned;
    std::optional<std::string> branch;
    std::vector<SessionSummary> archived;

    bool operator==(const ProjectGroup&) const = default;
};

// Builds the project blocks from the app model's state. Pure: no files, no
// preferences, the same output for the same input.
namespace SidebarGroups {

inline constexpr std::size_t defaultLimit = 5;
inline constexpr std::string_view workspaceName = "Espaço do app";

struct Input {
    std::filesystem::path workspace;
    std::vector<std::filesystem::path> projects;
    std::optional<std::filesystem::path> current;
    const SessionsByPath* sessions = nullptr;
    std::string query;
    const std::set<std::string>* collapsed = nullptr;
    const std::set<std::string>* showAll = nullptr;
    std::size_t limit = defaultLimit;
    const std::set<std::string>* pinned = nullptr;
    std::function<std::optional<std::string>(const std::filesystem::path&)> branch;
    const std::set<std::string>* archived = nullptr;
    const std::set<std::string>* elsewhere = nullptr;
    std::vector<std::string> order;
    const FoldedTexts* folded = nullptr;
};

std::vector<ProjectGroup> build(const Input& input);

// The project blocks below the workspace's, in display order: projects the
// user has not placed first (the open one, then the recent ones), then the
// placed ones by their place in `order`.
std::vector<std::filesystem::path> orderedProjects(const std::filesystem::path& workspace,
    const std::vector<std::filesystem::path>& projects, const std::optional<std::filesystem::path>& current,
    const std::vector<std::string>& order);

// Whether `text` contains the trimmed query, ignoring case and diacritics; an
// empty query matches nothing.
bool matches(std::string_view text, std::string_view query);

// The query trimmed; absent when nothing is left (no filter applies).
std::optional<std::string> filter(std::string_view query);

// MARK: Search over folded texts

// Every session title and project name of the listing, folded; what is still
// listed is taken from `previous` instead of being folded again.
FoldedTexts foldedTexts(const SessionsByPath& sessions, FoldedTexts previous = {});

// `matches(text, query)` with the trimmed query folded once by the caller
// (`text::foldedForSearch`) and the text looked up in `folded`.
bool matchesFolded(const std::string& text, std::string_view foldedQuery, const FoldedTexts* folded);

} // namespace SidebarGroups

} // namespace zephra
