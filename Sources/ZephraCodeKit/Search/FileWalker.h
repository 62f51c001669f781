#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Lists the regular files below a folder, leaving out generated and
// dependency folders. Stateless; safe to call from any thread.
namespace FileWalker {

// ".git", "node_modules", ".build", ".swiftpm", "DerivedData", ".next", "dist",
// "build", "Pods", ".venv", "__pycache__"; compared exactly.
const std::set<std::string, std::less<>>& generatedDirectories();

using Exclusion = std::function<bool(std::string_view path)>;

// One listed file; the views are valid during the visit only.
struct Entry {
    std::string_view path;     // the root as given joined with `relative`
    std::string_view relative;
    std::string_view name;     // the last component
    int folder;                // an open descriptor of the file's folder (for *at calls), or -1
};

// Returns false to stop the walk.
using Visitor = std::function<bool(const Entry& entry)>;

// Depth first, a folder's entries right after the folder, in directory order.
// Entries named in `ignoring` are neither listed nor entered; an `excluded`
// path is not listed and, being a folder, not entered. Symbolic links are never
// listed or followed (the root itself may be one). Unreadable folders are
// passed over. Throws CancellationError once `token` fires: a walk of a huge
// tree stops within one folder (or 1024 entries) of the request.
void walk(const std::filesystem::path& root, const std::set<std::string, std::less<>>& ignoring,
    const Exclusion& excluded, const Visitor& visit, const std::stop_token& token = {});

// The listed files, at most `maxFiles` of them. An unreadable root gives none.
std::vector<std::filesystem::path> files(const std::filesystem::path& root,
    const std::set<std::string, std::less<>>& ignoring, std::optional<std::size_t> maxFiles = std::nullopt,
    const Exclusion& excluded = {});

// The generated folders minus every one named as a "/"-separated piece of the
// given texts, plus ".git" always.
std::set<std::string, std::less<>> skipped(const std::vector<std::string>& naming);

// The file's path relative to the root when it lies below it, else the whole path.
std::string display(const std::filesystem::path& file, const std::filesystem::path& root);

} // namespace FileWalker

} // namespace zephra
