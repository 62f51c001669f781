#pragma once

#include "ZephraCodeKit/Agent/MessageList.h"
#include "ZephraModelKit/Message.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zephra {

// The conversation a run works on, with the size estimate of every message
// kept beside it: each round adds a few messages, so the estimate of the whole
// conversation is kept up to date without walking it again.
//
// A session lends its history to each turn rather than copying it. While lent
// (`lend`), every change takes the lender's mutex, so another thread holding
// that mutex may read `settled()`: the conversation as it was when the loan
// began. A loan also keeps a mark, moved by `mark` (the session marks what it
// has saved); `rollback` returns to it. What a change would destroy of either
// (the conversation a compaction replaces, a marked message changed in place)
// is kept aside until neither needs it. The run's thread reads the
// conversation without the mutex: only it changes it.
//
// Copies and `share()` share the messages; the first change after copies were
// made copies them (the list a result holds never changes under it).
class WorkingConversation {
public:
    WorkingConversation() = default;
    explicit WorkingConversation(std::vector<Message> messages) { replaceAll(std::move(messages)); }
    // A copy shares the messages, not a loan or its mark.
    WorkingConversation(const WorkingConversation& other);
    WorkingConversation& operator=(const WorkingConversation& other);
    WorkingConversation(WorkingConversation&& other) noexcept;
    WorkingConversation& operator=(WorkingConversation&& other) noexcept;
    ~WorkingConversation() = default;

    const std::vector<Message>& messages() const;
    std::size_t size() const { return messages().size(); }
    bool empty() const { return messages().empty(); }
    const Message& back() const { return messages().back(); }

    void append(Message message);
    void appendBlockToLast(ContentBlock block);
    void replaceAll(std::vector<Message> messages);
    // Keeps the first `count` messages.
    void truncate(std::size_t count);

    // The token estimate of the whole conversation, as ContextCompactor makes it.
    std::int64_t estimatedTokens() const;

    // Moves the messages into `request` (a model request's) for the length of
    // a call; `restore` must take them back before any other change. Readers
    // of `settled()` read them there meanwhile.
    void lendTo(std::vector<Message>& request);
    void restore();

    // The messages as they stand, shared without a copy.
    MessageList share() const;
    std::vector<Message> take() &&;

    // Starts a loan: changes take `guard` from now on, and the conversation
    // as it stands is marked. Call without holding `guard`.
    void lend(std::mutex& guard);
    // Ends the loan, keeping the conversation as it stands.
    void endLoan();
    // The conversation as it stands becomes the one `rollback` returns to.
    void mark();
    // Ends the loan, back to the conversation as it was at the last mark.
    void rollback();
    // During a loan, with its mutex held: the conversation as it was when the
    // loan began, and its estimate. Otherwise the whole conversation.
    std::vector<Message> settled() const;
    std::int64_t settledTokens() const;

private:
    struct Marked {
        std::vector<Message> messages;
        std::vector<std::int64_t> weights;
        std::int64_t totalWeight = 0;
    };
    struct Original {
        std::size_t index = 0;
        Message message;
        std::int64_t weight = 0;
    };

    std::unique_lock<std::mutex> changing();
    // The messages, owned by this conversation alone, ready to change.
    std::vector<Message>& own();
    const std::vector<Message>& live() const;
    // Before a change that loses the marked conversation (and with it the
    // one before the loan), keeps them aside.
    void keepAside();
    // Ends the loan; what was kept aside is handed to the caller to free
    // after the lock.
    std::shared_ptr<const Marked> finishLoan();

    std::shared_ptr<std::vector<Message>> m_messages;
    std::vector<std::int64_t> m_weights;
    std::int64_t m_totalWeight = 0;

    // The loan.
    std::mutex* m_guard = nullptr;
    std::vector<Message>* m_lentTo = nullptr;
    // What readers see: the first `m_loanSize` messages, of `m_beforeLoan`
    // once a change replaced them.
    std::size_t m_loanSize = 0;
    std::int64_t m_loanWeight = 0;
    std::shared_ptr<const Marked> m_beforeLoan;
    // What a rollback returns to: the first `m_markSize` messages, with
    // `m_original` put back, or `m_replaced` once a change replaced them.
    std::size_t m_markSize = 0;
    std::int64_t m_markWeight = 0;
    std::optional<Original> m_original;
    std::shared_ptr<Marked> m_replaced;
};

} // namespace zephra
