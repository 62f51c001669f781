/*
 * Model provider double for the chat tests. Each stream call records the request under a lock and
 * takes the next scripted reply, or an empty one once the script runs out. It then pushes all of
 * that reply's events into a fresh channel and finishes or fails it before returning. The caller
 * therefore reads an already complete stream. requests() hands back a copy of what was sent.
 */
#pragma once

#include "ZephraModelKit/ModelProvider.h"

#include <exception>
#include <mutex>
#include <vector>

namespace zephra::chattest {

// A provider that answers each request with the next scripted reply: its
// events, then either the end or a failure.
class ScriptedProvider final : public ModelProvider {
public:
    struct Reply {
        std::vector<ModelEvent> events;
        std::exception_ptr failure;
    };
    explicit ScriptedProvider(std::vector<Reply> replies)
        : m_replies(std::move(replies))
    {
    }

    ModelEventStream stream(const ModelRequest& request) const override
    {
        std::lock_guard lock(m_lock);
        m_requests.push_back(request);
        // Past the end of the script, a default Reply has no events and no failure, so the stream
        // just finishes.
        Reply reply = m_next < m_replies.size() ? m_replies[m_next] : Reply {};
        ++m_next;
        auto [sender, channel] = ModelEventStream::make();
        for (auto& event : reply.events)
            sender.send(std::move(event));
        if (reply.failure)
            sender.fail(reply.failure);
        else
            sender.finish();
        return std::move(channel);
    }

    std::vector<ModelRequest> requests() const
    {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

private:
    std::vector<Reply> m_replies;
    // The members are mutable because stream() is const in the ModelProvider interface but still
    // has to advance the script and log requests.
    mutable std::mutex m_lock;
    mutable std::size_t m_next = 0;
    mutable std::vector<ModelRequest> m_requests;
};

} // namespace zephra::chattest
