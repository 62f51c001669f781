#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zephra {

// The tools the user switched off for a session, shared by the host and the
// running loops; a change applies from the next read on.
class ToolFilter {
public:
    bool isDisabled(std::string_view name) const
    {
        std::lock_guard lock(m_mutex);
        return m_disabled.find(name) != m_disabled.end();
    }

    // Replaces the whole set; an empty range enables every tool.
    template<typename Names>
    void setDisabled(const Names& names)
    {
        std::set<std::string, std::less<>> next(std::begin(names), std::end(names));
        std::lock_guard lock(m_mutex);
        m_disabled = std::move(next);
    }

    std::set<std::string, std::less<>> disabled() const
    {
        std::lock_guard lock(m_mutex);
        return m_disabled;
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::string, std::less<>> m_disabled;
};

} // namespace zephra
