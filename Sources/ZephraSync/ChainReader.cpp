#include "ZephraSync/ChainReader.h"

#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncCryptoError.h"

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
    const auto key = m_account->key(row.keyVersion);
    const auto author = m_account->author(row.deviceID);
    if (!key || !author || (author->keyLimit && row.keyVersion >= *author->keyLimit) || !accepts(author->device))
        throw unknown();
    const auto signingKey = author->device.signingPublicKey();
    const RecordContext context(RecordKind::sessionMeta, key->accountID(), row.id, m_direction, row.metaSeq, *key);
    const OpenedRecord opened = RecordSealer::open(row.meta, *key, context,
        [&](const std::string& signer) -> std::optional<P256PublicKey> {
            return signer == row.deviceID ? signingKey : std::nullopt;
        });
    try {
        return { JSONValue::parse(opened.payload), author->device, author->keyLimit };
    } catch (...) {
        throw SyncAccountError::integrity("conteúdo ilegível");
    }
}

ChainReader::RawChain ChainReader::readRaw(const std::string& sessionID, const ReaderCursor& from, std::int64_t wait,
    const Accepts& accepts, std::stop_token stop) const
{
    const auto deviceID = m_account->deviceID();
    if (!deviceID)
        throw SyncAccountError::notPaired();
    const auto row = m_api->session(*deviceID, sessionID, stop);
    if (!row)
        throw SyncAccountError::integrity("sessão não encontrada");
    auto [meta, author, limit] = openMeta(*row, accepts);
    RawChain result { std::move(meta), std::move(author), limit, {}, from, 0, 0 };
    // Named copies: lambdas may not capture structured bindings in C++20.
    const RosterDevice& owner = result.owner;
    const std::optional<std::uint32_t> keyLimit = result.keyLimit;
    EventChain& chain = result.cursor.chain;
    const auto signingKey = owner.signingPublicKey();
    std::int64_t pageWait = wait;
    for (;;) {
        const auto events = m_api->events(*deviceID, sessionID, chain.lastSeq, pageWait, stop);
        pageWait = 0;
        if (events.empty())
            break;
        bool advanced = false;
        for (const auto& event : events) {
            if (event.seq <= chain.lastSeq)
                continue;
            if (event.seq != chain.lastSeq + 1)
                throw SyncAccountError::integrity("evento fora de ordem");
            chain.append(event.seq, event.ct);
            advanced = true;
            const auto key = m_account->key(event.keyVersion);
            if (!key || (keyLimit && event.keyVersion >= *keyLimit)) {
                ++result.unreadable;
                continue;
            }
            try {
                const RecordContext context(RecordKind::event, key->accountID(), sessionID, m_direction, event.seq, *key);
                const OpenedRecord opened = RecordSealer::open(event.ct, *key, context,
                    [&](const std::string& signer) -> std::optional<P256PublicKey> {
                        return signer == owner.id ? signingKey : std::nullopt;
                    });
                result.payloads.push_back(opened.payload);
            } catch (const SyncCryptoError&) {
                ++result.unreadable;
            }
        }
        if (!advanced)
            break;
    }
    return result;
}

} // namespace zephra
