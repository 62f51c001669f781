#include "ZephraSync/SessionPublisher.h"

#include "ZephraSync/EventChain.h"
#include "ZephraSync/SyncAccount.h"

namespace zephra {

SessionPublisher::SessionPublisher(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api,
    std::string sessionID, SessionCursor cursor, RecordDirection direction)
    : m_account(std::move(account))
    , m_api(std::move(api))
    , m_sessionID(std::move(sessionID))
    , m_direction(direction)
    , m_cursor(std::move(cursor))
{
}

SessionCursor SessionPublisher::cursor() const
{
    std::lock_guard lock(m_lock);
    return m_cursor;
}

void SessionPublisher::publishEncoded(const std::vector<std::string>& events, const MetaEncoder& encodeMeta,
    std::stop_token stop)
{
    const auto key = m_account->currentKey();
    const auto identity = m_account->identity();
    const auto deviceID = m_account->deviceID();
    if (!key || !identity || !deviceID)
        throw SyncAccountError::notPaired();
    SessionCursor cursor = this->cursor();
    EventChain chain { cursor.lastSeq, cursor.head };
    std::vector<SyncEventRow> rows;
    for (const auto& payload : events) {
        const std::uint64_t seq = chain.lastSeq + 1;
        const RecordContext context(RecordKind::event, key->accountID(), m_sessionID, m_direction, seq, *key);
        std::string sealed = RecordSealer::seal(payload, *key, context, *identity, *deviceID);
        chain.append(seq, sealed);
        rows.push_back({ seq, key->version(), std::move(sealed) });
    }
    if (!rows.empty()) {
        m_api->addEvents(*deviceID, m_sessionID, rows, stop);
        // The events are stored: the cursor moves even if the meta fails next.
        std::lock_guard lock(m_lock);
        m_cursor.lastSeq = chain.lastSeq;
        m_cursor.head = chain.head;
    }
    const std::uint64_t metaSeq = cursor.metaSeq + 1;
    const RecordContext metaContext(RecordKind::sessionMeta, key->accountID(), m_sessionID, m_direction, metaSeq, *key);
    const std::string meta = RecordSealer::seal(encodeMeta(chain.lastSeq, chain.head), *key, metaContext, *identity, *deviceID);
    try {
        m_api->putSession(*deviceID, m_sessionID, meta, metaSeq, key->version(), stop);
    } catch (const SyncAPIError& error) {
        if (error.kind() != SyncAPIError::Kind::server || error.status() != 409)
            throw;
        const auto row = m_api->session(*deviceID, m_sessionID, stop);
        if (row && row->deviceID != *deviceID)
            throw SyncAccountError::integrity("sessão de outro aparelho");
        throw SyncAccountError::integrity("metadados da sessão em conflito");
    }
    std::lock_guard lock(m_lock);
    m_cursor.metaSeq = metaSeq;
    m_cursor.keyVersion = key->version();
}

} // namespace zephra
