#pragma once

#include "ZephraModelKit/Support/Dates.h"
#include "ZephraSync/EventChain.h"
#include "ZephraSync/RecordSealer.h"
#include "ZephraSync/SessionCursor.h"
#include "ZephraSync/SyncAPI.h"
#include "ZephraSync/SyncEventPayload.h"
#include "ZephraSync/SyncJSON.h"
#include "ZephraSync/SyncSessionMeta.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class SyncAccount;

// The one writer of this device's chains (a mirrored session, the control
// channel, a chat lane): each event is sealed, signed and appended after the
// cursor, then the chain's meta is replaced by one naming the new end. A
// stale or lost cursor recovers through the service's conflicts, as long as
// what the service holds beyond it was signed by this very device.
//
// May be called from several threads; whole publishes are not serialised
// (the service's conflicts keep the chain linked), only the cursor is locked.
class SessionPublisher {
public:
    static constexpr double snapshotInterval = 604800;

    // Gives an event's plaintext for the chain position it will follow; may
    // be called again with a new position after a catch-up.
    using EncodingStep = std::function<std::string(const EventChain& position)>;

    SessionPublisher(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api, std::string sessionID,
        SessionCursor cursor, RecordDirection direction, Clock clock = defaultClock());

    const std::string& sessionID() const { return m_sessionID; }
    SessionCursor cursor() const;

    bool needsSnapshot(Date now) const;

    // One session payload; a snapshot gets its chain base here and, once
    // published, moves `snapshotAt`.
    void publish(const SyncEventPayload& payload, const SyncSessionMeta& meta, std::stop_token stop = {});

    // `Meta` has `lastSeq`, `head` and `json()`; only the publisher's copy
    // gets the chain's position.
    template<typename Meta>
    void publish(const std::vector<std::string>& events, const Meta& meta, std::stop_token stop = {})
    {
        std::vector<EncodingStep> steps;
        steps.reserve(events.size());
        for (const auto& event : events)
            steps.push_back([event](const EventChain&) { return event; });
        publishCore(steps, metaEncoder(meta), stop);
    }

    template<typename Meta>
    void publishRaw(const std::string& event, const Meta& meta, std::stop_token stop = {})
    {
        publish(std::vector<std::string> { event }, meta, stop);
    }

private:
    using MetaEncoder = std::function<std::string(std::uint64_t lastSeq, const std::string& head)>;

    template<typename Meta>
    static MetaEncoder metaEncoder(const Meta& meta)
    {
        return [meta](std::uint64_t lastSeq, const std::string& head) {
            Meta copy = meta;
            copy.lastSeq = lastSeq;
            copy.head = head;
            return SyncJSON::encode(copy.json());
        };
    }

    struct Signer;
    struct Built {
        SessionCursor working;
        std::vector<SyncEventRow> rows;
    };

    void publishCore(const std::vector<EncodingStep>& steps, const MetaEncoder& encodeMeta, std::stop_token stop);
    Built build(const std::vector<EncodingStep>& steps, const Signer& signer) const;
    void catchUp(const Signer& signer, std::stop_token stop);
    std::string sealMeta(const std::string& plaintext, std::uint64_t metaSeq, const Signer& signer) const;

    std::shared_ptr<SyncAccount> m_account;
    std::shared_ptr<SyncAPI> m_api;
    std::string m_sessionID;
    RecordDirection m_direction;
    Clock m_clock;
    mutable std::mutex m_lock;
    SessionCursor m_cursor;
};

} // namespace zephra
