#pragma once

#include "ZephraAppKit/Terminal/PTYProcess.h"
#include "ZephraAppKit/Terminal/ShellLaunch.h"
#include "ZephraAppKit/Terminal/TerminalLedger.h"
#include "ZephraAppKit/Terminal/TerminalScreen.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// One terminal tab: its shell on a pseudo-terminal, its ledger and its
// emulator state. Output is read on the process's thread, gathered, and
// applied on the GUI thread in batches; the reader waits while a batch's
// worth is still unapplied, so a flood cannot swamp the GUI thread. A replay
// tab shows a saved history and has no shell. GUI thread only.
class TerminalSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(int id READ id CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool hasIntegration READ hasIntegration CONSTANT)
    Q_PROPERTY(bool isReplay READ isReplay CONSTANT)
    Q_PROPERTY(bool watchedRunning READ watchedRunning NOTIFY watchedRunningChanged)
    Q_PROPERTY(bool awaitingStart READ awaitingStart NOTIFY awaitingStartChanged)

public:
    static constexpr int initialColumns = 120;
    static constexpr int initialRows = 32;
    static constexpr auto terminateGrace = std::chrono::seconds(2);
    // Output read but not yet applied; past it the reader waits.
    static constexpr std::size_t pendingOutputLimit = 1024 * 1024;
    // Output is applied in pieces of this size for at most `applyBudget` per
    // turn of the event loop, so a flood leaves the GUI thread its frames.
    static constexpr std::size_t pieceSize = 16 * 1024;
    static constexpr auto applyBudget = std::chrono::milliseconds(4);

    using RenderHandler = std::function<void(std::string_view)>;
    using EventsHandler = std::function<void(const std::vector<TerminalLedger::Event>&)>;

    // A live tab; throws PTYProcess::StartFailed.
    TerminalSession(int id, const ShellLaunch& launch, const std::filesystem::path& directory, QObject* parent = nullptr);
    // A replay tab (or a preview) of a saved history, without a shell.
    TerminalSession(int preview, std::string_view history, TerminalState state, bool hasIntegration, bool watched,
        bool replay, QObject* parent = nullptr);
    // Ends a shell still running at once.
    ~TerminalSession() override;

    int id() const { return m_id; }
    QString title() const { return QStringLiteral("Terminal %1").arg(m_id); }
    const TerminalState& state() const { return m_state; }
    bool hasIntegration() const { return m_hasIntegration; }
    bool isReplay() const { return m_isReplay; }
    bool bracketedPaste() const { return m_bracketedPaste; }
    bool watchedRunning() const { return m_watchedRunning; }
    bool awaitingStart() const { return m_awaitingStart; }
    void setWatchedRunning(bool value);
    void setAwaitingStart(bool value);

    std::string_view history() const { return m_ledger.history(); }
    const std::vector<TerminalCommandRecord>& records() const { return m_ledger.records(); }
    const TerminalLedger& ledger() const { return m_ledger; }
    const TerminalScreen& screen() const { return m_screen; }
    bool hasProcess() const { return m_process != nullptr; }
    // Empty for a replay tab.
    const std::string& nonce() const { return m_nonce; }
    // The child's process id; 0 without a shell.
    int processID() const;

    void setOnRender(RenderHandler handler) { m_onRender = std::move(handler); }
    void setOnEvents(EventsHandler handler) { m_onEvents = std::move(handler); }

    // Types one command line: bracketed-paste-wrapped when the shell takes
    // it, then a carriage return.
    void send(const std::string& command);
    void userInput(std::string_view bytes);
    void resize(int columns, int rows);
    // Ends the shell (hang-up, kill after the grace); `done` runs on the GUI
    // thread once it has ended.
    void terminate(std::function<void()> done = {});

signals:
    void stateChanged();
    void watchedRunningChanged();
    void awaitingStartChanged();
    // The emulator state changed.
    void screenChanged();

private:
    struct Inbox;

    void applyOutput();
    void received(std::string_view chunk);
    void exited(std::optional<std::int32_t> code);
    void refreshState();

    int m_id;
    std::string m_nonce;
    bool m_hasIntegration;
    bool m_isReplay;
    bool m_bracketedPaste;
    bool m_watchedRunning = false;
    bool m_awaitingStart = false;
    TerminalState m_state;
    TerminalLedger m_ledger;
    TerminalScreen m_screen;
    RenderHandler m_onRender;
    EventsHandler m_onEvents;
    std::shared_ptr<Inbox> m_inbox;
    std::string m_unapplied; // taken from the inbox, applied from `m_unappliedAt` on
    std::size_t m_unappliedAt = 0;
    std::unique_ptr<PTYProcess> m_process;
    std::vector<std::function<void()>> m_terminated;
};

} // namespace zephra
