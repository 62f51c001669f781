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

    struct RawChain {
        JSONValue meta;
        RosterDevice owner;
        std::optional<std::uint32_t> keyLimit;
        std::vector<std::string> payloads;
        ReaderCursor cursor;
        std::uint64_t chainEnd = 0;
        std::size_t unreadable = 0;
    };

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
        RawChain raw = readRaw(sessionID, from, wait, accepts, stop);
        Meta meta = decode<Meta>(raw.meta);
        const bool complete = raw.cursor.chain.lastSeq >= meta.lastSeq;
        return Chain<Meta> { std::move(meta), std::move(raw.owner), raw.keyLimit, std::move(raw.payloads), raw.cursor,
            complete, raw.unreadable };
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

    std::tuple<JSONValue, RosterDevice, std::optional<std::uint32_t>> openMeta(const SyncSessionRow& row,
        const Accepts& accepts) const;
    RawChain readRaw(const std::string& sessionID, const ReaderCursor& from, std::int64_t wait, const Accepts& accepts,
        std::stop_token stop) const;

    std::shared_ptr<SyncAccount> m_account;
    std::shared_ptr<SyncAPI> m_api;
    RecordDirection m_direction;
};

} // namespace zephra
