/*
 * Expires window times older than 60 s, then refuses a key allowed within the window, or any call
 * once 10 are in the window.
 */
#include "VigilKit/Throttle.h"

#include <algorithm>

namespace zephra {

bool Throttle::allow(const std::optional<std::string>& key, Date now)
{
    // A time after now (the clock went back) counts as recent.
    auto isRecent = [&](Date time) { return now.secondsSince(time) < windowSeconds; };
    std::erase_if(m_window, [&](Date time) { return !isRecent(time); });
    if (key) {
        if (auto found = m_last.find(*key); found != m_last.end() && isRecent(found->second))
            return false;
        if (m_window.size() >= globalLimit)
            return false;
        // The per-key map is pruned only above 200 keys, so it stays bounded without a scan on
        // every call.
        if (m_last.size() > pruneAbove)
            std::erase_if(m_last, [&](const auto& entry) { return !isRecent(entry.second); });
        m_last[*key] = now;
    } else if (m_window.size() >= globalLimit) {
        return false;
    }
    m_window.push_back(now);
    return true;
}

} // namespace zephra
