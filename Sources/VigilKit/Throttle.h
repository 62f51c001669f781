#pragma once

#include "ZephraModelKit/Support/Dates.h"

#include <deque>
#include <map>
#include <optional>
#include <string>

namespace zephra {

// Keeps a burst of problems from becoming a burst of reports: one report per
// key per 60 s and at most 10 of any kind per 60 s. Not thread-safe; its
// owner serialises the calls.
class Throttle {
public:
    static constexpr double windowSeconds = 60;
    static constexpr std::size_t globalLimit = 10;
    static constexpr std::size_t pruneAbove = 200;

    // True when the call may go on; an allowed call is recorded.
    bool allow(const std::optional<std::string>& key, Date now);

private:
    std::map<std::string, Date> m_last;
    std::deque<Date> m_window;
};

} // namespace zephra
