/*
 * Holds the chat store, a pending conversation request and the id of the shown conversation,
 * emitting each change signal only when assignChanged reports a change. show resolves an id to a
 * conversation and parks it as requested; chat mode takes it with takeRequested and then reports
 * what it shows through opened, which updates openID and calls onOpen.
 */
#include "ZephraAppKit/App/ChatHolder.h"

#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraChat/ChatConversation.h"
#include "ZephraChat/ChatStore.h"

#include <utility>

namespace zephra {

ChatHolder::ChatHolder(QObject* parent)
    : QObject(parent)
{
}

ChatHolder::~ChatHolder() = default;

void ChatHolder::setStore(std::shared_ptr<ChatStore> store)
{
    if (assignChanged(m_store, std::move(store)))
        emit storeChanged();
}

void ChatHolder::setRequested(std::shared_ptr<ChatConversation> conversation)
{
    if (assignChanged(m_requested, std::move(conversation)))
        emit requestedChanged();
}

std::shared_ptr<ChatConversation> ChatHolder::takeRequested()
{
    // Cleared before the signal, so a slot reading requested() already sees none; nothing is
    // emitted when there was nothing to take.
    auto taken = std::exchange(m_requested, nullptr);
    if (taken)
        emit requestedChanged();
    return taken;
}

void ChatHolder::show(const std::string& id)
{
    if (!m_store)
        return;
    // A conversation already live in the store is preferred over opening its listed summary.
    if (auto live = m_store->conversation(id)) {
        setRequested(std::move(live));
        return;
    }
    // Linear scan; the first summary with a matching id is opened.
    for (const auto& summary : m_store->chats()) {
        if (summary.id == id) {
            setRequested(m_store->open(summary));
            return;
        }
    }
}

void ChatHolder::opened(const std::shared_ptr<ChatConversation>& conversation)
{
    std::optional<std::string> id;
    // A null conversation sets openID back to none.
    if (conversation)
        id = conversation->id();
    if (assignChanged(m_openID, std::move(id)))
        emit openIDChanged();
    // onOpen runs after openIDChanged, and runs again when the same conversation is reported
    // twice.
    if (conversation && onOpen)
        onOpen(conversation);
}

} // namespace zephra
