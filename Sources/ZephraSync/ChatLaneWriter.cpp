/*
 * Publishes this device's entries, renames and deletions for one chat through a SessionPublisher
 * that lane() builds on first use and keeps until a publication fails. Each public operation holds
 * m_lock while calling lane() and then publishing or publishMetaOnly, which store the publisher's
 * cursor in the marks after every attempt so a later lane() can spot a service that went back.
 * m_published lets append send each entry id once.
 */
#include "ZephraSync/ChatLaneWriter.h"

#include "ZephraSync/ChainReader.h"
#include "ZephraSync/ChatLibrary.h"
#include "ZephraSync/SyncAccount.h"

namespace zephra {

ChatLaneWriter::ChatLaneWriter(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api, std::string chatID,
    std::shared_ptr<ChatLaneMarks> marks, Clock clock)
    : m_account(std::move(account))
    , m_api(std::move(api))
    , m_chatID(std::move(chatID))
    , m_marks(std::move(marks))
    , m_clock(std::move(clock))
{
}

ChatLaneMeta ChatLaneWriter::meta(Date now, std::optional<Date> deletedAt) const
{
    return ChatLaneMeta { m_chatID, m_title, now, deletedAt, 0, std::string(32, '\0') };
}

std::shared_ptr<SessionPublisher> ChatLaneWriter::lane(std::stop_token stop)
{
    if (m_publisher)
        return m_publisher;
    const auto deviceID = m_account->deviceID();
    if (!deviceID)
        throw SyncAccountError::notPaired();
    const std::string name = ChatLaneFormat::laneName(m_chatID, *deviceID);
    const auto written = m_marks ? m_marks->written(name) : std::nullopt;
    const auto row = m_api->session(*deviceID, name, stop);
    if (!row) {
        m_publisher = std::make_shared<SessionPublisher>(m_account, m_api, name, SessionCursor {}, RecordDirection::chat);
        return m_publisher;
    }
    const ChainReader reader(m_account, m_api, RecordDirection::chat);
    const auto chain = reader.read<ChatLaneMeta>(name, ReaderCursor {}, 0,
        [&](const RosterDevice& device) { return device.id == *deviceID; }, stop);
    const EventChain& end = chain.cursor.chain;
    // The signed meta claims a chain position; if it is past the end that was read, or at the same
    // sequence with another head, events were withheld.
    if (chain.meta.lastSeq > end.lastSeq || (chain.meta.lastSeq == end.lastSeq && chain.meta.head != end.head))
        throw SyncAccountError::integrity("o servidor escondeu o fim da faixa da conversa");
    // Checked against this device's own last cursor: a lower meta sequence, or a chain end behind
    // or beside what was written, means an older copy of the lane.
    if (written
        && (row->metaSeq < written->metaSeq || written->lastSeq > end.lastSeq
            || (written->lastSeq == end.lastSeq && written->head != end.head)))
        throw SyncAccountError::integrity("o servidor devolveu uma versão antiga da faixa da conversa");
    // append and rename set m_title before calling lane(), so the chain's title is adopted only
    // when none is set, as for remove.
    if (m_title.empty())
        m_title = chain.meta.title;
    // A lane that cannot be joined is still reused; entries it holds are just not marked
    // published.
    try {
        for (const auto& entry : ChatLibrary::join(chain.payloads).entries)
            m_published.insert(entry.id);
    } catch (const SyncAccountError&) {
    }
    const SessionCursor cursor { end.lastSeq, end.head, row->metaSeq, row->keyVersion, std::nullopt };
    m_publisher = std::make_shared<SessionPublisher>(m_account, m_api, name, cursor, RecordDirection::chat);
    return m_publisher;
}

void ChatLaneWriter::publishing(const std::shared_ptr<SessionPublisher>& publisher, const std::vector<std::string>& events,
    const std::vector<std::string>& ids, std::stop_token stop)
{
    try {
        publisher->publish(events, meta(m_clock(), std::nullopt), stop);
    } catch (...) {
        // The mark is stored even on failure, from whatever cursor the publisher holds, and
        // m_publisher is dropped so the next operation reopens and rechecks the lane.
        if (m_marks)
            m_marks->setWritten(publisher->cursor(), publisher->sessionID());
        m_publisher.reset();
        throw;
    }
    if (m_marks)
        m_marks->setWritten(publisher->cursor(), publisher->sessionID());
    m_published.insert(ids.begin(), ids.end());
}

void ChatLaneWriter::append(const std::vector<ChatEntry>& entries, const std::string& title, std::stop_token stop)
{
    std::lock_guard lock(m_lock);
    m_title = title;
    const auto publisher = lane(stop);
    std::vector<std::string> batch;
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        if (m_published.count(entry.id))
            continue;
        const auto events = ChatLaneFormat::events(entry);
        // Each entry's events stay in one batch: entries of 8, 8 and 8 events go out as 16, then
        // 8, and one entry of more than 20 events is sent alone.
        if (!batch.empty() && batch.size() + events.size() > maxEventsPerPublication) {
            publishing(publisher, batch, ids, stop);
            batch.clear();
            ids.clear();
        }
        batch.insert(batch.end(), events.begin(), events.end());
        ids.push_back(entry.id);
    }
    // Runs even with an empty batch, so a call whose entries were all published still sends a
    // fresh meta with the new title.
    publishing(publisher, batch, ids, stop);
}

void ChatLaneWriter::publishMetaOnly(std::optional<Date> deletedAt, std::stop_token stop)
{
    // For a deletion updatedAt equals deletedAt, which ChatLibrary::chats treats as hiding the
    // chat unless another lane has a later update.
    const Date now = deletedAt.value_or(m_clock());
    const auto publisher = lane(stop);
    try {
        publisher->publish(std::vector<std::string> {}, meta(now, deletedAt), stop);
    } catch (...) {
        if (m_marks)
            m_marks->setWritten(publisher->cursor(), publisher->sessionID());
        throw;
    }
    if (m_marks)
        m_marks->setWritten(publisher->cursor(), publisher->sessionID());
}

void ChatLaneWriter::rename(const std::string& title, std::stop_token stop)
{
    std::lock_guard lock(m_lock);
    m_title = title;
    publishMetaOnly(std::nullopt, stop);
}

void ChatLaneWriter::remove(std::stop_token stop)
{
    std::lock_guard lock(m_lock);
    publishMetaOnly(m_clock(), stop);
}

} // namespace zephra
