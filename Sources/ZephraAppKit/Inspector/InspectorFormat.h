#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Short texts of the inspector's cards. Pure; any thread.
namespace InspectorFormat {

// Whole percentages in the input's order that add up to exactly 100 for a
// positive total (largest remainder; values below 1 count as 0).
std::vector<std::int64_t> percentages(const std::vector<std::int64_t>& values);
// "<1%" for a share that has tokens but rounds to 0.
std::string percentLabel(std::int64_t percent, std::int64_t tokens);
std::string plural(std::int64_t count, std::string_view singular, std::string_view pluralForm);
// The path with the home folder written as "~".
std::string displayPath(const std::filesystem::path& path, const std::filesystem::path& home);

} // namespace InspectorFormat

} // namespace zephra
