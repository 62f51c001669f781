/*
 * Runs device sync for the app: pairing, the device roster, publishing mirrored sessions and a
 * control channel, and receiving the phone's commands. Public calls return quickly and move
 * blocking account and API work onto jthreads through `inBackground`. When the phase turns on,
 * `startLoopIfNeeded` starts a publish loop that calls `tick` each poll interval and a command
 * loop that long-polls for commands. Shared state lives behind `m_lock`, and observable fields
 * change through `assign`, which emits the matching signal on the GUI thread. `resetPairingState`
 * bumps `m_generation` so that work started before a reset drops its result. Loops are stopped,
 * parked in `m_retired`, and joined later.
 */
#include "ZephraAppKit/Sync/SyncController.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraQtSupport/QueuedCall.h"
#include "ZephraQtSupport/ThreadCall.h"
#include "ZephraSync/CommandReceiver.h"
#include "ZephraSync/NotificationSealer.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>

namespace zephra {

namespace {

std::string textOf(const std::exception_ptr& error)
{
    // Rethrowing recovers the message. An exception that is not a std::exception gets a fixed
    // text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "erro desconhecido";
    }
}

bool isNotPaired(const std::exception_ptr& error)
{
    try {
        // Only a SyncAccountError whose kind is notPaired counts. Any other error answers false.
        std::rethrow_exception(error);
    } catch (const SyncAccountError& failure) {
        return failure.kind() == SyncAccountError::Kind::notPaired;
    } catch (...) {
        return false;
    }
}

std::string trimmed(const std::string& text)
{
    // Example: "  AB12 \n" gives "AB12", and a string of only spaces gives an empty string.
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), space);
    auto end = std::find_if_not(text.rbegin(), text.rend(), space).base();
    return begin < end ? std::string(begin, end) : std::string();
}

} // namespace

SyncController::SyncController(std::string deviceName, double pollInterval, Clock now, QObject* parent)
    : QObject(parent)
    , m_deviceName(std::move(deviceName))
    , m_pollInterval(pollInterval)
    , m_now(std::move(now))
{
}

SyncController::~SyncController()
{
    // Loops are gathered under the lock but joined outside it, because a loop that is finishing
    // may still need `m_lock`.
    std::vector<Loop> loops;
    {
        std::lock_guard lock(m_lock);
        for (auto* loop : { &m_loop, &m_commandLoop, &m_waiting }) {
            if (*loop)
                loops.push_back(std::move(**loop));
            loop->reset();
        }
        for (auto& loop : m_retired)
            loops.push_back(std::move(loop));
        for (auto& loop : m_work)
            loops.push_back(std::move(loop));
        m_retired.clear();
        m_work.clear();
    }
    // Every loop is asked to stop before any is joined, so the joins do not wait on each other in
    // turn.
    for (auto& loop : loops)
        loop.thread.request_stop();
    // Joined here, on the GUI thread: every loop ends at its stop token.
    loops.clear();
}

// MARK: Observable state

SyncController::Phase SyncController::phase() const
{
    std::lock_guard lock(m_lock);
    return m_phase;
}

std::vector<RosterDevice> SyncController::devices() const
{
    std::lock_guard lock(m_lock);
    return m_devices;
}

std::optional<std::string> SyncController::myDeviceID() const
{
    std::lock_guard lock(m_lock);
    return m_myDeviceID;
}

std::optional<std::string> SyncController::errorMessage() const
{
    std::lock_guard lock(m_lock);
    return m_errorMessage;
}

std::size_t SyncController::mirrorCount() const
{
    std::lock_guard lock(m_lock);
    return m_mirrors.size();
}

QString SyncController::phaseName() const
{
    // Indexed by the alternative's position in Phase's variant, so this order must follow that
    // variant's declaration.
    static const char* names[] = { "working", "showingCode", "confirming", "unavailable", "off", "on" };
    return QString::fromLatin1(names[phase().value.index()]);
}

QString SyncController::errorMessageText() const
{
    return QString::fromStdString(errorMessage().value_or(""));
}

QString SyncController::myDeviceIDText() const
{
    return QString::fromStdString(myDeviceID().value_or(""));
}

// Setters run on any thread; their signals are emitted on the GUI thread,
// only for a real change.
template<typename Value>
void SyncController::assign(Value& field, Value value, void (SyncController::*signal)())
{
    {
        std::lock_guard lock(m_lock);
        // An equal value returns here, so no signal is emitted.
        if (field == value)
            return;
        field = std::move(value);
    }
    // The signal is emitted directly on the object's own thread and queued onto it from any other
    // thread.
    if (QThread::currentThread() == thread())
        (this->*signal)();
    else
        postQueued(this, [this, signal] { (this->*signal)(); });
}

void SyncController::setPhase(Phase phase) { assign(m_phase, std::move(phase), &SyncController::phaseChanged); }
void SyncController::setDevices(std::vector<RosterDevice> devices)
{
    assign(m_devices, std::move(devices), &SyncController::devicesChanged);
}
void SyncController::setMyDeviceID(std::optional<std::string> id)
{
    assign(m_myDeviceID, std::move(id), &SyncController::myDeviceIDChanged);
}
void SyncController::setErrorMessage(std::optional<std::string> message)
{
    assign(m_errorMessage, std::move(message), &SyncController::errorMessageChanged);
}

SyncController::Context SyncController::context() const
{
    std::lock_guard lock(m_lock);
    return m_context;
}

void SyncController::refreshDevices(const SyncAccount& account)
{
    const auto roster = account.roster();
    setDevices(roster ? roster->devices : std::vector<RosterDevice> {});
    setMyDeviceID(account.deviceID());
}

void SyncController::show(const std::exception_ptr& error)
{
    setErrorMessage(textOf(error));
}

void SyncController::failed(SyncStall::Direction direction, const std::exception_ptr& error)
{
    std::optional<SyncStall> stall;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        std::lock_guard lock(m_lock);
        // `m_stalls` decides whether this failure is a stall. An error that is not a
        // std::exception yields no stall but is still shown.
        stall = m_stalls.failed(direction, failure, m_now());
    } catch (...) {
    }
    if (stall)
        postQueued(this, [this, stall = *stall] { onStall(stall); });
    show(error);
}

void SyncController::runOnGui(const std::function<void()>& call, std::stop_token stop)
{
    runOnThreadOf(this, call, stop);
}

// MARK: Set-up

void SyncController::configure(std::shared_ptr<SyncAccount> account, std::shared_ptr<SyncAPI> api,
    std::shared_ptr<SyncCursorStore> cursors)
{
    // The reset runs before the new context is stored, so the old loops are stopped and their
    // generation becomes stale.
    resetPairingState();
    const bool hasAccount = account != nullptr;
    {
        std::lock_guard lock(m_lock);
        m_context = Context { std::move(account), std::move(api), std::move(cursors) };
        // The stall history starts over with the new account.
        m_stalls = SyncStallWatch {};
    }
    setErrorMessage(std::nullopt);
    setPhase(hasAccount ? Phase { Phase::Off {} } : Phase { Phase::Unavailable {} });
}

void SyncController::resetPairingState()
{
    std::lock_guard lock(m_lock);
    // Background work that captured the old generation drops its result after this.
    ++m_generation;
    // Loops are stopped, never joined here: the command loop itself may be
    // the one that asked for the reset.
    retire(m_waiting);
    retire(m_loop);
    retire(m_commandLoop);
    m_invite.reset();
    m_candidate.reset();
    m_mirrors.clear();
    m_control.reset();
    m_publishedProjects.reset();
    m_controlFailures = 0;
    m_controlRetryAt.reset();
    m_devices.clear();
    m_myDeviceID.reset();
    // The signals are queued rather than emitted here, because `m_lock` is held and a slot that
    // read devices() would lock the same non-recursive mutex again.
    postQueued(this, [this] {
        emit devicesChanged();
        emit myDeviceIDChanged();
    });
}

void SyncController::retire(std::optional<Loop>& loop)
{
    if (!loop)
        return;
    loop->thread.request_stop();
    // A retired loop is kept until it has ended, and then `reapRetired` or the destructor joins
    // it.
    m_retired.push_back(std::move(*loop));
    loop.reset();
}

void SyncController::reapRetired()
{
    // Only loops that have ended are joined, so this never waits on a loop.
    for (auto* list : { &m_retired, &m_work }) {
        std::erase_if(*list, [](Loop& loop) {
            // A loop that has not ended is skipped, and so is the calling thread's own loop, since
            // a thread cannot join itself.
            if (!loop.ended->load() || loop.thread.get_id() == std::this_thread::get_id())
                return false;
            loop.thread.join();
            return true;
        });
    }
}

void SyncController::inBackground(std::function<void(std::stop_token)> work)
{
    std::lock_guard lock(m_lock);
    reapRetired();
    Loop loop;
    // The shared `ended` flag lets `reapRetired` see that the work has finished without blocking
    // on it.
    loop.thread = std::jthread([work = std::move(work), ended = loop.ended](std::stop_token stop) {
        try {
            work(stop);
        } catch (...) {
            // Every operation lands its own failures; nothing escapes a thread.
        }
        ended->store(true);
    });
    m_work.push_back(std::move(loop));
}

void SyncController::load()
{
    const Context context = this->context();
    if (!context.account)
        return;
    std::uint64_t generation;
    {
        std::lock_guard lock(m_lock);
        // The generation is taken now, so the work can tell whether a configure or reset came
        // after it started.
        generation = m_generation;
    }
    inBackground([this, context, generation](std::stop_token stop) {
        const auto current = [&] {
            std::lock_guard lock(m_lock);
            return m_generation == generation;
        };
        bool paired = false;
        try {
            paired = context.account->load();
        } catch (...) {
            // A load a newer configure replaced ends in silence, as it does
            // when it succeeds: its `loaded` would end the newer set-up's wait.
            if (!current())
                return;
            show(std::current_exception());
            postQueued(this, [this] { emit loaded(); });
            return;
        }
        // A load that succeeded for a replaced configure also ends without touching state or
        // emitting `loaded`.
        if (!current())
            return;
        if (paired) {
            // A failed refresh is ignored. The phase still follows `paired`, and the roster may be
            // stale.
            try {
                context.account->refresh(stop);
            } catch (...) {
            }
        }
        refreshDevices(*context.account);
        setPhase(paired ? Phase { Phase::On {} } : Phase { Phase::Off {} });
        // The control channel is published before the loops start.
        if (paired)
            publishControl(stop);
        startLoopIfNeeded();
        postQueued(this, [this] { emit loaded(); });
    });
}

void SyncController::startLoopIfNeeded()
{
    std::lock_guard lock(m_lock);
    // This returns without starting anything when the loops already run, when the phase is not On,
    // or when there is no account.
    if (m_loop || !m_phase.is(Phase::On {}) || !m_context.account)
        return;
    reapRetired();
    // Sync is on: every session still attached is mirrored, also those whose
    // mirrors a sign-out or a turn-off dropped.
    if (m_context.api) {
        for (const auto& [id, attachment] : m_attached) {
            if (!m_mirrors.count(id))
                m_mirrors[id] = makeMirror(m_context, id, attachment);
        }
    }
    const auto start = [this](void (SyncController::*body)(std::stop_token)) {
        Loop loop;
        // `ended` is set only after the loop body returns, which it does once the stop token
        // fires.
        loop.thread = std::jthread([this, body, ended = loop.ended](std::stop_token stop) {
            (this->*body)(stop);
            ended->store(true);
        });
        return loop;
    };
    m_loop = start(&SyncController::publishLoop);
    m_commandLoop = start(&SyncController::commandLoop);
}

std::shared_ptr<SessionMirror> SyncController::makeMirror(const Context& context, const std::string& sessionID,
    const Attachment& attachment)
{
    // Publishing resumes from the stored cursor, or from a default cursor when there is none.
    const SessionCursor cursor = context.cursors->load(sessionID).value_or(SessionCursor {});
    auto publisher = std::make_shared<SessionPublisher>(context.account, context.api, sessionID, cursor,
        RecordDirection::fromMac, m_now);
    // The mirror's callbacks may outlive the controller. Through this pointer, models read as
    // empty and the runner throws CancellationError once the controller is gone.
    QPointer<SyncController> weak(this);
    return std::make_shared<SessionMirror>(attachment.session, sessionID, attachment.title, attachment.project,
        attachment.model, std::move(publisher),
        [weak] { return weak ? weak->models() : std::vector<SyncModelChoice> {}; },
        [weak](const std::function<void()>& call, std::stop_token stop) {
            if (!weak)
                throw CancellationError();
            runOnThreadOf(weak.data(), call, stop);
        },
        m_now);
}

void SyncController::attach(std::shared_ptr<MirroredSession> session, const std::string& sessionID,
    std::function<std::string()> title, const std::string& project, std::function<std::string()> model)
{
    const Attachment attachment { std::move(session), std::move(title), project, std::move(model) };
    const Context context = this->context();
    {
        std::lock_guard lock(m_lock);
        // The attachment is stored even without an account, so a later `startLoopIfNeeded` can
        // mirror it.
        m_attached[sessionID] = attachment;
    }
    if (!context.account || !context.api)
        return;
    auto mirror = makeMirror(context, sessionID, attachment);
    {
        std::lock_guard lock(m_lock);
        // Attaching an id again replaces its mirror. `tick` later removes only the mirror object
        // it checked.
        m_mirrors[sessionID] = std::move(mirror);
    }
    startLoopIfNeeded();
}

// MARK: Loops

void SyncController::publishLoop(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        try {
            tick(stop);
        } catch (...) {
            // A pass reports its own failures; a cancelled wait ends here.
        }
        ++m_passes;
        sleepFor(m_pollInterval, stop);
    }
}

void SyncController::commandLoop(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        const auto started = std::chrono::steady_clock::now();
        std::optional<std::size_t> received;
        try {
            // `commandWait` sets how long the receive may wait for commands.
            received = receiveCommands(commandWait.load(), stop);
        } catch (...) {
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // Pacing: with no result (no account, or a failure) the loop sleeps 2 s. With 0 commands
        // that came back in under 0.8 s, as when the server did not hold the wait, it sleeps 1 s.
        // Otherwise it polls again at once.
        if (!received)
            sleepFor(2, stop);
        else if (*received == 0 && took.count() < 0.8)
            sleepFor(1, stop);
    }
}

void SyncController::tick(std::stop_token stop)
{
    Context context;
    std::map<std::string, std::shared_ptr<SessionMirror>> mirrors;
    {
        std::lock_guard lock(m_lock);
        // While the phase is Unavailable or Off, a pass does nothing.
        if (m_phase.is(Phase::Unavailable {}) || m_phase.is(Phase::Off {}))
            return;
        context = m_context;
        mirrors = m_mirrors;
    }
    if (!context.account || !context.api)
        return;

    std::vector<SyncProject> projects;
    // The project list is read on the GUI thread.
    runOnGui([&] { projects = this->projects(); }, stop);
    bool publishChannel = false;
    {
        std::lock_guard lock(m_lock);
        // The control channel is republished only when the projects differ from those last
        // published and any retry wait has passed.
        publishChannel = (!m_publishedProjects || *m_publishedProjects != projects)
            && (!m_controlRetryAt || m_now().secondsSince(*m_controlRetryAt) >= 0);
    }
    if (publishChannel)
        publishControl(stop);

    std::vector<std::string> closed;
    runOnGui(
        [&] {
            // `isClosed` is read on the GUI thread, the session's own thread.
            for (const auto& [id, mirror] : mirrors) {
                if (mirror->session()->isClosed())
                    closed.push_back(id);
            }
        },
        stop);
    {
        std::lock_guard lock(m_lock);
        for (const auto& id : closed) {
            const auto found = m_mirrors.find(id);
            // A mirror is removed only if it is still the same object. An attach during the GUI
            // call may have replaced it, and the new mirror is kept.
            if (found != m_mirrors.end() && found->second == mirrors[id]) {
                m_mirrors.erase(found);
                m_attached.erase(id);
            }
            // Closed sessions are dropped from this pass either way.
            mirrors.erase(id);
        }
    }

    for (const auto& [id, mirror] : mirrors) {
        try {
            mirror->sync(stop);
        } catch (...) {
            // A failure in one session is reported, and the pass goes on to the others.
            failed(SyncStall::Direction::sending, std::current_exception());
            continue;
        }
        {
            std::lock_guard lock(m_lock);
            m_stalls.succeeded(SyncStall::Direction::sending);
        }
        // The cursor is saved after each successful sync, so a restart resumes from there.
        context.cursors->save(mirror->cursor(), id);
        std::optional<SyncNotice> notice;
        // `notice` runs on the GUI thread, since its alert watch is used on the session's thread
        // only.
        runOnGui([&notice, &mirror = mirror] { notice = mirror->notice(); }, stop);
        if (!notice)
            continue;
        const auto devices = this->devices();
        // Notices go out only when the roster has a device whose platform is ios.
        const bool hasPhone = std::any_of(devices.begin(), devices.end(),
            [](const RosterDevice& device) { return device.platform == RosterDevice::Platform::ios; });
        if (!hasPhone)
            continue;
        const auto key = context.account->currentKey();
        const auto deviceID = context.account->deviceID();
        if (!key || !deviceID)
            continue;
        try {
            // The notice is sealed with the account's current key before it leaves this device.
            context.api->notify(*deviceID, id, NotificationSealer::seal(*notice, *key), stop);
        } catch (...) {
            failed(SyncStall::Direction::sending, std::current_exception());
        }
    }
}

void SyncController::publishControl(std::stop_token stop)
{
    const Context context = this->context();
    if (!context.account || !context.api)
        return;
    const auto deviceID = context.account->deviceID();
    if (!deviceID)
        return;
    const std::string channel = "ctl-" + *deviceID;
    std::shared_ptr<SessionPublisher> publisher;
    {
        std::lock_guard lock(m_lock);
        // One control publisher is made per reset, resuming from the stored cursor of the "ctl-"
        // channel.
        if (!m_control) {
            m_control = std::make_shared<SessionPublisher>(context.account, context.api, channel,
                context.cursors->load(channel).value_or(SessionCursor {}), RecordDirection::fromMac, m_now);
        }
        publisher = m_control;
    }
    std::vector<SyncProject> projects;
    std::vector<SyncModelChoice> models;
    try {
        runOnGui(
            [&] {
                projects = this->projects();
                models = this->models();
            },
            stop);
        // The control meta carries the device name, the models and the projects, and leaves the
        // session fields empty.
        const auto meta = SyncSessionMeta::make(m_deviceName, "", "", false, false, Date::now(), 0, std::string(32, '\0'),
            std::nullopt, models, true, projects);
        publisher->publish(SyncEventPayload {}, meta, stop);
    } catch (...) {
        {
            std::lock_guard lock(m_lock);
            m_controlFailures += 1;
            // Backoff doubles with each failure and is capped at 60 s: 1 failure waits 2 s, 3 wait
            // 8 s, and 6 would be 64 s, so they wait 60 s.
            m_controlRetryAt = m_now().adding(std::min(std::pow(2.0, m_controlFailures), 60.0));
        }
        failed(SyncStall::Direction::sending, std::current_exception());
        return;
    }
    context.cursors->save(publisher->cursor(), channel);
    std::lock_guard lock(m_lock);
    // The recorded projects let `tick` skip repeat publishes and let `handleCommand` check
    // new-session requests against what the phone was shown.
    m_publishedProjects = projects;
    m_controlFailures = 0;
    m_controlRetryAt.reset();
    m_stalls.succeeded(SyncStall::Direction::sending);
}

std::optional<std::size_t> SyncController::receiveCommands(std::int64_t wait, std::stop_token stop)
{
    const Context context = this->context();
    if (!context.account || !context.api)
        return std::nullopt;
    const auto deviceID = context.account->deviceID();
    // Commands on this id are for the control channel, not for a session.
    const std::optional<std::string> controlID = deviceID ? std::optional("ctl-" + *deviceID) : std::nullopt;
    std::vector<ReceivedCommand> received;
    try {
        received = CommandReceiver(context.account, context.api, m_now).receive(std::nullopt, wait, stop);
    } catch (...) {
        const auto error = std::current_exception();
        // A device that is no longer paired is reset on the GUI thread, because the reset stops
        // this very loop.
        if (isNotPaired(error)) {
            // Reset on the GUI thread: this loop is among those it stops.
            postQueued(this, [this, account = context.account] {
                // If the account has changed since then, this queued reset is stale and does
                // nothing.
                if (this->context().account != account)
                    return;
                resetPairingState();
                try {
                    account->forget();
                } catch (...) {
                }
                setPhase(Phase { Phase::Off {} });
            });
            setErrorMessage(std::string(removedMessage));
        } else {
            failed(SyncStall::Direction::receiving, error);
        }
        return std::nullopt;
    }
    // The roster the receive refreshed is shown only if it differs from the devices already shown.
    if (const auto roster = context.account->roster(); roster && roster->devices != devices())
        setDevices(roster->devices);
    std::optional<std::vector<SyncProject>> offered;
    {
        std::lock_guard lock(m_lock);
        offered = m_publishedProjects;
    }
    for (const auto& command : received)
        handleCommand(command.sessionID, command.command.action, controlID, offered, stop);
    {
        std::lock_guard lock(m_lock);
        m_stalls.succeeded(SyncStall::Direction::receiving);
    }
    return received.size();
}

void SyncController::handleCommand(const std::string& sessionID, const CommandAction& action,
    const std::optional<std::string>& controlID, const std::optional<std::vector<SyncProject>>& offered,
    std::stop_token stop)
{
    // Any id other than the control channel's is taken to be a session. Commands for unknown
    // sessions are dropped.
    if (!controlID || sessionID != *controlID) {
        std::shared_ptr<SessionMirror> mirror;
        {
            std::lock_guard lock(m_lock);
            const auto found = m_mirrors.find(sessionID);
            if (found != m_mirrors.end())
                mirror = found->second;
        }
        if (!mirror)
            return;
        // The command is applied on the GUI thread and then synced at once, so the phone sees the
        // result without waiting for the next poll.
        runOnGui([&] { mirror->apply(action); }, stop);
        try {
            mirror->sync(stop);
        } catch (...) {
            // The next pass publishes the change.
        }
        return;
    }
    const auto* start = std::get_if<CommandAction::NewSession>(&action.value);
    // On the control channel only NewSession is acted on.
    if (!start)
        return;
    runOnGui(
        [&] {
            // What was published; before anything was, what the app offers now.
            const auto projects = offered ? *offered : this->projects();
            // The requested path must match a listed project, or no session is started.
            const bool listed = std::any_of(projects.begin(), projects.end(),
                [&](const SyncProject& project) { return project.path == start->projectPath; });
            if (listed)
                onNewSession(start->projectPath, start->prompt);
        },
        stop);
}

// MARK: Pairing and devices

void SyncController::turnOn()
{
    const Context context = this->context();
    // Turning on works only from Off.
    if (!context.account || !phase().is(Phase::Off {}))
        return;
    setPhase({ Phase::Working { "Ligando…" } });
    inBackground([this, context](std::stop_token stop) {
        try {
            context.account->setUpAsFirstDevice(m_deviceName, stop);
        } catch (const SyncAPIError& error) {
            setPhase({ Phase::Off {} });
            // A server error with code "sync_already_set_up" gets its own message, and any other
            // error shows its text.
            if (error.kind() == SyncAPIError::Kind::server && error.code() == "sync_already_set_up")
                setErrorMessage(std::string(alreadySetUpMessage));
            else
                show(std::current_exception());
            return;
        } catch (...) {
            setPhase({ Phase::Off {} });
            show(std::current_exception());
            return;
        }
        // The device list first: whoever sees the phase turn on sees it.
        refreshDevices(*context.account);
        setPhase({ Phase::On {} });
        startLoopIfNeeded();
    });
}

void SyncController::join(const std::string& code)
{
    const Context context = this->context();
    if (!context.account || !phase().is(Phase::Off {}))
        return;
    setPhase({ Phase::Working { "Esperando a aprovação no outro aparelho…" } });
    inBackground([this, context, code = trimmed(code)](std::stop_token stop) {
        try {
            const auto ticket = context.account->join(code, m_deviceName, stop);
            // The short code is shown so the user can compare it on the approving device.
            setPhase({ Phase::Working { "No outro aparelho, confira o código " + ticket.shortCode + " e aprove." } });
            context.account->waitUntilApproved(ticket, stop);
        } catch (...) {
            setPhase({ Phase::Off {} });
            show(std::current_exception());
            return;
        }
        // The device list first: whoever sees the phase turn on sees it.
        refreshDevices(*context.account);
        setPhase({ Phase::On {} });
        startLoopIfNeeded();
    });
}

void SyncController::startPairing()
{
    const Context context = this->context();
    if (!context.account || !phase().is(Phase::On {}))
        return;
    setErrorMessage(std::nullopt);
    std::uint64_t generation;
    {
        std::lock_guard lock(m_lock);
        generation = m_generation;
    }
    inBackground([this, context, generation](std::stop_token stop) {
        std::optional<PairingInvite> started;
        try {
            started = context.account->startPairing(stop);
        } catch (...) {
            show(std::current_exception());
            return;
        }
        const PairingInvite invite = std::move(*started);
        std::unique_lock lock(m_lock);
        // A reset since this started makes the invite stale, so it is dropped without starting a
        // wait.
        if (m_generation != generation)
            return;
        m_invite = invite;
        Loop waiting;
        waiting.thread = std::jthread([this, account = context.account, invite, ended = waiting.ended](std::stop_token stop) {
            try {
                const auto candidate = account->waitForAnswer(invite, stop);
                // A stopped wait, from `cancelPairing` or a reset, changes no phase and shows no
                // error.
                if (!stop.stop_requested()) {
                    {
                        std::lock_guard lock(m_lock);
                        m_candidate = candidate;
                    }
                    setPhase({ Phase::Confirming { candidate.responder.name, candidate.shortCode } });
                }
            } catch (...) {
                if (!stop.stop_requested()) {
                    setPhase({ Phase::On {} });
                    show(std::current_exception());
                }
            }
            ended->store(true);
        });
        // An earlier wait is let go, not cancelled.
        if (m_waiting)
            m_retired.push_back(std::move(*m_waiting));
        m_waiting = std::move(waiting);
        // The lock is released before `setPhase`, because `assign` locks `m_lock` itself.
        lock.unlock();
        setPhase({ Phase::ShowingCode { invite.code(), Date::fromUnixSeconds(static_cast<double>(invite.expiresAt())) } });
    });
}

void SyncController::approve()
{
    const Context context = this->context();
    std::optional<PairingInvite> invite;
    std::optional<PairingCandidate> candidate;
    {
        std::lock_guard lock(m_lock);
        invite = m_invite;
        candidate = m_candidate;
    }
    // Approval needs a stored invite, a candidate, and the Confirming phase.
    if (!context.account || !invite || !candidate || !phase().is(Phase::Confirming {}))
        return;
    setPhase({ Phase::Working { "Adicionando…" } });
    inBackground([this, context, invite = *invite, candidate = *candidate](std::stop_token stop) {
        try {
            // A failed approval is shown, but the invite is still cleared and the phase returns to
            // On.
            context.account->approve(candidate, invite, stop);
        } catch (...) {
            show(std::current_exception());
        }
        {
            std::lock_guard lock(m_lock);
            m_invite.reset();
            m_candidate.reset();
        }
        refreshDevices(*context.account);
        setPhase({ Phase::On {} });
    });
}

void SyncController::cancelPairing()
{
    const Context context = this->context();
    std::optional<PairingInvite> invite;
    {
        std::lock_guard lock(m_lock);
        // The waiting loop is stopped, so its answer or error is ignored when it arrives.
        if (m_waiting)
            m_waiting->thread.request_stop();
        invite = m_invite;
        m_invite.reset();
        m_candidate.reset();
    }
    if (!context.account)
        return;
    inBackground([this, context, invite](std::stop_token stop) {
        if (invite) {
            try {
                // A rejection that fails is ignored, since the invite is cleared either way.
                context.account->reject(*invite, stop);
            } catch (...) {
            }
        }
        // The state the account really has: a device that is not paired yet
        // (one that was joining) is not shown as on.
        setPhase(context.account->isPaired() ? Phase { Phase::On {} } : Phase { Phase::Off {} });
    });
}

void SyncController::remove(const std::string& deviceID)
{
    const Context context = this->context();
    if (!context.account || !phase().is(Phase::On {}))
        return;
    inBackground([this, context, deviceID](std::stop_token stop) {
        try {
            // A failed revoke is shown, and the roster is refreshed in both cases.
            context.account->revoke(deviceID, stop);
        } catch (...) {
            show(std::current_exception());
        }
        refreshDevices(*context.account);
    });
}

void SyncController::turnOffHere()
{
    const Context context = this->context();
    if (!context.account)
        return;
    // This runs on the calling thread: the reset stops every loop, the account forgets its
    // pairing, with errors ignored, and the phase becomes Off.
    resetPairingState();
    try {
        context.account->forget();
    } catch (...) {
    }
    setPhase({ Phase::Off {} });
}

} // namespace zephra
