#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Project files ranked against what the user typed after an "@". Stateless;
// safe to call from any thread. Never throws.
namespace FileSuggestions {

// The build and dependency folders the walk skips.
const std::set<std::string, std::less<>>& ignoredDirectories();
inline constexpr std::size_t maxFiles = 20000;

// Relative paths, best first: an exact file name, then a name prefix, a name
// substring, a path substring and a subsequence of the path; shorter paths
// first within a score. A blank query lists the shallowest files first.
// Paths holding white space are never offered (they need the quoted form).
std::vector<std::string> suggest(const std::filesystem::path& root, std::string_view query, std::size_t limit);

// Whether the query's characters appear in the text in order.
bool isSubsequence(std::string_view query, std::string_view text);

// Unicode scalar order, canonically equivalent texts equal.
bool stringLess(std::string_view a, std::string_view b);

} // namespace FileSuggestions

} // namespace zephra
