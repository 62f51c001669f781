#pragma once

#include "ZephraModelKit/ModelProvider.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zephra::testing {

// A provider that answers each call with the next scripted reply: its events
// in order, then a normal end or the given error. Records every request.
class ScriptedReplyProvider : public ModelProvider {
public:
    struct Reply {
        std::vector<ModelEvent> events;
        std::exception_ptr error; // null: a normal end
    };

    explicit ScriptedReplyProvider(std::vector<Reply> replies)
        : m_state(std::make_shared<State>())
    {
        m_state->replies = std::move(replies);
    }

    ModelEventStream stream(const ModelRequest& request) const override
    {
        auto [sender, stream] = ModelEventStream::make();
        std::lock_guard lock(m_state->mutex);
        m_state->requests.push_back(request);
        std::size_t index = m_state->next++;
        if (index >= m_state->replies.size()) {
            sender.fail(std::make_exception_ptr(std::runtime_error("no scripted reply left")));
            return std::move(stream);
        }
        auto& reply = m_state->replies[index];
        for (auto& event : reply.events)
            sender.send(event);
        if (reply.error)
            sender.fail(reply.error);
        else
            sender.finish();
        return std::move(stream);
    }

    std::vector<ModelRequest> requests() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->requests;
    }
    std::size_t callCount() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->next;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<Reply> replies;
        std::vector<ModelRequest> requests;
        std::size_t next = 0;
    };
    std::shared_ptr<State> m_state;
};

// Drains a stream into a list; the error, if any, is returned beside it.
struct DrainedStream {
    std::vector<ModelEvent> events;
    std::exception_ptr error;
};

inline DrainedStream drain(ModelEventStream stream)
{
    DrainedStream result;
    try {
        while (auto event = stream.next())
            result.events.push_back(std::move(*event));
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

} // namespace zephra::testing
