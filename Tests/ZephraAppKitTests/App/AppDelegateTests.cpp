// The quit guard against the real app model: a started session's terminal
// tab runs a real command in bash.

#include "ShellTestSupport.h"

#include "ZephraAppKit/App/AppDelegate.h"
#include "ZephraAppKit/Terminal/TerminalTabs.h"

#include <QGuiApplication>
#include <QSignalSpy>

#include <csignal>
#include <fstream>

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

namespace {

// Opens the project when built, so model->terminal() is ready. terminated counts calls to the
// terminate hook, which replaces ending the process.
struct QuitFixture : OpenProjectFixture {
    int terminated = 0;

    QuitFixture() { EXPECT_TRUE(open()); }

    AppDelegate::Dependencies dependencies()
    {
        AppDelegate::Dependencies result;
        // Counting instead of quitting lets each test check that the app would end exactly once.
        result.terminate = [this] { ++terminated; };
        // Far beyond the terminals' own grace: these tests see the terminals
        // end by themselves.
        result.closeLimit = std::chrono::minutes(5);
        return result;
    }

    // Starts `command` in a new tab and waits until it counts as running.
    void run(const std::string& command)
    {
        auto& tabs = *model->terminal();
        std::optional<TerminalRunReceipt> receipt;
        // The receipt arrives through a callback. The wait holds here until it does, and an error
        // in it fails the test.
        tabs.run(command, std::nullopt, false, [&](TerminalRunReceipt r) { receipt = std::move(r); });
        ASSERT_TRUE(waitUntil([&] { return receipt.has_value(); }));
        ASSERT_FALSE(receipt->error) << *receipt->error;
    }

    // Reads the state letter from /proc/<pid>/stat, two characters after the last closing
    // parenthesis. It is searched from the end because the command name inside the parentheses may
    // hold one. An unreadable file means the process is gone.
    static bool gone(pid_t pid)
    {
        // Ended: no such process, or a zombie nobody has reaped yet.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    }

    // Gives nullopt until the file holds a positive number, so callers can poll it while the
    // script starts.
    static std::optional<pid_t> readPID(const fs::path& file)
    {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0)
            return pid;
        return std::nullopt;
    }
};

} // namespace

// A count of one takes the singular noun; the other tested counts take the plural.
TEST(AppDelegate, RunningMessageNamesTheCount)
{
    struct Case {
        int count;
        const char* text;
    };
    for (auto [count, text] : { Case { 1, "Há 1 comando rodando no terminal." },
             Case { 2, "Há 2 comandos rodando no terminal." }, Case { 12, "Há 12 comandos rodando no terminal." } })
        EXPECT_EQ(AppDelegate::runningMessage(count).toStdString(), text);
}

// With no model nothing can be running, so the delegate answers terminateNow and calls terminate
// at once without asking.
TEST(AppDelegate, WithoutAModelQuitsAtOnce)
{
    int terminated = 0;
    AppDelegate::Dependencies dependencies;
    dependencies.terminate = [&] { ++terminated; };
    AppDelegate delegate(nullptr, dependencies);
    EXPECT_EQ(delegate.shouldTerminate(), AppDelegate::Reply::terminateNow);
    EXPECT_FALSE(delegate.asking());
    EXPECT_EQ(terminated, 1);
}

// With no open-window action the reopen is reported as handled. With one, visible windows leave it
// unused and return true, while no visible windows call it and return false.
TEST(AppDelegate, ReopenOpensTheMainWindowOnlyWithoutVisibleWindows)
{
    AppDelegate delegate(nullptr);
    EXPECT_TRUE(delegate.shouldHandleReopen(false)) << "no window-opening action yet";
    int opened = 0;
    delegate.setOpenMainWindow([&] { ++opened; });
    EXPECT_TRUE(delegate.shouldHandleReopen(true));
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(delegate.shouldHandleReopen(false));
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(AppDelegate::shouldTerminateAfterLastWindowClosed());
}

// mainWindowClosing returns true, letting only the window close, when hasTray reports a shown
// tray. With no hook, or a hidden tray, it quits instead.
TEST(AppDelegate, ClosingTheMainWindowQuitsOnlyWithoutATrayIcon)
{
    struct Case {
        std::optional<bool> tray; // none: no tray at all
        bool windowCloses;
        int terminations;
    };
    for (auto [tray, windowCloses, terminations] :
        { Case { std::nullopt, false, 1 }, Case { false, false, 1 }, Case { true, true, 0 } }) {
        int terminated = 0;
        AppDelegate::Dependencies dependencies;
        dependencies.terminate = [&] { ++terminated; };
        if (tray)
            dependencies.hasTray = [shown = *tray] { return shown; };
        AppDelegate delegate(nullptr, dependencies);
        EXPECT_EQ(delegate.mainWindowClosing(), windowCloses) << (tray ? *tray : -1);
        EXPECT_EQ(terminated, terminations) << (tray ? *tray : -1);
    }

    // The app itself never ends with its last window: the guard decides.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    ASSERT_TRUE(application);
    bool before = application->quitOnLastWindowClosed();
    // didFinishLaunching turns quitOnLastWindowClosed off. The old value is restored because the
    // one application object is shared by every test in the process.
    AppDelegate(nullptr).didFinishLaunching();
    EXPECT_FALSE(application->quitOnLastWindowClosed());
    application->setQuitOnLastWindowClosed(before);
}

TEST(AppDelegate, WithATrayIconClosingTheWindowAsksNothingWhileCommandsRun)
{
    QuitFixture f;
    f.run("sleep 600");
    ASSERT_TRUE(waitUntil([&] { return f.model->runningTerminalCommands() == 1; }));
    auto dependencies = f.dependencies();
    bool tray = true;
    // tray is captured by reference, so flipping it later changes what the same delegate sees.
    dependencies.hasTray = [&] { return tray; };
    AppDelegate delegate(f.model.get(), dependencies);
    EXPECT_TRUE(delegate.mainWindowClosing());
    EXPECT_FALSE(delegate.asking()) << "the commands keep running with the app";

    // The tray went away: closing is quitting again, and asks first.
    tray = false;
    // Without the tray, closing the window takes the quit path, which asks because a command is
    // running.
    EXPECT_FALSE(delegate.mainWindowClosing());
    EXPECT_TRUE(delegate.asking());
    delegate.answer(true);
    ASSERT_TRUE(waitUntil([&] { return f.terminated == 1; }));
}

// An open but idle tab does not count as running. shouldTerminate replies terminateLater and asks
// nothing, the tabs are ended, and then terminate is called.
TEST(AppDelegate, IdleShellsCloseWithoutAQuestion)
{
    QuitFixture f;
    ASSERT_TRUE(f.model->terminal());
    ASSERT_TRUE(f.model->terminal()->newTab());
    AppDelegate delegate(f.model.get(), f.dependencies());
    EXPECT_EQ(delegate.shouldTerminate(), AppDelegate::Reply::terminateLater);
    EXPECT_FALSE(delegate.asking());
    ASSERT_TRUE(waitUntil([&] { return f.terminated == 1; }));
    EXPECT_TRUE(f.model->terminal()->tabs().empty()) << "idle shells are ended too";
}

// A command that ignores both the hang-up and the terminate still ends: the
// kill after the grace, so quitting always finishes.
TEST(AppDelegate, QuitAsksThenEndsACommandThatIgnoresTerminate)
{
    QuitFixture f;
    auto pidFile = f.scratch / "stubborn.pid";
    // The script ignores TERM and HUP and writes its own pid, so the test can watch that exact
    // process.
    f.run("bash -c 'trap \"\" TERM HUP; echo $$ > " + pidFile.string() + "; while :; do sleep 1; done'");
    ASSERT_TRUE(waitUntil([&] { return QuitFixture::readPID(pidFile).has_value(); }));
    pid_t stubborn = *QuitFixture::readPID(pidFile);
    ASSERT_TRUE(waitUntil([&] { return f.model->runningTerminalCommands() == 1; }));

    AppDelegate delegate(f.model.get(), f.dependencies());
    QSignalSpy asked(&delegate, &AppDelegate::askingChanged);
    // While the question is open the reply is cancel; the answer decides whether the quit goes on.
    EXPECT_EQ(delegate.shouldTerminate(), AppDelegate::Reply::cancel);
    EXPECT_TRUE(delegate.asking());
    EXPECT_EQ(delegate.questionText().toStdString(), "Há 1 comando rodando no terminal.");
    EXPECT_EQ(delegate.informativeText().toStdString(), "Sair encerra todos.");

    // "Cancelar": everything keeps running.
    delegate.answer(false);
    EXPECT_FALSE(delegate.asking());
    EXPECT_FALSE(delegate.closing());
    EXPECT_EQ(f.model->runningTerminalCommands(), 1);
    EXPECT_FALSE(QuitFixture::gone(stubborn));
    EXPECT_EQ(f.terminated, 0);

    // "Sair": the terminals close, then the app quits, once.
    delegate.requestQuit();
    ASSERT_TRUE(delegate.asking());
    delegate.answer(true);
    EXPECT_TRUE(delegate.closing());
    EXPECT_EQ(delegate.shouldTerminate(), AppDelegate::Reply::terminateLater) << "a second request waits for the first";
    ASSERT_TRUE(waitUntil([&] { return f.terminated > 0; }));
    EXPECT_TRUE(waitUntil([&] { return QuitFixture::gone(stubborn); }));
    EXPECT_EQ(f.model->runningTerminalCommands(), 0);
    EXPECT_EQ(f.terminated, 1);
    // askingChanged fired four times: on and off for each of the two questions.
    EXPECT_EQ(asked.count(), 4);
}

// Each run opens its own tab, so the question sums the running commands across both tabs.
TEST(AppDelegate, TwoRunningCommandsAreCountedAcrossTabs)
{
    QuitFixture f;
    f.run("sleep 600");
    f.run("sleep 600");
    ASSERT_TRUE(waitUntil([&] { return f.model->runningTerminalCommands() == 2; }));
    AppDelegate delegate(f.model.get(), f.dependencies());
    delegate.requestQuit();
    EXPECT_EQ(delegate.questionText().toStdString(), "Há 2 comandos rodando no terminal.");
    delegate.answer(true);
    ASSERT_TRUE(waitUntil([&] { return f.terminated == 1; }));
    EXPECT_TRUE(f.model->terminal()->tabs().empty());
}
