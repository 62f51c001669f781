#pragma once

#include "ZephraAppKit/Background/SessionAlertWatch.h"
#include "ZephraAppKit/Sync/MirrorRows.h"
#include "ZephraAppKit/Sync/MirroredSession.h"
#include "ZephraSync/NotificationSealer.h"
#include "ZephraSync/SessionPublisher.h"
#include "ZephraSync/SyncCommand.h"
#include "ZephraSync/SyncEventPayload.h"
#include "ZephraSync/SyncSessionMeta.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// Makes one session visible on the paired phone: on each sync its transcript
// and live state become session events (only what changed, or a snapshot),
// published with a fresh meta; it builds the session's push notices and
// carries out the phone's commands.
//
// The session is read and driven only on its own thread: `state`, `meta`,
// `notice` and `apply` run there; `sync` runs on any thread and reaches the
// session through the runner, publishing outside it.
class SessionMirror {
public:
    // Runs a call on the session's thread and returns when it has run; a
    // fired token may end the wait (it then throws CancellationError).
    using Runner = std::function<void(const std::function<void()>& call, std::stop_token stop)>;
    static void runInline(const std::function<void()>& call, std::stop_token) { call(); }

    static constexpr std::array<PermissionMode, 4> phoneModes { PermissionMode::defaultMode, PermissionMode::acceptEdits,
        PermissionMode::plan, PermissionMode::autoMode };

    SessionMirror(std::shared_ptr<MirroredSession> session, std::string sessionID, std::function<std::string()> title,
        std::string project, std::function<std::string()> model, std::shared_ptr<SessionPublisher> publisher,
        std::function<std::vector<SyncModelChoice>()> models, Runner runner = runInline, Clock clock = defaultClock());

    static std::string turnID(Date startedAt);

    const std::string& sessionID() const { return m_sessionID; }
    const std::shared_ptr<MirroredSession>& session() const { return m_session; }
    SyncSessionState state() const;
    SyncSessionMeta meta() const;
    void sync(std::stop_token stop = {});
    SessionCursor cursor() const { return m_publisher->cursor(); }
    std::optional<SyncNotice> notice();
    void apply(const CommandAction& action);

private:
    struct Plan {
        MirrorRows::Delta rows;
        SyncSessionState state;
        std::optional<std::int64_t> revision;
        SyncSessionMeta meta;
        std::vector<SyncEventPayload> payloads;
    };

    SyncSessionMeta meta(const SyncSessionState& state) const;
    std::optional<Plan> prepare(bool publisherNeedsSnapshot);
    void record(Plan plan);

    const std::string m_sessionID;
    const std::shared_ptr<MirroredSession> m_session;
    const std::function<std::string()> m_title;
    const std::string m_project;
    const std::function<std::string()> m_model;
    const std::shared_ptr<SessionPublisher> m_publisher;
    const std::function<std::vector<SyncModelChoice>()> m_models;
    const Runner m_runner;
    const Clock m_clock;

    mutable std::mutex m_lock; // guards what the last publish recorded
    MirrorRows m_rows;
    std::optional<SyncSessionState> m_sentState;
    bool m_needsFullCopy = true;
    std::optional<std::int64_t> m_sentRevision;
    SessionAlertWatch m_alerts; // session thread only
};

} // namespace zephra
