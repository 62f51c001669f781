#pragma once

#include "ZephraCodeKit/Tooling/Scheduler.h"
#include "ZephraModelKit/Support/Dates.h"

#include <memory>
#include <mutex>

namespace zephra::testing {

// A clock the test sets by hand; callable from any thread.
class ManualClock {
public:
    explicit ManualClock(Date start)
        : m_state(std::make_shared<State>(start))
    {
    }
    void set(Date now)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->now = now;
    }
    Clock clock() const
    {
        return [state = m_state] {
            std::lock_guard lock(state->mutex);
            return state->now;
        };
    }

private:
    struct State {
        explicit State(Date now)
            : now(now)
        {
        }
        std::mutex mutex;
        Date now;
    };
    std::shared_ptr<State> m_state;
};

inline Date utc(const char* iso) { return *parseISO8601(iso); }

} // namespace zephra::testing
