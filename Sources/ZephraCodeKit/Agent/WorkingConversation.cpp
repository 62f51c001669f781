#include "ZephraCodeKit/Agent/WorkingConversation.h"

#include "ZephraCodeKit/Agent/ContextCompactor.h"

namespace zephra {

void WorkingConversation::append(Message message)
{
    std::int64_t weight = ContextCompactor::characterWeight(message);
    m_messages.push_back(std::move(message));
    m_weights.push_back(weight);
    m_totalWeight += weight;
}

void WorkingConversation::appendBlockToLast(ContentBlock block)
{
    m_messages.back().content.push_back(std::move(block));
    std::int64_t weight = ContextCompactor::characterWeight(m_messages.back());
    m_totalWeight += weight - m_weights.back();
    m_weights.back() = weight;
}

void WorkingConversation::replaceAll(std::vector<Message> messages)
{
    m_messages = std::move(messages);
    m_weights.clear();
    m_weights.reserve(m_messages.size());
    m_totalWeight = 0;
    for (const auto& message : m_messages) {
        m_weights.push_back(ContextCompactor::characterWeight(message));
        m_totalWeight += m_weights.back();
    }
}

void WorkingConversation::truncate(std::size_t count)
{
    while (m_messages.size() > count) {
        m_totalWeight -= m_weights.back();
        m_weights.pop_back();
        m_messages.pop_back();
    }
}

std::int64_t WorkingConversation::estimatedTokens() const
{
    return ContextCompactor::tokensFromWeight(m_totalWeight);
}

std::vector<Message> WorkingConversation::lend()
{
    return std::move(m_messages);
}

void WorkingConversation::restore(std::vector<Message> messages)
{
    m_messages = std::move(messages);
}

std::vector<Message> WorkingConversation::take() &&
{
    return std::move(m_messages);
}

} // namespace zephra
