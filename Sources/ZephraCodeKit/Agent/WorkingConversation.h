#pragma once

#include "ZephraModelKit/Message.h"

#include <cstdint>
#include <vector>

namespace zephra {

// The conversation a run works on, with the size estimate of every message
// kept beside it: each round adds a few messages, so the estimate of the whole
// conversation is kept up to date without walking it again.
class WorkingConversation {
public:
    WorkingConversation() = default;
    explicit WorkingConversation(std::vector<Message> messages) { replaceAll(std::move(messages)); }

    const std::vector<Message>& messages() const { return m_messages; }
    std::size_t size() const { return m_messages.size(); }
    bool empty() const { return m_messages.empty(); }
    const Message& back() const { return m_messages.back(); }

    void append(Message message);
    void appendBlockToLast(ContentBlock block);
    void replaceAll(std::vector<Message> messages);
    // Keeps the first `count` messages.
    void truncate(std::size_t count);

    // The token estimate of the whole conversation, as ContextCompactor makes it.
    std::int64_t estimatedTokens() const;

    // Lends the messages out (to a request) without copying them; `restore`
    // must give them back before any other use.
    std::vector<Message> lend();
    void restore(std::vector<Message> messages);
    std::vector<Message> take() &&;

private:
    std::vector<Message> m_messages;
    std::vector<std::int64_t> m_weights;
    std::int64_t m_totalWeight = 0;
};

} // namespace zephra
