#pragma once

#include "ZephraModelKit/Message.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace zephra {

// A conversation handed out without copying it: copies of a list share one
// vector of messages that no holder changes. A session's history is tens of
// megabytes, so a turn's result shares the session's own messages; the
// session copies them only if it must change them while a result still
// holds them.
class MessageList {
public:
    using value_type = Message;
    using const_iterator = std::vector<Message>::const_iterator;
    using iterator = const_iterator;
    using const_reverse_iterator = std::vector<Message>::const_reverse_iterator;

    MessageList() = default;
    // A list of its own.
    MessageList(std::vector<Message> messages)
        : m_messages(std::make_shared<const std::vector<Message>>(std::move(messages)))
    {
    }
    explicit MessageList(std::shared_ptr<const std::vector<Message>> shared)
        : m_messages(std::move(shared))
    {
    }

    const std::vector<Message>& vector() const { return m_messages ? *m_messages : none(); }
    operator const std::vector<Message>&() const { return vector(); }

    std::size_t size() const { return vector().size(); }
    bool empty() const { return vector().empty(); }
    const Message& operator[](std::size_t index) const { return vector()[index]; }
    const Message& at(std::size_t index) const { return vector().at(index); }
    const Message& front() const { return vector().front(); }
    const Message& back() const { return vector().back(); }
    const_iterator begin() const { return vector().begin(); }
    const_iterator end() const { return vector().end(); }
    const_reverse_iterator rbegin() const { return vector().rbegin(); }
    const_reverse_iterator rend() const { return vector().rend(); }

    friend bool operator==(const MessageList& list, const MessageList& other) { return list.vector() == other.vector(); }
    friend bool operator==(const MessageList& list, const std::vector<Message>& other) { return list.vector() == other; }

private:
    static const std::vector<Message>& none()
    {
        static const std::vector<Message> nothing;
        return nothing;
    }

    std::shared_ptr<const std::vector<Message>> m_messages;
};

} // namespace zephra
