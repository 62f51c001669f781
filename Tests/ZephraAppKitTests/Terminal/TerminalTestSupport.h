/*
 * Test helpers that turn the terminal tabs' callback-based, asynchronous API into blocking calls
 * for tests on the GUI thread. waitUntil pumps the Qt event loop until a condition holds or a
 * deadline passes. ScopedVariable sets one environment variable of this process and restores it
 * afterwards. TerminalFixture builds scratch project, home and support folders, points HOME at the
 * home, unsets ZDOTDIR and HISTFILE, and owns a TerminalTabs over these folders. Its helpers all
 * wait through waitUntil, and its destructor closes every tab before the scratch folder goes away.
 */
#pragma once

#include "Peers/ScratchFolder.h"
#include "ZephraAppKit/Terminal/TerminalTabs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zephra::testing {

// Runs the GUI thread's event loop until `condition` holds or the deadline
// passes.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30))
{
    // The default limit is 30 seconds, measured on the steady clock.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The 25 ms timer makes sure processEvents returns even when no other event comes, so the
        // deadline and the condition are checked at least that often.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(25);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// An environment variable of this process set for one test.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value)
        : m_name(name)
    {
        // Copies the old value before set, because setenv may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        set(value);
    }
    // Restores the old value, or removes the variable if it was unset before.
    ~ScopedVariable() { set(m_old); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(m_name, value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // Points at the caller's string, which must outlive this object; the fixture passes literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// A project, a home and a support folder of their own, and the tab set of a
// session over them; the shells read the home's start-up files only.
struct TerminalFixture {
    ScratchFolder scratch;
    // Members are initialised in declaration order, so the scratch folder exists before these
    // paths, and the variables are set before tabs is built.
    std::filesystem::path project = scratch / "project";
    std::filesystem::path home = scratch / "home";
    std::filesystem::path support = scratch / "support";
    ScopedVariable homeVariable { "HOME", home.string() };
    // Unset so the shells find neither the user's zsh start-up folder nor the user's history file.
    ScopedVariable zdotdir { "ZDOTDIR", std::nullopt };
    ScopedVariable histfile { "HISTFILE", std::nullopt };
    std::unique_ptr<TerminalTabs> tabs;

    explicit TerminalFixture(const std::string& shell)
    {
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(home);
        // Pending notices are stored under the scratch support folder.
        tabs = std::make_unique<TerminalTabs>(project, home, support, shell, support / "terminal" / "pending");
    }
    ~TerminalFixture()
    {
        bool closed = false;
        tabs->closeAll([&] { closed = true; });
        // Waits up to the default limit, so shells are closed before the scratch folder is
        // removed.
        waitUntil([&] { return closed; });
    }

    // A live tab at its first prompt.
    TerminalSession* openTab()
    {
        auto* session = tabs->newTab();
        if (session)
            waitUntil([&] { return !session->state().is(TerminalState::Kind::starting); });
        return session;
    }
    TerminalRunReceipt run(const std::string& command, std::optional<int> tab = std::nullopt, bool watched = true)
    {
        std::optional<TerminalRunReceipt> receipt;
        tabs->run(command, tab, watched, [&](TerminalRunReceipt r) { receipt = std::move(r); });
        waitUntil([&] { return receipt.has_value(); });
        // On timeout this returns a receipt with tab -1 and the error "no receipt".
        return receipt.value_or(TerminalRunReceipt { -1, std::nullopt, false, "no receipt" });
    }
    std::vector<std::string> waitForNotices(std::size_t count = 1)
    {
        std::vector<std::string> notices;
        waitUntil([&] {
            // Drains the queue on every check and keeps what was taken, until at least `count`
            // notices are collected.
            for (auto& notice : tabs->takeFinishedNotices())
                notices.push_back(std::move(notice));
            return notices.size() >= count;
        });
        return notices;
    }
    static bool waitForIdle(TerminalSession* session)
    {
        // Also waits for awaitingStart to clear, not only for the idle state.
        return waitUntil([&] { return session->state() == TerminalState::idle() && !session->awaitingStart(); });
    }
};

} // namespace zephra::testing
