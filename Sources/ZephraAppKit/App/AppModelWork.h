#pragma once

// The app model's one way off the GUI thread; included by its .cpp files only.

#include "ZephraAppKit/App/AppModel.h"
#include "ZephraQtSupport/QueuedCall.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace zephra {

// Runs `step(i, next)` for i = 0 … count − 1, each once the one before has
// called `next`, then `done`.
inline void inTurn(std::size_t count, std::function<void(std::size_t, AppModel::Done)> step, AppModel::Done done)
{
    struct Walk {
        std::size_t count;
        std::function<void(std::size_t, AppModel::Done)> step;
        AppModel::Done done;
    };
    auto walk = std::make_shared<Walk>(Walk { count, std::move(step), std::move(done) });
    auto advance = std::make_shared<std::function<void(std::size_t)>>();
    // The chain holds the walk; `advance` is reached through a weak pointer
    // so the chain does not keep itself alive.
    std::weak_ptr<std::function<void(std::size_t)>> weakAdvance = advance;
    *advance = [walk, weakAdvance](std::size_t index) {
        if (index == walk->count) {
            if (walk->done)
                walk->done();
            return;
        }
        auto self = weakAdvance.lock();
        walk->step(index, [self, index] {
            if (self)
                (*self)(index + 1);
        });
    };
    (*advance)(0);
}

template<typename Work, typename Then>
void AppModel::offThread(Work work, Then then)
{
    m_scope->spawn([this, work = std::move(work), then = std::move(then)](std::stop_token token) mutable {
        auto result = work(token);
        // The model's end joins this body before the object goes, so `this`
        // is alive here; the posted call is dropped if the model is gone.
        postQueued(this, [then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
    });
}

} // namespace zephra
