#pragma once

#include "ZephraModelKit/ModelProvider.h"

#include <mutex>
#include <optional>
#include <string>

namespace zephra {

// The model and reasoning effort of a session. The host changes them from its
// pickers while the engine reads them; each access takes the lock once.
class ModelSelection {
public:
    explicit ModelSelection(std::string name)
        : m_current(std::move(name))
    {
    }

    std::string name() const
    {
        std::lock_guard lock(m_mutex);
        return m_current;
    }
    void setName(std::string name)
    {
        std::lock_guard lock(m_mutex);
        m_current = std::move(name);
    }
    std::optional<ReasoningEffort> effort() const
    {
        std::lock_guard lock(m_mutex);
        return m_level;
    }
    void setEffort(std::optional<ReasoningEffort> effort)
    {
        std::lock_guard lock(m_mutex);
        m_level = effort;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_current;
    std::optional<ReasoningEffort> m_level;
};

} // namespace zephra
