#pragma once

#include "ZephraCodeKit/Tooling/ReadState.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zephra {

// Which files the session has read, and how. Shared by every tool call of a
// session; the edit and write tools consult it before changing a file.
class ReadTracker {
public:
    // A later partial read never downgrades a full one.
    void record(std::string_view path, ReadState state);
    std::optional<ReadState> state(std::string_view path) const;
    // The normalised paths recorded so far, in no particular order.
    std::vector<std::string> paths() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, ReadState> m_states;
};

} // namespace zephra
