#pragma once

#include "ZephraSync/ChainReader.h"
#include "ZephraSync/SyncEventPayload.h"
#include "ZephraSync/SyncSessionMeta.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

class SyncAccount;

struct SyncSessionSummary {
    std::string id;
    std::string deviceID;
    std::string deviceName;
    SyncSessionMeta meta;
    bool operator==(const SyncSessionSummary&) const = default;
};

struct SessionFeed {
    std::vector<SyncEventPayload> payloads;
    ReaderCursor cursor;
    bool complete = false;
    std::int64_t unreadable = 0;
};

// The reading side of mirrored sessions for a device that follows a
// desktop's sessions: lists them by their signed metas and catches up on one
// session's events. Only records signed by a desktop of the account count.
class SessionReader {
public:
    struct Listing {
        std::vector<SyncSessionSummary> sessions;
        std::vector<SyncSessionSummary> controls;
    };

    SessionReader(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api);

    std::vector<SyncSessionSummary> sessions(std::stop_token stop = {}) const;
    std::vector<SyncSessionSummary> controlSessions(std::stop_token stop = {}) const;
    Listing list(std::stop_token stop = {}) const;
    SessionFeed catchUp(const std::string& sessionID, const ReaderCursor& from, std::int64_t wait,
        std::stop_token stop = {}) const;

    // The chain position a snapshot payload names, if any.
    static std::optional<EventChain> snapshotBase(const std::string& plaintext);

private:
    std::vector<SyncSessionSummary> all(std::stop_token stop) const;

    std::shared_ptr<SyncAccount> m_account;
    std::shared_ptr<SyncAPI> m_api;
};

} // namespace zephra
