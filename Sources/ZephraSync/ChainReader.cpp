/*
 * Verifies and reads a device's session. openMeta checks a session row's sealed meta against a
 * held key and an author the account knows. walk fetches event pages after a cursor, extends an
 * EventChain with each event and opens its payload under the owner's signing key. The templated
 * read ties these together and compares where the walk ends with the position the meta vouches
 * for.
 */
#include "ZephraSync/ChainReader.h"

#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncCryptoError.h"

#include <algorithm>
#include <cstdint>

namespace zephra {

ChainReader::ChainReader(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api, RecordDirection direction)
    : m_account(std::move(account))
    , m_api(std::move(api))
    , m_direction(direction)
{
}

std::tuple<JSONValue, RosterDevice, std::optional<std::uint32_t>> ChainReader::openMeta(const SyncSessionRow& row,
    const Accepts& accepts) const
{
    const auto unknown = [] { return SyncAccountError::integrity("sessão de aparelho desconhecido"); };
    // A missing key for the row's version, an author rejected by accepts, and a row at or above
    // the author's key limit all give the same integrity error.
    const auto key = m_account->key(row.keyVersion);
    if (!key)
        throw unknown();
    const auto author = m_account->author(row.deviceID);
    // The key limit is exclusive: with a limit of 3, a row sealed under version 3 or later is
    // refused.
    if (!author || !accepts(author->device) || (author->keyLimit && row.keyVersion >= *author->keyLimit))
        throw unknown();
    const auto signingKey = author->device.signingPublicKey();
    const RecordContext context(RecordKind::sessionMeta, key->accountID(), row.id, m_direction, row.metaSeq, *key);
    const OpenedRecord opened = RecordSealer::open(row.meta, *key, context,
        [&](const std::string& signer) -> std::optional<P256PublicKey> {
            // Only the row's own device may sign the meta; any other signer gets no key, so the
            // open fails.
            return signer == row.deviceID ? signingKey : std::nullopt;
        });
    try {
        return { JSONValue::parse(opened.payload), author->device, author->keyLimit };
    } catch (...) {
        throw SyncAccountError::integrity("conteúdo ilegível");
    }
}

std::string ChainReader::requireDevice() const
{
    auto deviceID = m_account->deviceID();
    if (!deviceID)
        throw SyncAccountError::notPaired();
    return std::move(*deviceID);
}

ChainReader::Walk ChainReader::walk(const std::string& deviceID, const std::string& sessionID, const ReaderCursor& from,
    std::vector<SyncEventRow> page, const RosterDevice& owner, std::optional<std::uint32_t> keyLimit,
    const EventChain& vouched, const Base& base, std::stop_token stop) const
{
    Walk walk { {}, from, false, 0 };
    EventChain& position = walk.cursor.chain;
    const auto signingKey = owner.signingPublicKey();
    // The highest seq skipped because it could not join the chain. Once set, no later event counts
    // as following, so only a base can re-anchor the walk.
    std::optional<std::uint64_t> passedOver;
    // Where the read stood before the first event it could not open: such an
    // event is taken on trust of the owner's meta only.
    struct Unvouched {
        EventChain position;
        std::size_t payloads;
    };
    std::optional<Unvouched> unvouched;
    std::uint64_t after = from.chain.lastSeq;
    bool gap = false;

    const auto open = [&](const SyncEventRow& event) -> std::optional<std::string> {
        // Tries every held key for the event's version and skips any at or beyond the owner's key
        // limit. A failed open moves on to the next key.
        for (const auto& key : m_account->keys(event.keyVersion)) {
            if (keyLimit && key.version() >= *keyLimit)
                continue;
            try {
                const RecordContext context(RecordKind::event, key.accountID(), sessionID, m_direction, event.seq, key);
                return RecordSealer::open(event.ct, key, context,
                    [&](const std::string& signer) -> std::optional<P256PublicKey> {
                        return signer == owner.id ? signingKey : std::nullopt;
                    }).payload;
            } catch (const SyncCryptoError&) {
            }
        }
        return std::nullopt;
    };

    while (!page.empty() && !gap) {
        bool moved = false;
        for (const auto& event : page) {
            // Pages may repeat events that were already walked.
            if (event.seq <= after)
                continue;
            const bool follows = !passedOver && position.lastSeq != UINT64_MAX && event.seq == position.lastSeq + 1;
            // Without a base there is no way to re-anchor, so the walk stops at the first break in
            // the chain.
            if (!follows && !base) {
                gap = true;
                break;
            }
            const auto plaintext = open(event);
            if (plaintext && !follows) {
                const auto named = base(*plaintext);
                // A base counts only if the event directly follows it and it lies ahead of the
                // walk. For example, at lastSeq 4, a snapshot at seq 10 naming lastSeq 9 moves the
                // position to 9 and drops earlier payloads; event 10 is then appended as usual.
                if (named && named->lastSeq != UINT64_MAX && named->lastSeq + 1 == event.seq
                    && named->lastSeq > position.lastSeq) {
                    position = *named;
                    walk.payloads.clear();
                    walk.unreadable = 0;
                    passedOver.reset();
                    unvouched.reset();
                } else {
                    passedOver = std::max(passedOver.value_or(0), event.seq);
                    continue;
                }
            } else if (!plaintext) {
                if (!follows) {
                    passedOver = std::max(passedOver.value_or(0), event.seq);
                    continue;
                }
                // An unreadable event is tolerated only when its key version is older than every
                // key held. With an oldest held version of 3, an event under version 2 passes,
                // while one under 3 or later is an integrity error.
                const auto oldest = m_account->oldestKeyVersion();
                if (!oldest || *oldest <= event.keyVersion)
                    throw SyncAccountError::integrity("evento não assinado pelo dono da sessão");
                // Keeps only the first unreadable point, so a rollback drops everything read after
                // it.
                if (!unvouched)
                    unvouched = Unvouched { position, walk.payloads.size() };
                position.append(event.seq, event.ct);
                ++walk.unreadable;
                moved = true;
                continue;
            }
            position.append(event.seq, event.ct);
            walk.payloads.push_back(*plaintext);
            moved = true;
        }
        if (gap)
            break;
        // The next page starts after the furthest event seen, whether it was skipped or chained.
        const std::uint64_t next = passedOver ? std::max(*passedOver, position.lastSeq) : position.lastSeq;
        // A service that repeats itself must not keep the walk going.
        if (next <= after && !moved)
            break;
        after = next;
        // Later pages are fetched with a wait of 0; only the first fetch, in read, waits.
        page = m_api->events(deviceID, sessionID, after, 0, stop);
    }
    const bool atMeta = position == vouched;
    // For example, from lastSeq 5 with events 6 to 8 and 7 unreadable: if the chain after 8
    // matches the meta, all three are kept; otherwise the walk falls back to lastSeq 6 with one
    // payload.
    if (unvouched && !atMeta) {
        position = unvouched->position;
        walk.payloads.resize(unvouched->payloads);
        walk.unreadable = 0;
    }
    // Complete only when nothing broke the chain, nothing was skipped, and the walk ends exactly
    // where the meta vouches.
    walk.complete = !gap && !passedOver && atMeta;
    return walk;
}

} // namespace zephra
