#pragma once

#include "ZephraAppKit/Sync/MirroredSession.h"
#include "ZephraAppKit/Sync/SessionMirror.h"
#include "ZephraAppKit/Sync/SyncCursorStore.h"
#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncStallWatch.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zephra {

class CommandReceiver;

// The desktop side of phone sync, one for the life of the app. Lives on the
// GUI thread; while this desktop is paired it runs two owned loop threads:
// the publish loop (control channel when the projects changed, every open
// session mirror, push notices; then `pollInterval`) and the command loop
// (long polls for the phone's commands and applies them). Sessions, hooks
// and observable state are touched on the GUI thread only; the loops reach
// them through queued calls. Nothing thrown inside a loop leaves it: each
// failure feeds the stall watch of its direction and `errorMessage`.
//
// The app shell: make one with the device name, install the hooks, call
// `configure` whenever the signed-in user changes, then `load()`; attach
// every code session it starts. Destroying it (or `configure` without an
// account) stops the loops.
class SyncController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY phaseChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString myDeviceID READ myDeviceIDText NOTIFY myDeviceIDChanged)

public:
    struct Phase {
        struct Working {
            std::string text;
            bool operator==(const Working&) const = default;
        };
        struct ShowingCode {
            std::string code;
            Date expiresAt;
            bool operator==(const ShowingCode&) const = default;
        };
        struct Confirming {
            std::string name;
            std::string shortCode;
            bool operator==(const Confirming&) const = default;
        };
        struct Unavailable {
            bool operator==(const Unavailable&) const = default;
        };
        struct Off {
            bool operator==(const Off&) const = default;
        };
        struct On {
            bool operator==(const On&) const = default;
        };
        std::variant<Working, ShowingCode, Confirming, Unavailable, Off, On> value = Unavailable {};

        bool operator==(const Phase&) const = default;
        bool is(const auto& kind) const { return std::holds_alternative<std::decay_t<decltype(kind)>>(value); }
    };

    static constexpr const char* removedMessage = "Este Mac foi removido da sincronização por outro aparelho.";
    static constexpr const char* alreadySetUpMessage = "A sincronização já está ligada em outro aparelho seu. Lá, em "
                                                       "Aparelhos, escolha Adicionar aparelho e digite o código aqui.";

    SyncController(std::string deviceName, double pollInterval = 0.3, Clock now = defaultClock(), QObject* parent = nullptr);
    ~SyncController() override;

    // MARK: Hooks, installed by the app (called on the GUI thread)
    std::function<std::vector<SyncProject>()> projects = [] { return std::vector<SyncProject> {}; };
    std::function<std::vector<SyncModelChoice>()> models = [] { return std::vector<SyncModelChoice> {}; };
    std::function<void(const std::string& projectPath, const std::string& prompt)> onNewSession = [](auto&, auto&) {};
    std::function<void(const SyncStall&)> onStall = [](const SyncStall&) {};
    std::atomic<std::int64_t> commandWait { 20 };

    // MARK: Set-up
    void configure(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api,
        std::shared_ptr<SyncCursorStore> cursors);
    // Restores the paired state from the vault off the GUI thread, then starts
    // the loops; `loaded` is emitted when done.
    void load();
    void attach(std::shared_ptr<MirroredSession> session, const std::string& sessionID,
        std::function<std::string()> title, const std::string& project, std::function<std::string()> model);

    // MARK: Pairing and devices (each runs off the GUI thread and lands its
    // result on it; failures end in `errorMessage`)
    void turnOn();
    void join(const std::string& code);
    void startPairing();
    void approve();
    void cancelPairing();
    void remove(const std::string& deviceID);
    void turnOffHere();

    // MARK: Observable state (GUI thread)
    Phase phase() const;
    std::vector<RosterDevice> devices() const;
    std::optional<std::string> myDeviceID() const;
    std::optional<std::string> errorMessage() const;
    std::size_t mirrorCount() const;
    // Publish passes finished so far: a pass that began after an attach has
    // synced that session and looked for its notice once it is counted.
    std::uint64_t completedPasses() const { return m_passes.load(); }
    QString phaseName() const;

    // MARK: One pass of each loop, for the loops and for tests
    void tick(std::stop_token stop = {});
    void publishControl(std::stop_token stop = {});
    std::optional<std::size_t> receiveCommands(std::int64_t wait, std::stop_token stop = {});

signals:
    void phaseChanged();
    void devicesChanged();
    void myDeviceIDChanged();
    void errorMessageChanged();
    void loaded();

private:
    struct Loop {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    };
    // What the app attached: kept across resets, so that every session still
    // open is mirrored again when sync comes back on.
    struct Attachment {
        std::shared_ptr<MirroredSession> session;
        std::function<std::string()> title;
        std::string project;
        std::function<std::string()> model;
    };
    struct Context {
        std::shared_ptr<SyncAccount> account;
        std::shared_ptr<SyncAPI> api;
        std::shared_ptr<SyncCursorStore> cursors;
    };

    QString errorMessageText() const;
    QString myDeviceIDText() const;

    Context context() const;
    template<typename Value>
    void assign(Value& field, Value value, void (SyncController::*signal)());
    void setPhase(Phase phase);
    void setDevices(std::vector<RosterDevice> devices);
    void setMyDeviceID(std::optional<std::string> id);
    void setErrorMessage(std::optional<std::string> message);
    void refreshDevices(const SyncAccount& account);
    void show(const std::exception_ptr& error);
    void failed(SyncStall::Direction direction, const std::exception_ptr& error);
    void resetPairingState();
    void startLoopIfNeeded();
    std::shared_ptr<SessionMirror> makeMirror(const Context& context, const std::string& sessionID,
        const Attachment& attachment);
    void retire(std::optional<Loop>& loop);
    void reapRetired();
    void publishLoop(std::stop_token stop);
    void commandLoop(std::stop_token stop);
    void runOnGui(const std::function<void()>& call, std::stop_token stop);
    // Runs `work` off the GUI thread; a later `configure` makes its landing moot.
    void inBackground(std::function<void(std::stop_token)> work);
    void handleCommand(const std::string& sessionID, const CommandAction& action, const std::optional<std::string>& controlID,
        const std::optional<std::vector<SyncProject>>& offered, std::stop_token stop);

    const std::string m_deviceName;
    const double m_pollInterval;
    const Clock m_now;
    std::atomic<std::uint64_t> m_passes { 0 };

    mutable std::mutex m_lock; // everything below
    Phase m_phase;
    std::vector<RosterDevice> m_devices;
    std::optional<std::string> m_myDeviceID;
    std::optional<std::string> m_errorMessage;
    SyncStallWatch m_stalls;
    Context m_context { nullptr, nullptr, std::make_shared<MemorySyncCursorStore>() };
    std::uint64_t m_generation = 0; // raised by every reset: late results of older work are dropped
    std::optional<PairingInvite> m_invite;
    std::optional<PairingCandidate> m_candidate;
    std::map<std::string, std::shared_ptr<SessionMirror>> m_mirrors;
    std::map<std::string, Attachment> m_attached;
    std::shared_ptr<SessionPublisher> m_control;
    std::optional<std::vector<SyncProject>> m_publishedProjects;
    int m_controlFailures = 0;
    std::optional<Date> m_controlRetryAt;
    std::optional<Loop> m_loop;
    std::optional<Loop> m_commandLoop;
    std::optional<Loop> m_waiting;
    std::vector<Loop> m_retired;
    std::vector<Loop> m_work;
};

} // namespace zephra
