#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zephra {

// The running user's home: $HOME when set and not empty, else the password
// database's entry; nullopt when neither names one.
std::optional<std::filesystem::path> currentUserHome();

// The home of the user called `name` in the password database.
std::optional<std::filesystem::path> homeOfUser(std::string_view name);

} // namespace zephra
