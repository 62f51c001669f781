#include "ZephraCodeKit/Tooling/ReadTracker.h"

#include "ZephraModelKit/Support/HostPath.h"

#include <filesystem>

namespace zephra {

namespace {

// A relative path is taken against the process's directory, as a file URL
// made from it would be.
std::string key(std::string_view path)
{
    if (path.starts_with("/"))
        return HostPath::normalized(path);
    std::error_code error;
    std::string base = std::filesystem::current_path(error).string();
    return HostPath::normalized(base + "/" + std::string(path));
}

} // namespace

void ReadTracker::record(std::string_view path, ReadState state)
{
    std::string k = key(path);
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_states.try_emplace(std::move(k), state);
    if (!inserted && !(it->second == ReadState::full && state == ReadState::partial))
        it->second = state;
}

std::optional<ReadState> ReadTracker::state(std::string_view path) const
{
    std::string k = key(path);
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(k);
    if (it == m_states.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> ReadTracker::paths() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    result.reserve(m_states.size());
    for (const auto& [path, state] : m_states)
        result.push_back(path);
    return result;
}

} // namespace zephra
