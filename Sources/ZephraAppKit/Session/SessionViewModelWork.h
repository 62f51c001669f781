#pragma once

// The pieces the session view model's source files share; not for its users.

#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraQtSupport/QueuedCall.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <vector>

namespace zephra {

// The turn's events on their way from the engine's thread to the GUI thread.
struct SessionViewModel::Bridge {
    std::mutex mutex;
    std::vector<AgentEvent> events;
    bool posted = false; // a call to apply them is on its way
};

// One running turn. The worker fills the outcome before it posts the end.
struct SessionViewModel::Turn {
    std::stop_source stop;
    std::optional<AgentResult> result;
    std::exception_ptr error;
    std::vector<TodoItem> todos;
    std::vector<BackgroundJobs::Info> jobs;
};

template<typename Work, typename Then>
void SessionViewModel::offThread(Work work, Then then)
{
    m_scope->spawn([this, work = std::move(work), then = std::move(then)](std::stop_token token) mutable {
        using Result = std::invoke_result_t<Work&, std::stop_token>;
        if constexpr (std::is_void_v<Result>) {
            try {
                work(token);
            } catch (const std::exception&) {
                return;
            }
            postQueued(this, std::move(then));
        } else {
            std::optional<Result> result;
            try {
                result = work(token);
            } catch (const std::exception&) {
                return;
            }
            postQueued(this, [then = std::move(then), result = std::move(*result)]() mutable { then(std::move(result)); });
        }
    });
}

// The user-facing text of a failure: a provider's description, else what the
// error says of itself.
std::string describeFailure(const std::exception_ptr& error);

} // namespace zephra
