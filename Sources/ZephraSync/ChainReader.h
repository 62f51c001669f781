#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraSync/EventChain.h"
#include "ZephraSync/RecordSealer.h"
#include "ZephraSync/SignedRoster.h"
#include "ZephraSync/SyncAPI.h"
#include "ZephraSync/SyncAccountError.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <tuple>
#include <string>
#include <vector>

namespace zephra {

class SyncAccount;

struct ReaderCursor {
    EventChain chain;
    bool operator==(const ReaderCursor&) const = default;
};

// Reads sessions of other devices (or its own): the row's signed meta opened
// under the key it names and checked against its author, then the events
// after a cursor, chained and opened.
class ChainReader {
public:
    using Accepts = std::function<bool(const RosterDevice&)>;
    // For an event that does not follow the verified position: the position
    // its payload says it starts from (a snapshot's chain base), if any.
    using Base = std::function<std::optional<EventChain>(const std::string& plaintext)>;

    template<typename Meta>
    struct Chain {
        Meta meta;
        RosterDevice owner;
        std::optional<std::uint32_t> keyLimit;
        std::vector<std::string> payloads;
        ReaderCursor cursor;
        bool complete = true;
        std::size_t unreadable = 0;
    };

    template<typename Meta>
    struct Authored {
        Meta meta;
        RosterDevice author;
        std::optional<std::uint32_t> keyLimit;
    };

    ChainReader(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api, RecordDirection direction);

    template<typename Meta>
    Chain<Meta> read(const std::string& sessionID, const ReaderCursor& from, std::int64_t wait, const Accepts& accepts,
        std::stop_token stop = {}) const
    {
        return read<Meta>(sessionID, from, wait, Base {}, accepts, stop);
    }

    // Verifies the events after `from` against the owner's signed meta. An
    // event that no key held here opens counts as unreadable only when its
    // key version is older than every key held, and only once the owner's
    // meta vouches for the chain through it; otherwise the read stops before
    // it.
    template<typename Meta>
    Chain<Meta> read(const std::string& sessionID, const ReaderCursor& from, std::int64_t wait, const Base& base,
        const Accepts& accepts, std::stop_token stop = {}) const
    {
        const auto deviceID = requireDevice();
        const auto firstPage = m_api->events(deviceID, sessionID, from.chain.lastSeq, wait, stop);
        const auto row = m_api->session(deviceID, sessionID, stop);
        if (!row)
            throw SyncAccountError::integrity("sessão não encontrada");
        auto [json, owner, keyLimit] = openMeta(*row, accepts);
        Meta meta = decode<Meta>(json);
        const EventChain vouched { meta.lastSeq, meta.head };
        Walk walk = this->walk(deviceID, sessionID, from, firstPage, owner, keyLimit, vouched, base, stop);
        return Chain<Meta> { std::move(meta), std::move(owner), keyLimit, std::move(walk.payloads), walk.cursor,
            walk.complete, walk.unreadable };
    }

    template<typename Meta>
    Authored<Meta> authoredMeta(const SyncSessionRow& row, const Accepts& accepts) const
    {
        auto [meta, author, keyLimit] = openMeta(row, accepts);
        return Authored<Meta> { decode<Meta>(meta), std::move(author), keyLimit };
    }

private:
    template<typename Meta>
    static Meta decode(const JSONValue& meta)
    {
        try {
            return Meta::fromJSON(meta);
        } catch (...) {
            throw SyncAccountError::integrity("conteúdo ilegível");
        }
    }

    struct Walk {
        std::vector<std::string> payloads;
        ReaderCursor cursor;
        bool complete = false;
        std::size_t unreadable = 0;
    };

    std::string requireDevice() const;
    std::tuple<JSONValue, RosterDevice, std::optional<std::uint32_t>> openMeta(const SyncSessionRow& row,
        const Accepts& accepts) const;
    Walk walk(const std::string& deviceID, const std::string& sessionID, const ReaderCursor& from,
        std::vector<SyncEventRow> page, const RosterDevice& owner, std::optional<std::uint32_t> keyLimit,
        const EventChain& vouched, const Base& base, std::stop_token stop) const;

    std::shared_ptr<SyncAccount> m_account;
    std::shared_ptr<SyncAPI> m_api;
    RecordDirection m_direction;
};

} // namespace zephra
