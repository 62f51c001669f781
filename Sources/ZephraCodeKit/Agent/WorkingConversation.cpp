#include "ZephraCodeKit/Agent/WorkingConversation.h"

#include "ZephraCodeKit/Agent/ContextCompactor.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace zephra {

namespace {

const std::vector<Message>& noMessages()
{
    static const std::vector<Message> none;
    return none;
}

} // namespace

WorkingConversation::WorkingConversation(const WorkingConversation& other)
    : m_messages(other.m_lentTo ? std::make_shared<std::vector<Message>>(*other.m_lentTo) : other.m_messages)
    , m_weights(other.m_weights)
    , m_totalWeight(other.m_totalWeight)
{
}

WorkingConversation& WorkingConversation::operator=(const WorkingConversation& other)
{
    if (this != &other)
        *this = WorkingConversation(other);
    return *this;
}

WorkingConversation::WorkingConversation(WorkingConversation&& other) noexcept
    : m_messages(std::move(other.m_messages))
    , m_weights(std::move(other.m_weights))
    , m_totalWeight(std::exchange(other.m_totalWeight, 0))
{
}

WorkingConversation& WorkingConversation::operator=(WorkingConversation&& other) noexcept
{
    m_messages = std::move(other.m_messages);
    m_weights = std::move(other.m_weights);
    m_totalWeight = std::exchange(other.m_totalWeight, 0);
    return *this;
}

const std::vector<Message>& WorkingConversation::messages() const
{
    return live();
}

const std::vector<Message>& WorkingConversation::live() const
{
    if (m_lentTo)
        return *m_lentTo;
    return m_messages ? *m_messages : noMessages();
}

std::unique_lock<std::mutex> WorkingConversation::changing()
{
    return m_guard ? std::unique_lock(*m_guard) : std::unique_lock<std::mutex>();
}

std::vector<Message>& WorkingConversation::own()
{
    if (!m_messages)
        m_messages = std::make_shared<std::vector<Message>>();
    else if (m_messages.use_count() > 1)
        m_messages = std::make_shared<std::vector<Message>>(*m_messages);
    else // the last other holder's reads happen before this change
        std::atomic_thread_fence(std::memory_order_acquire);
    return *m_messages;
}

void WorkingConversation::append(Message message)
{
    std::int64_t weight = ContextCompactor::characterWeight(message);
    auto lock = changing();
    own().push_back(std::move(message));
    m_weights.push_back(weight);
    m_totalWeight += weight;
}

void WorkingConversation::appendBlockToLast(ContentBlock block)
{
    auto lock = changing();
    auto& messages = own();
    std::size_t last = messages.size() - 1;
    // The prompt follows the history, so the message changed is never one
    // readers see; a marked one is kept for a rollback.
    if (m_guard && !m_replaced && !m_original && last < m_markSize)
        m_original = Original { last, messages[last], m_weights[last] };
    messages.back().content.push_back(std::move(block));
    std::int64_t weight = ContextCompactor::characterWeight(messages.back());
    m_totalWeight += weight - m_weights.back();
    m_weights.back() = weight;
}

void WorkingConversation::replaceAll(std::vector<Message> messages)
{
    std::vector<std::int64_t> weights;
    weights.reserve(messages.size());
    std::int64_t total = 0;
    for (const auto& message : messages) {
        weights.push_back(ContextCompactor::characterWeight(message));
        total += weights.back();
    }
    auto lock = changing();
    if (m_guard)
        keepAside();
    m_messages = std::make_shared<std::vector<Message>>(std::move(messages));
    m_weights = std::move(weights);
    m_totalWeight = total;
}

void WorkingConversation::truncate(std::size_t count)
{
    if (count >= size())
        return;
    if (m_guard && (count < m_markSize || count < m_loanSize)) {
        // Loses what a loan keeps: done as a replacement, which keeps it aside.
        const auto& messages = live();
        replaceAll(std::vector<Message>(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(count)));
        return;
    }
    auto lock = changing();
    auto& messages = own();
    while (messages.size() > count) {
        m_totalWeight -= m_weights.back();
        m_weights.pop_back();
        messages.pop_back();
    }
}

std::int64_t WorkingConversation::estimatedTokens() const
{
    return ContextCompactor::tokensFromWeight(m_totalWeight);
}

void WorkingConversation::lendTo(std::vector<Message>& request)
{
    auto lock = changing();
    request = std::move(own());
    m_lentTo = &request;
}

void WorkingConversation::restore()
{
    auto lock = changing();
    if (!m_lentTo)
        return;
    *m_messages = std::move(*m_lentTo);
    m_lentTo = nullptr;
}

MessageList WorkingConversation::share() const
{
    if (!m_messages)
        return {};
    return MessageList(std::shared_ptr<const std::vector<Message>>(m_messages));
}

std::vector<Message> WorkingConversation::take() &&
{
    if (!m_messages)
        return {};
    auto messages = m_messages.use_count() > 1 ? *m_messages : std::move(*m_messages);
    m_messages.reset();
    m_weights.clear();
    m_totalWeight = 0;
    return messages;
}

void WorkingConversation::lend(std::mutex& guard)
{
    std::lock_guard lock(guard);
    // A result of the last turn may still share the messages: copy them now,
    // before the run changes them.
    own();
    m_guard = &guard;
    m_loanSize = m_markSize = live().size();
    m_loanWeight = m_markWeight = m_totalWeight;
}

void WorkingConversation::endLoan()
{
    std::shared_ptr<const Marked> dropped;
    auto lock = changing();
    dropped = finishLoan();
}

void WorkingConversation::mark()
{
    // A history a compaction replaced can be large: it is freed after the
    // lock is let go (or at the loan's end, while readers still see it).
    std::shared_ptr<Marked> dropped;
    auto lock = changing();
    dropped = std::move(m_replaced);
    m_original.reset();
    m_markSize = live().size();
    m_markWeight = m_totalWeight;
}

void WorkingConversation::rollback()
{
    if (!m_guard)
        return;
    std::shared_ptr<const Marked> dropped;
    auto lock = changing();
    if (m_lentTo) {
        *m_messages = std::move(*m_lentTo);
        m_lentTo = nullptr;
    }
    if (m_replaced) {
        // Readers may share it; they stop reading it as the loan ends here.
        m_messages = std::make_shared<std::vector<Message>>(std::move(m_replaced->messages));
        m_weights = std::move(m_replaced->weights);
    } else {
        auto& messages = own();
        if (messages.size() > m_markSize) {
            messages.erase(messages.begin() + static_cast<std::ptrdiff_t>(m_markSize), messages.end());
            m_weights.resize(m_markSize);
        }
        if (m_original) {
            messages[m_original->index] = std::move(m_original->message);
            m_weights[m_original->index] = m_original->weight;
        }
    }
    m_totalWeight = m_markWeight;
    dropped = finishLoan();
}

std::vector<Message> WorkingConversation::settled() const
{
    if (!m_guard)
        return live();
    const auto& messages = m_beforeLoan ? m_beforeLoan->messages : live();
    auto end = messages.begin() + static_cast<std::ptrdiff_t>(std::min(m_loanSize, messages.size()));
    return std::vector<Message>(messages.begin(), end);
}

std::int64_t WorkingConversation::settledTokens() const
{
    return ContextCompactor::tokensFromWeight(m_guard ? m_loanWeight : m_totalWeight);
}

void WorkingConversation::keepAside()
{
    if (m_replaced)
        return;
    auto& messages = own();
    auto marked = std::make_shared<Marked>(Marked { std::move(messages), std::move(m_weights), m_markWeight });
    if (marked->messages.size() > m_markSize) {
        marked->messages.erase(marked->messages.begin() + static_cast<std::ptrdiff_t>(m_markSize), marked->messages.end());
        marked->weights.resize(m_markSize);
    }
    if (m_original) {
        marked->messages[m_original->index] = std::move(m_original->message);
        marked->weights[m_original->index] = m_original->weight;
        m_original.reset();
    }
    // The first replacement of a loan: nothing else has changed the messages
    // before the mark, which only moves forward until then, so the marked
    // conversation begins with what readers see.
    if (!m_beforeLoan)
        m_beforeLoan = marked;
    m_replaced = std::move(marked);
}

std::shared_ptr<const WorkingConversation::Marked> WorkingConversation::finishLoan()
{
    std::shared_ptr<const Marked> kept = std::move(m_beforeLoan);
    m_beforeLoan.reset();
    m_replaced.reset();
    m_original.reset();
    m_guard = nullptr;
    return kept;
}

} // namespace zephra
