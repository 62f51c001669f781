/*
 * Runs one tab's shell on a pseudo-terminal and carries its output from the process's thread to
 * the GUI thread. The process callbacks append bytes or an exit code to the shared Inbox under its
 * mutex, and post one queued applyOutput until that call has drained everything. applyOutput feeds
 * the bytes in pieces through the ledger into the screen and reports each piece as consumed, so
 * the reader's budget opens again. The replay constructor instead feeds a saved history through
 * the ledger once. terminate's callback uses the same inbox path, so its `done` callbacks run only
 * after all remaining output has been applied.
 */
#include "ZephraAppKit/Terminal/TerminalSession.h"

#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraModelKit/Support/UUID.h"

#include <QMetaObject>

#include <algorithm>

namespace zephra {

namespace {

// Lowercase UUID text with its hyphens removed, cut to 16 characters; the shell gets it in
// ZEPHRA_TERMINAL_NONCE and the ledger gets it only when integration is on.
std::string makeNonce()
{
    std::string text = UUID::random().lowerText();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text.substr(0, 16);
}

} // namespace

// What the process's thread hands over to the GUI thread.
struct TerminalSession::Inbox {
    std::mutex mutex;
    std::string bytes;
    // Outer optional: whether an exit was reported at all; inner optional: its code, which may
    // itself be absent.
    std::optional<std::optional<std::int32_t>> exit;
    bool terminated = false;
    // True from the post of an applyOutput until the call that finds the inbox empty, so a burst
    // of data callbacks posts only one call.
    bool scheduled = false;
};

TerminalSession::TerminalSession(int id, const ShellLaunch& launch, const std::filesystem::path& directory, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_nonce(makeNonce())
    , m_hasIntegration(launch.hasIntegration)
    , m_isReplay(false)
    , m_bracketedPaste(launch.bracketedPaste)
    , m_ledger(TerminalLedger::defaultHistoryLimit, launch.hasIntegration ? std::optional(m_nonce) : std::nullopt)
    , m_screen(initialColumns, initialRows)
    , m_inbox(std::make_shared<Inbox>())
{
    auto extra = launch.extraEnvironment;
    extra["ZEPHRA_TERMINAL_NONCE"] = m_nonce;

    auto inbox = m_inbox;
    // Called with the inbox lock held; sets `scheduled` and releases the lock before posting to
    // the GUI thread.
    auto schedule = [this, inbox](std::unique_lock<std::mutex>& lock) {
        if (inbox->scheduled)
            return;
        inbox->scheduled = true;
        lock.unlock();
        QMetaObject::invokeMethod(this, [this] { applyOutput(); }, Qt::QueuedConnection);
    };
    PTYProcess::Options options;
    options.executable = launch.executable;
    options.arguments = launch.arguments;
    options.environment = PTYProcess::allowedEnvironment(SpawnSupport::currentEnvironment(), extra);
    options.directory = directory;
    options.columns = initialColumns;
    options.rows = initialRows;
    // The reader stops once this much is read but not yet reported through consumed() in
    // applyOutput.
    options.readBudget = pendingOutputLimit;
    options.onData = [inbox, schedule](std::string bytes) {
        std::unique_lock lock(inbox->mutex);
        inbox->bytes += bytes;
        schedule(lock);
    };
    options.onExit = [inbox, schedule](std::optional<std::int32_t> code) {
        std::unique_lock lock(inbox->mutex);
        inbox->exit = code;
        schedule(lock);
    };
    m_process = PTYProcess::start(std::move(options));
    // The emulator's answers to status and position queries go back to the shell; a replay session
    // never sets this handler.
    m_screen.setAnswerHandler([this](std::string_view answer) {
        if (m_process)
            m_process->write(answer);
    });
}

TerminalSession::TerminalSession(int preview, std::string_view history, TerminalState state, bool hasIntegration,
    bool watched, bool replay, QObject* parent)
    : QObject(parent)
    , m_id(preview)
    , m_hasIntegration(hasIntegration)
    , m_isReplay(replay)
    , m_bracketedPaste(true)
    , m_watchedRunning(watched)
    , m_ledger(TerminalLedger::defaultHistoryLimit, std::nullopt)
    , m_screen(initialColumns, initialRows)
    , m_inbox(std::make_shared<Inbox>())
{
    // The history goes through the ledger so the screen receives the same render bytes that live
    // output would have produced; muted, so queries inside it get no answer.
    auto received = m_ledger.receive(history);
    m_screen.setAnswersMuted(true);
    m_screen.feed(received.render);
    m_screen.setAnswersMuted(false);
    // Set after feeding, so the given state wins over whatever the ledger derived from the
    // history.
    m_state = state;
}

TerminalSession::~TerminalSession()
{
    // Joins the process's thread while this object can still take its posts.
    m_process.reset();
}

int TerminalSession::processID() const
{
    return m_process ? static_cast<int>(m_process->pid()) : 0;
}

void TerminalSession::setWatchedRunning(bool value)
{
    if (assignChanged(m_watchedRunning, value))
        emit watchedRunningChanged();
}

void TerminalSession::setAwaitingStart(bool value)
{
    if (assignChanged(m_awaitingStart, value))
        emit awaitingStartChanged();
}

void TerminalSession::refreshState()
{
    // Emits only on a real change, although this runs after every chunk and keystroke.
    if (m_state == m_ledger.state())
        return;
    m_state = m_ledger.state();
    emit stateChanged();
}

void TerminalSession::applyOutput()
{
    // Example: 40 KiB waiting with 16 KiB pieces is fed as 16, 16 and 8 KiB, checking the 4 ms
    // deadline after each.
    const auto deadline = std::chrono::steady_clock::now() + applyBudget;
    std::optional<std::optional<std::int32_t>> exit;
    bool terminated = false;
    for (;;) {
        if (m_unappliedAt >= m_unapplied.size()) {
            // Everything taken at once, so a piece never moves the rest.
            std::lock_guard lock(m_inbox->mutex);
            m_unapplied.clear();
            m_unappliedAt = 0;
            std::swap(m_unapplied, m_inbox->bytes);
            // The exit and termination are taken only once no bytes remain, so they follow all
            // output read before them; data arriving later finds `scheduled` false and posts a new
            // call.
            if (m_unapplied.empty()) {
                exit = std::exchange(m_inbox->exit, std::nullopt);
                terminated = std::exchange(m_inbox->terminated, false);
                m_inbox->scheduled = false;
                break;
            }
        }
        std::size_t size = std::min(pieceSize, m_unapplied.size() - m_unappliedAt);
        std::string_view piece(m_unapplied.data() + m_unappliedAt, size);
        m_unappliedAt += size;
        received(piece);
        // Frees this piece's share of the read budget so a waiting reader can continue.
        if (m_process)
            m_process->consumed(size);
        if (std::chrono::steady_clock::now() >= deadline) {
            // The rest in a later turn of the event loop: other events go first.
            QMetaObject::invokeMethod(this, [this] { applyOutput(); }, Qt::QueuedConnection);
            return;
        }
    }
    if (exit)
        exited(*exit);
    if (terminated) {
        m_process.reset();
        // Moved out first, so a callback that calls terminate again sees no process and runs its
        // `done` at once rather than being added to this list.
        auto done = std::move(m_terminated);
        m_terminated.clear();
        for (auto& callback : done)
            callback();
    }
}

void TerminalSession::received(std::string_view chunk)
{
    // The ledger splits the chunk into bytes to draw and events; the state is refreshed before
    // both, so handlers see the current state.
    auto result = m_ledger.receive(chunk);
    refreshState();
    if (!result.render.empty()) {
        m_screen.feed(result.render);
        if (m_onRender)
            m_onRender(result.render);
        emit screenChanged();
    }
    if (!result.events.empty() && m_onEvents)
        m_onEvents(result.events);
}

void TerminalSession::exited(std::optional<std::int32_t> code)
{
    auto events = m_ledger.shellExited(code);
    refreshState();
    static constexpr std::string_view endText = "\r\n[shell encerrado]\r\n";
    // The end line is fed and passed to the render handler like output, after the ledger has
    // recorded the exit.
    m_screen.feed(endText);
    if (m_onRender)
        m_onRender(endText);
    emit screenChanged();
    if (m_onEvents)
        m_onEvents(events);
}

void TerminalSession::send(const std::string& command)
{
    // The shell receives the command wrapped as one paste; the carriage return after the end
    // marker submits it.
    std::string text = m_bracketedPaste ? "\x1b[200~" + command + "\x1b[201~" : command;
    text += '\r';
    if (m_process)
        m_process->write(text);
}

void TerminalSession::userInput(std::string_view bytes)
{
    // Without a shell nothing is typed anywhere: a replay tab keeps its state.
    if (!m_process)
        return;
    // The ledger sees the keystrokes before they are sent, so the state can move to typing.
    m_ledger.userTyped(bytes);
    refreshState();
    m_process->write(bytes);
}

void TerminalSession::resize(int columns, int rows)
{
    // Bounded to 1 through 65535; a width of 0 becomes 1.
    columns = std::clamp(columns, 1, 65535);
    rows = std::clamp(rows, 1, 65535);
    m_screen.resize(columns, rows);
    if (m_process)
        m_process->resize(columns, rows);
}

void TerminalSession::terminate(std::function<void()> done)
{
    // Without a shell there is nothing to wait for, so `done` runs at once.
    if (!m_process) {
        if (done)
            done();
        return;
    }
    if (done)
        m_terminated.push_back(std::move(done));
    auto inbox = m_inbox;
    // The grace of 2 seconds is passed in milliseconds; the completion marks the inbox and posts
    // applyOutput just as the data callbacks do.
    m_process->terminate(std::chrono::duration_cast<std::chrono::milliseconds>(terminateGrace), [this, inbox] {
        std::unique_lock lock(inbox->mutex);
        inbox->terminated = true;
        if (inbox->scheduled)
            return;
        inbox->scheduled = true;
        lock.unlock();
        QMetaObject::invokeMethod(this, [this] { applyOutput(); }, Qt::QueuedConnection);
    });
}

} // namespace zephra
