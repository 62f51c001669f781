#pragma once

#include "ZephraSync/RecordSealer.h"
#include "ZephraSync/SessionCursor.h"
#include "ZephraSync/SyncAPI.h"
#include "ZephraSync/SyncJSON.h"

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class SyncAccount;

// Publishes one session of this device: each payload becomes a sealed,
// signed event record chained after the cursor, then a signed meta that
// carries the chain's new position is stored as the session's row.
class SessionPublisher {
public:
    SessionPublisher(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api, std::string sessionID,
        SessionCursor cursor, RecordDirection direction);

    const std::string& sessionID() const { return m_sessionID; }
    SessionCursor cursor() const;

    // `Meta` has `lastSeq`, `head` and `json()`; the chain's position is
    // written into it before it is sealed.
    template<typename Meta>
    void publish(const std::vector<std::string>& events, Meta meta, std::stop_token stop = {})
    {
        publishEncoded(events, [&meta](std::uint64_t lastSeq, const std::string& head) {
            meta.lastSeq = lastSeq;
            meta.head = head;
            return SyncJSON::encode(meta.json());
        }, stop);
    }

private:
    using MetaEncoder = std::function<std::string(std::uint64_t lastSeq, const std::string& head)>;
    void publishEncoded(const std::vector<std::string>& events, const MetaEncoder& encodeMeta, std::stop_token stop);

    std::shared_ptr<SyncAccount> m_account;
    std::shared_ptr<SyncAPI> m_api;
    std::string m_sessionID;
    RecordDirection m_direction;
    mutable std::mutex m_lock;
    SessionCursor m_cursor;
};

} // namespace zephra
