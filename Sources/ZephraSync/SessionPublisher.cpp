/*
 * Writes one device's session chain. Events are sealed and signed with the account's current key
 * and appended after the cursor's sequence; then the session meta is re-sealed to name the new
 * last sequence and head. publishCore fixes the order: ensure meta 1 exists, build and upload
 * events, commit the new chain end, then replace the meta at the next meta number. A 409 from the
 * service triggers recovery: catchUp reads the events beyond the cursor, accepting only ones
 * signed by this device, and build re-runs the encoding steps from the new position. The cursor is
 * the only shared state and is read and written under m_lock.
 */
#include "ZephraSync/SessionPublisher.h"

#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncCryptoError.h"

#include <limits>

namespace zephra {

namespace {

// Only a server-kind SyncAPIError with status 409 counts as a conflict; callers rethrow every
// other error.
bool isConflict(const std::exception& error)
{
    const auto* api = dynamic_cast<const SyncAPIError*>(&error);
    return api && api->kind() == SyncAPIError::Kind::server && api->status() == 409;
}

// The largest number has no successor: a chain or meta number there cannot go on.
std::uint64_t successor(std::uint64_t value, const char* detail)
{
    if (value == std::numeric_limits<std::uint64_t>::max())
        throw SyncAccountError::integrity(detail);
    return value + 1;
}

} // namespace

// Key, identity and device id taken from the account once per publishCore, so every event and meta
// of that publish is signed and sealed with the same ones.
struct SessionPublisher::Signer {
    AccountKey key;
    std::shared_ptr<const DeviceIdentity> identity;
    std::string deviceID;
};

SessionPublisher::SessionPublisher(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api,
    std::string sessionID, SessionCursor cursor, RecordDirection direction, Clock clock)
    : m_account(std::move(account))
    , m_api(std::move(api))
    , m_sessionID(std::move(sessionID))
    , m_direction(direction)
    , m_clock(std::move(clock))
    , m_cursor(std::move(cursor))
{
}

SessionCursor SessionPublisher::cursor() const
{
    std::lock_guard lock(m_lock);
    return m_cursor;
}

// A snapshot is due when there is no current key, nothing has been published, the chain was last
// written under another key version, no snapshot time is recorded, or at least snapshotInterval
// seconds have passed since the last one.
bool SessionPublisher::needsSnapshot(Date now) const
{
    const auto key = m_account->currentKey();
    if (!key)
        return true;
    const SessionCursor cursor = this->cursor();
    if (cursor.lastSeq == 0 || cursor.keyVersion != key->version() || !cursor.snapshotAt)
        return true;
    return now.secondsSince(*cursor.snapshotAt) >= snapshotInterval;
}

void SessionPublisher::publish(const SyncEventPayload& payload, const SyncSessionMeta& meta, std::stop_token stop)
{
    // A snapshot is encoded inside the step, so its chainBase names the position it follows; if a
    // conflict forces a rebuild, the step runs again with the caught-up position.
    if (payload.snapshot.value_or(false)) {
        const EncodingStep step = [payload](const EventChain& position) {
            SyncEventPayload copy = payload;
            copy.chainBase = ChainBase { position.lastSeq, position.head };
            return SyncJSON::encode(copy.json());
        };
        publishCore({ step }, metaEncoder(meta), stop);
        // snapshotAt moves only after publishCore returned without throwing, and after publishCore
        // has already replaced the whole cursor.
        const Date now = m_clock();
        std::lock_guard lock(m_lock);
        m_cursor.snapshotAt = now;
        return;
    }
    // Other payloads are encoded once up front, since their bytes do not depend on the chain
    // position.
    publish(std::vector<std::string> { SyncJSON::encode(payload.json()) }, meta, stop);
}

std::string SessionPublisher::sealMeta(const std::string& plaintext, std::uint64_t metaSeq, const Signer& signer) const
{
    // Metas use the sessionMeta kind with their meta number as sequence, so they are sealed under
    // the meta key and never open as events.
    const RecordContext context(RecordKind::sessionMeta, signer.key.accountID(), m_sessionID, m_direction, metaSeq,
        signer.key);
    return RecordSealer::seal(plaintext, signer.key, context, *signer.identity, signer.deviceID);
}

SessionPublisher::Built SessionPublisher::build(const std::vector<EncodingStep>& steps, const Signer& signer) const
{
    // Works on a copy of the shared cursor, so building never changes m_cursor; the caller commits
    // built.working.
    Built built { cursor(), {} };
    EventChain position { built.working.lastSeq, built.working.head };
    for (const auto& step : steps) {
        const std::string plaintext = step(position);
        // Example: with lastSeq 7 and two steps, the rows get 8 and 9, and the second step sees
        // the position after event 8 because each sealed record is appended before the next step
        // runs.
        const std::uint64_t seq = successor(built.working.lastSeq, "eventos da sessão fora de ordem");
        built.working.lastSeq = seq;
        const RecordContext context(RecordKind::event, signer.key.accountID(), m_sessionID, m_direction, seq, signer.key);
        std::string sealed = RecordSealer::seal(plaintext, signer.key, context, *signer.identity, signer.deviceID);
        position.append(seq, sealed);
        built.rows.push_back({ seq, signer.key.version(), std::move(sealed) });
    }
    // metaSeq and snapshotAt stay as copied; only the chain end and key version change.
    built.working.head = position.head;
    built.working.keyVersion = signer.key.version();
    return built;
}

void SessionPublisher::catchUp(const Signer& signer, std::stop_token stop)
{
    // Pages are requested from the current end; each event must be exactly lastSeq + 1, and the
    // loop stops at the first empty page.
    const SessionCursor start = cursor();
    EventChain position { start.lastSeq, start.head };
    std::uint32_t keyVersion = start.keyVersion;
    const auto ownKey = signer.identity->signingPublicKey();
    for (;;) {
        const auto page = m_api->events(signer.deviceID, m_sessionID, position.lastSeq, 0, stop);
        if (page.empty())
            break;
        for (const auto& event : page) {
            if (position.lastSeq == std::numeric_limits<std::uint64_t>::max() || event.seq != position.lastSeq + 1)
                throw SyncAccountError::integrity("eventos da sessão fora de ordem");
            std::optional<std::uint32_t> opened;
            // Each key of the event's version is tried in turn; the first that decrypts and
            // verifies wins, and crypto errors from the others are swallowed.
            for (const auto& key : m_account->keys(event.keyVersion)) {
                try {
                    const RecordContext context(RecordKind::event, key.accountID(), m_sessionID, m_direction, event.seq, key);
                    // Only this device's own signing key is offered, so an event written by any
                    // other device fails every key and stops the catch-up with an integrity error.
                    RecordSealer::open(event.ct, key, context, [&](const std::string& signerID) -> std::optional<P256PublicKey> {
                        return signerID == signer.deviceID ? std::optional(ownKey) : std::nullopt;
                    });
                    opened = key.version();
                    break;
                } catch (const SyncCryptoError&) {
                }
            }
            if (!opened)
                throw SyncAccountError::integrity("evento da sessão não assinado por este aparelho");
            position.append(event.seq, event.ct);
            keyVersion = *opened;
        }
    }
    // Only the chain end and the key version of the last event read are stored; metaSeq and
    // snapshotAt are left unchanged.
    std::lock_guard lock(m_lock);
    m_cursor.lastSeq = position.lastSeq;
    m_cursor.head = position.head;
    m_cursor.keyVersion = keyVersion;
}

void SessionPublisher::publishCore(const std::vector<EncodingStep>& steps, const MetaEncoder& encodeMeta,
    std::stop_token stop)
{
    auto key = m_account->currentKey();
    auto identity = m_account->identity();
    auto deviceID = m_account->deviceID();
    if (!key || !identity || !deviceID)
        throw SyncAccountError::notPaired();
    const Signer signer { std::move(*key), std::move(identity), std::move(*deviceID) };
    // Encoded with lastSeq 0 and the empty-chain head; used only when this chain has no meta yet.
    const std::string placeholder = encodeMeta(0, std::string(32, '\0'));

    // The first meta of a chain this publisher has not written yet.
    if (cursor().metaSeq == 0) {
        const std::string sealed = sealMeta(placeholder, 1, signer);
        try {
            // A 409 here means a meta already exists; it is adopted only when this same device
            // owns the row, and the row's metaSeq becomes the cursor's.
            m_api->putSession(signer.deviceID, m_sessionID, sealed, 1, signer.key.version(), stop);
            std::lock_guard lock(m_lock);
            m_cursor.metaSeq = 1;
        } catch (const SyncAPIError& error) {
            if (!isConflict(error))
                throw;
            const auto row = m_api->session(signer.deviceID, m_sessionID, stop);
            if (!row || row->deviceID != signer.deviceID)
                throw SyncAccountError::integrity("sessão de outro aparelho");
            std::lock_guard lock(m_lock);
            m_cursor.metaSeq = row->metaSeq;
        }
    }

    Built built = build(steps, signer);
    if (!built.rows.empty()) {
        try {
            // On a 409 the service already holds events beyond the cursor: catchUp moves to the
            // real end, the steps are rebuilt from there and sent once more, and a second failure
            // propagates.
            m_api->addEvents(signer.deviceID, m_sessionID, built.rows, stop);
        } catch (const SyncAPIError& error) {
            if (!isConflict(error))
                throw;
            catchUp(signer, stop);
            built = build(steps, signer);
            m_api->addEvents(signer.deviceID, m_sessionID, built.rows, stop);
        }
    }
    {
        // The chain end is committed before the meta upload, so if that upload fails the next
        // publish appends after these events instead of sending them again.
        std::lock_guard lock(m_lock);
        m_cursor.lastSeq = built.working.lastSeq;
        m_cursor.head = built.working.head;
        m_cursor.keyVersion = built.working.keyVersion;
    }

    SessionCursor& working = built.working;
    // The meta number advances from the cursor's value; on a 409 the stored number must be at
    // least as high and the meta is re-sent one past it, e.g. local 3 against stored 5 retries as
    // 6.
    working.metaSeq = successor(working.metaSeq, "metadados da sessão em conflito");
    const std::string metaPlaintext = encodeMeta(working.lastSeq, working.head);
    try {
        m_api->putSession(signer.deviceID, m_sessionID, sealMeta(metaPlaintext, working.metaSeq, signer), working.metaSeq,
            signer.key.version(), stop);
    } catch (const SyncAPIError& error) {
        if (!isConflict(error))
            throw;
        const auto row = m_api->session(signer.deviceID, m_sessionID, stop);
        if (!row || row->deviceID != signer.deviceID || row->metaSeq < working.metaSeq)
            throw SyncAccountError::integrity("metadados da sessão em conflito");
        working.metaSeq = successor(row->metaSeq, "metadados da sessão em conflito");
        m_api->putSession(signer.deviceID, m_sessionID, sealMeta(metaPlaintext, working.metaSeq, signer), working.metaSeq,
            signer.key.version(), stop);
    }
    // The whole working cursor, including the new metaSeq, replaces the shared one; its snapshotAt
    // is the value copied when build started.
    std::lock_guard lock(m_lock);
    m_cursor = working;
}

} // namespace zephra
