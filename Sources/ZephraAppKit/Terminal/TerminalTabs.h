#pragma once

#include "ZephraAppKit/Terminal/SessionTerminal.h"
#include "ZephraAppKit/Terminal/TerminalSession.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace zephra {

// The terminal tabs of one agent session: live tabs with their shells,
// replay tabs of saved histories, the active tab, and what the agent does
// with them (type a command, read a tab, be told when a watched command
// ends). Everything lives on the GUI thread; the engine's blocking calls
// hand their work to it and wait.
class TerminalTabs : public QObject, public SessionTerminal {
    Q_OBJECT
    Q_PROPERTY(bool hasPendingNotices READ hasPendingNotices NOTIFY hasPendingNoticesChanged)
    Q_PROPERTY(int runs READ runs NOTIFY runsChanged)

public:
    struct Target {
        struct Use {
            int tab = 0;
            bool operator==(const Use&) const = default;
        };
        struct Refuse {
            std::string reason;
            bool operator==(const Refuse&) const = default;
        };
        struct NewTab {
            bool operator==(const NewTab&) const = default;
        };
        std::variant<Use, Refuse, NewTab> value;
        bool operator==(const Target&) const = default;
    };

    struct TabState {
        int id = 0;
        TerminalState state;
    };

    static constexpr std::size_t maxReadBytes = 16384;
    static constexpr auto promptWait = std::chrono::seconds(10);
    static constexpr auto plainShellWait = std::chrono::milliseconds(500);

    TerminalTabs(std::filesystem::path directory, std::filesystem::path home, std::filesystem::path support,
        std::string shell, std::filesystem::path historyFolder, QObject* parent = nullptr);
    // A tab set of the given sessions (which it takes over), for previews.
    TerminalTabs(std::vector<TerminalSession*> preview, std::optional<int> active, QObject* parent = nullptr);
    ~TerminalTabs() override;

    // A tab set shared with an engine: the last owner may let it go on any
    // thread; it is then deleted on its own.
    template<typename... Arguments>
    static std::shared_ptr<TerminalTabs> make(Arguments&&... arguments)
    {
        return std::shared_ptr<TerminalTabs>(new TerminalTabs(std::forward<Arguments>(arguments)...), release);
    }

    const std::vector<TerminalSession*>& tabs() const { return m_tabs; }
    TerminalSession* tab(int id) const;
    std::optional<int> activeTab() const { return m_activeTab; }
    void setActiveTab(std::optional<int> id);
    int runs() const { return m_runs; }
    const std::filesystem::path& historyFolder() const { return m_historyFolder; }
    const std::filesystem::path& directory() const { return m_directory; }
    const std::string& shell() const { return m_shell; }

    // Opens a live tab and makes it active; null when no shell could start.
    TerminalSession* newTab();
    // Closes the tab and deletes its history file; `done` runs on the GUI
    // thread once its shell has ended. An unknown id ends at once.
    void close(int id, std::function<void()> done = {});
    void watchRunning(int tab);

    // The agent's run, on the GUI thread: `done` gets the receipt (at once,
    // or after a new tab's first prompt).
    void run(const std::string& command, std::optional<int> tab, bool watched,
        std::function<void(TerminalRunReceipt)> done);
    // The agent's read, on the GUI thread.
    std::optional<TerminalReadout> readout(std::optional<int> tab, int maxLines) const;

    static Target target(std::optional<int> requested, const std::vector<TabState>& tabs, std::optional<int> active);
    static std::string describe(const TerminalState& state);

    // TerminalControlling, from any thread but the GUI thread: the work moves
    // to the GUI thread and the caller waits (CancellationError on a stop).
    TerminalRunReceipt run(const std::string& command, std::optional<int> tab, bool watched,
        std::stop_token token) override;
    std::optional<TerminalReadout> read(std::optional<int> tab, int maxLines, std::stop_token token) override;
    // Any thread.
    std::vector<std::string> takeFinishedNotices() override;

    // TerminalWaking and SessionTerminal.
    bool hasPendingNotices() const override;
    int runningCommands() const override;
    void closeAll(std::function<void()> done = {}) override;
    void setOnWatchedFinished(std::function<void()> callback) override { m_onWatchedFinished = std::move(callback); }
    const std::function<void()>& onWatchedFinished() const override { return m_onWatchedFinished; }
    void restoreHistory(const std::filesystem::path& folder) override;

signals:
    void tabsChanged();
    void activeTabChanged();
    void hasPendingNoticesChanged();
    void runsChanged();

private:
    static void release(TerminalTabs* tabs);
    void adopt(TerminalSession* session);
    void handle(const std::vector<TerminalLedger::Event>& events, TerminalSession* session);
    void close(int id, bool keepHistory, std::function<void()> done);
    void saveHistory(const TerminalSession& session) const;
    void waitForPrompt(TerminalSession* session, std::function<void()> then);
    void type(TerminalSession* session, const std::string& command, bool watched,
        const std::function<void(TerminalRunReceipt)>& done);
    void queueNotice(std::string notice);
    std::filesystem::path historyFile(int id) const;

    std::vector<TerminalSession*> m_tabs; // children of this object
    std::optional<int> m_activeTab;
    std::function<void()> m_onWatchedFinished;
    std::filesystem::path m_historyFolder;
    int m_runs = 0;
    std::filesystem::path m_directory;
    std::filesystem::path m_home;
    std::filesystem::path m_support;
    std::string m_shell;
    // Only grows, never past the largest int: ids are never reused.
    std::int64_t m_nextID = 1;
    std::set<int> m_armed;
    std::set<std::string> m_watched;
    // Tabs whose last command ended and whose next prompt mark is the one the
    // shell prints with that end, before it reads anything typed since.
    std::set<int> m_promptOwed;
    mutable std::mutex m_noticesMutex; // the engine takes notices from its own thread
    std::vector<std::string> m_notices;
};

} // namespace zephra
