// Real bash and zsh in real pseudo-terminals, driven as the agent and the
// user drive them.
#include "TerminalTestSupport.h"

#include "Peers/ScratchFolder.h"
#include "ZephraAppKit/Terminal/ShellIntegration.h"
#include "ZephraAppKit/Terminal/TerminalWake.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace zephra {
namespace {

using testing::TerminalFixture;
using testing::waitUntil;

// Passes the raw history through TerminalText::clean, so tests can search it and print it on
// failure as text.
std::string historyText(const TerminalSession& session)
{
    return TerminalText::clean(session.history());
}

// Takes a shell path as its parameter; the instantiation below runs each TEST_P once with bash and
// once with zsh.
class Shells : public ::testing::TestWithParam<std::string> {};

TEST_P(Shells, AWatchedCommandRunsInTheProjectAndItsEndIsNoticed)
{
    TerminalFixture test(GetParam());
    // The doubled backslashes reach the shell as \n inside printf's format, so the command prints
    // two lines after pwd's output.
    auto receipt = test.run("cd . && pwd && printf 'line one\\nline two\\n'");
    ASSERT_FALSE(receipt.error) << *receipt.error;
    EXPECT_EQ(receipt.tab, 1);
    // The receipt reports a watched command whose end is detected, in the new tab 1.
    EXPECT_EQ(receipt.commandKey, "1:next");
    EXPECT_TRUE(receipt.detectsEnd);
    auto notices = test.waitForNotices();
    ASSERT_EQ(notices.size(), 1u);
    // Both the Directory line and pwd's output are compared with the canonical project path.
    std::string project = std::filesystem::canonical(test.project).string();
    EXPECT_TRUE(notices[0].starts_with("A watched command finished in terminal tab 1: exit code 0 after ")) << notices[0];
    EXPECT_NE(notices[0].find("\nCommand: cd . && pwd && printf 'line one\\nline two\\n'\nDirectory: " + project
                  + "\nOutput:\n<terminal_output>\n" + project + "\nline one\nline two\n</terminal_output>\n"),
        std::string::npos)
        << notices[0];
    // After the notice the tab must return to idle, the watch must be cleared and exactly one run
    // must be counted.
    auto* session = test.tabs->tab(1);
    ASSERT_TRUE(session);
    EXPECT_TRUE(TerminalFixture::waitForIdle(session));
    EXPECT_FALSE(session->watchedRunning());
    EXPECT_EQ(test.tabs->runs(), 1);
    // The marks carried the nonce and never reached the screen or the history.
    EXPECT_EQ(session->history().find("\x1b]133;"), std::string::npos);
    // Neither an OSC 133 mark nor the tab's nonce may remain in the stored history.
    EXPECT_EQ(session->history().find(session->nonce()), std::string::npos);
}

TEST_P(Shells, ExitStatusEmptyLinesAndForeignMarks)
{
    TerminalFixture test(GetParam());
    auto* session = test.openTab();
    ASSERT_TRUE(session);
    ASSERT_EQ(session->state(), TerminalState::idle());
    session->send("sh -c 'exit 7'");
    // Waits for the exit code as well as the record, because a record can exist before its exit
    // code is filled in.
    ASSERT_TRUE(waitUntil([&] { return session->records().size() == 1 && session->records()[0].exitCode; }));
    EXPECT_EQ(session->records()[0].exitCode, 7);
    EXPECT_EQ(session->records()[0].command, "sh -c 'exit 7'");

    // Return on an empty line is no command.
    std::size_t before = session->history().size();
    session->send("");
    ASSERT_TRUE(waitUntil([&] { return session->history().size() > before && session->state() == TerminalState::idle(); }));
    session->send("echo after-empty");
    ASSERT_TRUE(waitUntil([&] { return session->records().size() == 2 && session->records()[1].exitCode; }));
    EXPECT_EQ(session->records()[1].command, "echo after-empty");

    // A mark with another tab's nonce is output like any other.
    std::string foreign = "\x1b]133;D;9;zephra=ffffffffffffffff\x07";
    // The shell, not the test, turns \033 and \007 into the raw mark bytes. This mark carries a
    // nonce other than this session's, so record 3 still ends with printf's own exit 0.
    session->send("printf '\\033]133;D;9;zephra=ffffffffffffffff\\007foreign-done\\n'");
    ASSERT_TRUE(waitUntil([&] { return session->records().size() == 3 && session->records()[2].exitCode; }));
    EXPECT_EQ(session->records()[2].exitCode, 0);
    // The mark bytes sit in the history directly before foreign-done, so nothing was stripped from
    // them.
    EXPECT_NE(session->history().find(foreign + "foreign-done"), std::string::npos);
}

TEST_P(Shells, AFullScreenProgramAndItsEnd)
{
    TerminalFixture test(GetParam());
    // The file goes into the project folder, which is the shell's working directory, so the
    // relative path works for less.
    testing::writeText(test.project / "notes.txt", "first line of the notes\n");
    auto* session = test.openTab();
    ASSERT_TRUE(session);
    session->send("less notes.txt");
    // The alternate screen keeps the cursor where it was: the text is on some row.
    auto shown = [&] {
        // Checks every row, because the text's row depends on where the cursor was.
        for (int row = 0; row < session->screen().rows(); ++row) {
            if (session->screen().rowText(row) == "first line of the notes")
                return true;
        }
        return false;
    };
    // On timeout, the cleaned history is printed to show what less actually drew.
    ASSERT_TRUE(waitUntil([&] { return session->screen().alternateScreen() && shown(); })) << historyText(*session);
    EXPECT_EQ(session->state(), TerminalState::running(1));
    // Sent as user input, like a key press, rather than as a command line.
    session->userInput("q");
    ASSERT_TRUE(waitUntil([&] { return session->records().size() == 1 && session->records()[0].exitCode; }));
    EXPECT_EQ(session->records()[0].exitCode, 0);
    EXPECT_TRUE(waitUntil([&] { return !session->screen().alternateScreen(); }));
    // Keys typed while a command runs count as type-ahead at the next prompt.
    EXPECT_TRUE(waitUntil([&] { return session->state() == TerminalState::typing(); }));
}

TEST_P(Shells, AChildIgnoringTheHangUpIsEndedWhenTheTabCloses)
{
    TerminalFixture test(GetParam());
    auto* session = test.openTab();
    ASSERT_TRUE(session);
    auto pidFile = test.scratch / "pid";
    // trap "" makes sh ignore SIGHUP. exec then replaces sh with sleep under the same pid, so the
    // pid written to the file is the one that must end.
    session->send("sh -c 'trap \"\" HUP; echo $$ > " + pidFile.string() + "; exec sleep 1000'");
    std::string pid;
    ASSERT_TRUE(waitUntil([&] {
        std::ifstream file(pidFile);
        // Re-reads until the file holds a pid, because it can exist before echo has written to it.
        return file >> pid && !pid.empty();
    }));
    // Waits for the running state so the close has a foreground child to end.
    ASSERT_TRUE(waitUntil([&] { return session->state().is(TerminalState::Kind::running); }));
    bool closed = false;
    // Closing is asynchronous; the callback only marks that it has finished.
    test.tabs->close(session->id(), [&] { closed = true; });
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(test.tabs->tabs().empty());
    EXPECT_EQ(test.tabs->activeTab(), std::nullopt);
    // Gone, or a zombie nobody reaped yet: in either case ended.
    EXPECT_TRUE(waitUntil([&] {
        // The fields in /proc/<pid>/stat are the pid, the command name in parentheses (here one
        // word) and a state letter. A failed read means the process is gone.
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string number, name, state;
        return !(stat >> number >> name >> state) || state == "Z";
    }));
}

TEST_P(Shells, TheShellsEndIsTheTabsEnd)
{
    TerminalFixture test(GetParam());
    auto* session = test.openTab();
    ASSERT_TRUE(session);
    std::vector<std::string> rendered;
    // Records every chunk handed to the view, so the last one can be checked.
    session->setOnRender([&](std::string_view bytes) { rendered.emplace_back(bytes); });
    session->send("exit 3");
    ASSERT_TRUE(waitUntil([&] { return session->state().is(TerminalState::Kind::exited); }));
    EXPECT_EQ(session->state(), TerminalState::exited(3));
    ASSERT_FALSE(rendered.empty());
    // The banner is rendered to the view but never written to the history.
    EXPECT_EQ(rendered.back(), "\r\n[shell encerrado]\r\n");
    EXPECT_EQ(session->history().find("[shell encerrado]"), std::string::npos);
    // Without a tab id the readout still reports the ended shell and its exit status.
    auto readout = test.tabs->readout(std::nullopt, 10);
    ASSERT_TRUE(readout);
    EXPECT_EQ(readout->state, "shell ended (3)");
    // Naming an exited tab is refused instead of starting a new shell.
    auto refused = test.run("echo again", session->id());
    EXPECT_EQ(refused.error, "Tab 1 is closed; omit `tab` to open a new one.");
}

// Names each instance by the shell's file name, because gtest parameter names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BashAndZsh, Shells, ::testing::Values("/usr/bin/bash", "/usr/bin/zsh"),
    [](const auto& info) { return std::filesystem::path(info.param).filename().string(); });

TEST(TerminalTabs, BashMarksTheLineTypedEvenWhenItsHistoryLeavesItOut)
{
    TerminalFixture test("/usr/bin/bash");
    // ignoreboth drops lines that start with a space and repeats of the previous line; HISTIGNORE
    // drops the pattern.
    testing::writeText(test.home / ".bashrc", "HISTCONTROL=ignoreboth\nHISTIGNORE='echo ignored*'\n");
    auto* session = test.openTab();
    ASSERT_TRUE(session);
    // Each line meets a different history rule: kept, leading space, pattern, and repeat of an
    // earlier line.
    const std::string lines[] = { "echo kept", " echo spaced", "echo ignored by pattern", "echo kept" };
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        session->send(lines[i]);
        ASSERT_TRUE(waitUntil([&] { return session->records().size() == i + 1 && session->records()[i].exitCode; }));
        // The record holds the line as typed, even when bash's history leaves it out.
        EXPECT_EQ(session->records()[i].command, lines[i]);
    }
    // The user's settings still hold for the history itself.
    session->send("history");
    ASSERT_TRUE(waitUntil([&] { return session->records().size() == 5 && session->records()[4].exitCode; }));
    // Ledger output is looked up by a 1-based command number, so the fifth record is
    // outputText(5).
    auto listing = session->ledger().outputText(5).value_or("");
    EXPECT_NE(listing.find("echo kept"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("echo spaced"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("echo ignored"), std::string::npos) << listing;
    // No second match after the first one shows the repeated line was left out.
    EXPECT_EQ(listing.find("echo kept", listing.find("echo kept") + 1), std::string::npos) << listing; // ignoredups
}

TEST(TerminalTabs, ZshMarksTheLineTypedWithoutInteractiveComments)
{
    TerminalFixture test("/usr/bin/zsh");
    // Without interactivecomments, # is plain text to zsh, and hist_ignore_space applies to the
    // spaced line.
    testing::writeText(test.home / ".zshrc", "unsetopt interactivecomments\nsetopt hist_ignore_space\n");
    auto* session = test.openTab();
    ASSERT_TRUE(session);
    const std::string lines[] = { "echo hi # not a comment here", " echo spaced" };
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        session->send(lines[i]);
        ASSERT_TRUE(waitUntil([&] { return session->records().size() == i + 1 && session->records()[i].exitCode; }));
        EXPECT_EQ(session->records()[i].command, lines[i]);
    }
    // The text after # is printed, so zsh treated it as arguments rather than a comment.
    EXPECT_EQ(session->ledger().outputText(1), "hi # not a comment here");
}

TEST(TerminalTabs, ACommentOnlyLineInBashGivesTheNotStartedNotice)
{
    TerminalFixture test("/usr/bin/bash");
    // Bash runs nothing for a comment-only line, so no command end can follow.
    auto receipt = test.run("# nothing to run");
    ASSERT_FALSE(receipt.error);
    auto notices = test.waitForNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], TerminalWake::notStarted(1));
    // waitForNotices has already drained the queue, so nothing is left pending or to take.
    EXPECT_FALSE(test.tabs->hasPendingNotices());
    EXPECT_TRUE(test.tabs->takeFinishedNotices().empty());
}

TEST(TerminalTabs, ChoosesRefusesAndNumbersTabs)
{
    TerminalFixture test("/usr/bin/bash");
    // Neither refusal opens a tab or counts a run.
    EXPECT_EQ(test.run("echo x", 7).error, "Tab 7 does not exist.");
    EXPECT_EQ(test.run("echo\rx").error, "The command contains a control character (U+000D); only newlines and tabs are allowed.");
    EXPECT_EQ(test.tabs->runs(), 0);
    EXPECT_TRUE(test.tabs->tabs().empty());

    // An unwatched run gives no command key.
    auto first = test.run("sleep 30", std::nullopt, false);
    EXPECT_EQ(first.tab, 1);
    EXPECT_EQ(first.commandKey, std::nullopt);
    auto* one = test.tabs->tab(1);
    ASSERT_TRUE(waitUntil([&] { return one->state().is(TerminalState::Kind::running); }));
    EXPECT_EQ(test.tabs->runningCommands(), 1);
    // A tab given by id is refused while it runs a command.
    EXPECT_EQ(test.run("echo x", 1).error, "Tab 1 is still running a command; use another tab or omit `tab`.");
    // The active tab is busy: a new one.
    EXPECT_EQ(test.run("echo second").tab, 2);
    auto* two = test.tabs->tab(2);
    EXPECT_TRUE(TerminalFixture::waitForIdle(two));
    // Now idle and active: reused.
    EXPECT_EQ(test.run("echo third").tab, 2);
    EXPECT_TRUE(TerminalFixture::waitForIdle(two));
    // Partial text at the prompt makes the tab refuse commands sent to it by id.
    two->userInput("ech");
    EXPECT_EQ(test.run("echo x", 2).error,
        "Tab 2 has text typed by the user at the prompt; use another tab or omit `tab`.");

    // Closing the active tab makes the last one active; ids are never reused.
    bool closed = false;
    test.tabs->close(2, [&] { closed = true; });
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(test.tabs->activeTab(), 1);
    // Gets id 3 even though id 2 is free again.
    auto* three = test.tabs->newTab();
    ASSERT_TRUE(three);
    EXPECT_EQ(three->id(), 3);
    EXPECT_EQ(test.tabs->activeTab(), 3);
    EXPECT_NE(three->nonce(), one->nonce());
    // Each tab gets its own 16-character nonce.
    EXPECT_EQ(three->nonce().size(), 16u);
}

TEST(TerminalTabs, WatchingACommandTheUserStartedAndInterruptingIt)
{
    TerminalFixture test("/usr/bin/bash");
    auto* session = test.openTab();
    ASSERT_TRUE(session);
    // Ctrl-C only once the command runs in the foreground, not while the
    // shell is still starting it.
    session->send("sh -c 'echo sleeping; exec sleep 30'");
    ASSERT_TRUE(waitUntil([&] {
        // The "sleeping" line shows sh has run and is about to exec sleep, so the Ctrl-C reaches
        // the foreground command.
        return session->state().is(TerminalState::Kind::running)
            && historyText(*session).ends_with("\nsleeping");
    }));
    // Starts watching a command the user started in this tab.
    test.tabs->watchRunning(session->id());
    EXPECT_TRUE(session->watchedRunning());
    // \x03 is Ctrl-C, sent as user input.
    session->userInput("\x03");
    ASSERT_TRUE(waitUntil([&] { return !session->watchedRunning(); }));
    // The record notes that the user interrupted the command.
    EXPECT_TRUE(session->records()[0].interruptedByUser);
    // Interrupted by the user: no notice. A later watched command still gives one.
    test.run("echo later", session->id());
    auto notices = test.waitForNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Command: echo later"), std::string::npos);
}

TEST(TerminalTabs, HistoriesAreSavedAndComeBackAsReplayTabs)
{
    TerminalFixture test("/usr/bin/bash");
    auto folder = test.support / "terminal" / "session-1";
    // A missing folder restores no tabs.
    test.tabs->restoreHistory(folder); // nothing there yet
    EXPECT_TRUE(test.tabs->tabs().empty());
    // Tab 1 runs a command and tab 2 is left idle. closeAll writes a log for each of them.
    test.run("echo kept-for-later");
    test.waitForNotices();
    test.openTab();
    bool closed = false;
    test.tabs->closeAll([&] { closed = true; });
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_TRUE(test.tabs->tabs().empty());

    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The folder is private to the owner (0700), and each log is owner read/write only (0600).
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "tab-1.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::exists(folder / "tab-2.log"));
    // Two decoy files; restoring exactly two tabs below shows that both are skipped.
    testing::writeText(folder / "tab-2147483647.log", "would leave no id for a new tab");
    testing::writeText(folder / "tab-x.log", "not a tab");

    test.tabs->restoreHistory(folder);
    // Restoring the same folder twice must not add the tabs again.
    test.tabs->restoreHistory(folder); // no duplicates
    ASSERT_EQ(test.tabs->tabs().size(), 2u);
    auto* replay = test.tabs->tab(1);
    ASSERT_TRUE(replay);
    EXPECT_TRUE(replay->isReplay());
    EXPECT_EQ(replay->title(), "Terminal 1");
    // A replay tab has no live shell and no exit code.
    EXPECT_EQ(replay->state(), TerminalState::exited(std::nullopt));
    EXPECT_NE(historyText(*replay).find("kept-for-later"), std::string::npos);
    EXPECT_EQ(test.tabs->activeTab(), 2);
    // Replay tabs refuse commands like any closed tab.
    EXPECT_EQ(test.run("echo x", 1).error, "Tab 1 is closed; omit `tab` to open a new one.");
    // Input to a replay tab has no effect; its readout still reports an ended shell.
    replay->userInput("ignored");
    EXPECT_EQ(test.tabs->readout(1, 5)->state, "shell ended");

    auto* fresh = test.tabs->newTab();
    ASSERT_TRUE(fresh);
    // New ids continue after the restored ones.
    EXPECT_EQ(fresh->id(), 3);
    // Closing a replay tab deletes its file.
    closed = false;
    test.tabs->close(1, [&] { closed = true; });
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // Closing a replay tab removes its log file from the folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "tab-1.log"));
}

TEST(TerminalTabs, AShellWithoutIntegrationSeesItsNonce)
{
    TerminalFixture test("/bin/sh");
    auto* session = test.tabs->newTab();
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->hasIntegration());
    // The double quotes let sh expand the variable, so its value appears in the output.
    session->send("echo \"nonce=$ZEPHRA_TERMINAL_NONCE\"");
    EXPECT_TRUE(waitUntil([&] { return historyText(*session).find("nonce=" + session->nonce()) != std::string::npos; }));
    // No prompt mark ever arrives, so the tab never leaves starting.
    EXPECT_EQ(session->state(), TerminalState::starting());
    auto receipt = test.run("echo more");
    // With no integration the end cannot be detected, and the command goes to a new tab.
    EXPECT_FALSE(receipt.detectsEnd);
    EXPECT_EQ(receipt.tab, 2); // a tab that never reached a prompt is never reused
}

TEST(ShellIntegration, LaunchesAndFiles)
{
    testing::ScratchFolder scratch;
    auto support = scratch / "support";
    auto zsh = ShellIntegration::launch("/opt/zsh/bin/zsh", "/home/u", support, std::nullopt);
    // Zsh gets a dash-prefixed argv[0] and -l, so it starts as a login shell.
    EXPECT_EQ(zsh.arguments, (std::vector<std::string> { "-zsh", "-l" }));
    EXPECT_EQ(zsh.extraEnvironment.at("ZEPHRA_USER_ZDOTDIR"), "/home/u");
    // ZDOTDIR points at the written integration files; the user's own ZDOTDIR, or the home, goes
    // to ZEPHRA_USER_ZDOTDIR.
    EXPECT_EQ(zsh.extraEnvironment.at("ZDOTDIR"), (support / "terminal-integration" / "zsh").string());
    EXPECT_TRUE(zsh.hasIntegration && zsh.bracketedPaste);
    // A ZDOTDIR passed as the fourth argument overrides the home.
    EXPECT_EQ(ShellIntegration::launch("/bin/zsh", "/home/u", support, "/dots").extraEnvironment.at("ZEPHRA_USER_ZDOTDIR"),
        "/dots");
    auto bash = ShellIntegration::launch("/bin/bash", "/home/u", support, std::nullopt);
    EXPECT_EQ(bash.arguments,
        (std::vector<std::string> { "bash", "--rcfile", (support / "terminal-integration" / "bash" / "rc").string(), "-i" }));
    EXPECT_TRUE(bash.hasIntegration);
    EXPECT_FALSE(bash.bracketedPaste);
    auto fish = ShellIntegration::launch("/usr/bin/fish", "/home/u", support, std::nullopt);
    // Fish is launched as a login shell, with no extra environment and no integration.
    EXPECT_EQ(fish, (ShellLaunch { "/usr/bin/fish", { "-fish", "-l" }, {}, false, false }));
    // Only the exact name zsh gets integration, so zsh5 gets none.
    EXPECT_FALSE(ShellIntegration::launch("/bin/zsh5", "/home/u", support, std::nullopt).hasIntegration);

    auto rc = support / "terminal-integration" / "bash" / "rc";
    ::chmod(rc.c_str(), 0600);
    ShellIntegration::launch("/bin/bash", "/home/u", support, std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(rc.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(testing::readText(rc), ShellIntegration::bashScript());
    // Every zsh integration file is written with its exact content.
    for (const auto& [name, content] : ShellIntegration::zshFiles())
        EXPECT_EQ(testing::readText(support / "terminal-integration" / "zsh" / name), content);
    EXPECT_FALSE(ShellIntegration::userShell().empty());
}

} // namespace
} // namespace zephra

namespace zephra {
namespace {

// A shell without our integration accepts any mark it prints, so a plain sh
// plays out exactly the order of marks a test needs.
TEST(TerminalTabs, ThePromptThatComesWithACommandsEndDoesNotSkipTheNextCommand)
{
    // Plain sh prints its own marks, so the test controls exactly when each mark arrives.
    TerminalFixture test("/bin/sh");
    auto* session = test.tabs->newTab();
    ASSERT_TRUE(session);
    // A prompt mark alone makes the session idle.
    session->send("printf '\\033]133;A\\007'");
    ASSERT_TRUE(waitUntil([&] { return session->state() == TerminalState::idle(); }));
    // A command ends, and its prompt mark has not arrived yet.
    session->send("printf '\\033]133;C\\007\\033]133;D;5\\007'");
    ASSERT_TRUE(waitUntil([&] { return session->records().size() == 1 && session->records()[0].exitCode; }));
    ASSERT_EQ(session->state(), TerminalState::idle());
    // Typed now, then that prompt arrives, then the command runs.
    auto receipt = test.run("printf '\\033]133;A\\007\\033]133;C\\007ran\\033]133;D;0\\007'", session->id());
    ASSERT_FALSE(receipt.error) << *receipt.error;
    auto notices = test.waitForNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with("A watched command finished in terminal tab 1: exit code 0")) << notices[0];
    EXPECT_NE(notices[0].find("<terminal_output>\nran\n</terminal_output>"), std::string::npos) << notices[0];
}

} // namespace
} // namespace zephra

namespace zephra {
namespace {

TEST(TerminalTabs, AFloodOfOutputReachesTheLedgerAndTheScreenWhole)
{
    TerminalFixture test("/usr/bin/bash");
    auto* session = test.openTab();
    ASSERT_TRUE(session);
    std::size_t rendered = 0;
    session->setOnRender([&](std::string_view bytes) { rendered += bytes.size(); });
    // 60000 lines, far more than one read delivers at a time.
    session->send("seq 1 60000");
    ASSERT_TRUE(waitUntil([&] { return session->records().size() == 1 && session->records()[0].exitCode; }));
    EXPECT_EQ(session->records()[0].exitCode, 0);
    auto output = session->ledger().outputText(1).value_or("");
    // On failure, prints at most the last 40 characters of the captured output.
    EXPECT_TRUE(output.ends_with("\n59999\n60000")) << output.substr(output.size() - std::min<std::size_t>(output.size(), 40));
    // Every byte shown went to the view too, in order: the history is its
    // tail. The view's last batch may still be on its way to the GUI thread.
    EXPECT_TRUE(waitUntil([&] { return rendered >= session->history().size(); }));
    // The history equals everything rendered, capped at the ledger's default limit.
    EXPECT_EQ(session->history().size(), std::min<std::size_t>(rendered, TerminalLedger::defaultHistoryLimit));
    bool found = false;
    // The last line must be on some row of the screen.
    for (int row = 0; row < session->screen().rows(); ++row)
        found = found || session->screen().rowText(row) == "60000";
    EXPECT_TRUE(found);
}

} // namespace
} // namespace zephra

namespace zephra {
namespace {

TEST(TerminalTabs, TargetAndDescriptionTables)
{
    using Target = TerminalTabs::Target;
    // Five tabs, one for each kind of state.
    std::vector<TerminalTabs::TabState> tabs = { { 1, TerminalState::idle() }, { 2, TerminalState::running(4) },
        { 3, TerminalState::exited(1) }, { 4, TerminalState::starting() }, { 5, TerminalState::typing() } };
    // With no tab given, an idle active tab is reused.
    EXPECT_EQ(TerminalTabs::target(std::nullopt, tabs, 1), (Target { Target::Use { 1 } }));
    // An active tab that is busy, exited, starting, being typed in, unknown (9) or absent leads to
    // a new tab.
    for (std::optional<int> active : { std::optional<int>(2), std::optional<int>(3), std::optional<int>(4),
             std::optional<int>(5), std::optional<int>(9), std::optional<int>() })
        EXPECT_EQ(TerminalTabs::target(std::nullopt, tabs, active), (Target { Target::NewTab {} }));
    // An idle tab given by id is used whichever tab is active.
    EXPECT_EQ(TerminalTabs::target(1, tabs, 2), (Target { Target::Use { 1 } }));
    const std::pair<int, const char*> refusals[] = {
        { 2, "Tab 2 is still running a command; use another tab or omit `tab`." },
        { 3, "Tab 3 is closed; omit `tab` to open a new one." },
        { 4, "Tab 4 is still starting; try again in a moment or omit `tab`." },
        { 5, "Tab 5 has text typed by the user at the prompt; use another tab or omit `tab`." },
        { 7, "Tab 7 does not exist." },
    };
    // Each state of a named tab has its own refusal text; an unknown id has another.
    for (const auto& [id, text] : refusals)
        EXPECT_EQ(TerminalTabs::target(id, tabs, 1), (Target { Target::Refuse { text } }));

    // The count held by the running state does not appear in its description.
    EXPECT_EQ(TerminalTabs::describe(TerminalState::running(3)), "running a command");
    EXPECT_EQ(TerminalTabs::describe(TerminalState::exited(2)), "shell ended (2)");
    EXPECT_EQ(TerminalTabs::describe(TerminalState::exited(std::nullopt)), "shell ended");
    EXPECT_EQ(TerminalTabs::describe(TerminalState::starting()), "starting");
    EXPECT_EQ(TerminalTabs::describe(TerminalState::idle()), "idle at the prompt");
    EXPECT_EQ(TerminalTabs::describe(TerminalState::typing()), "the user is typing at the prompt");
}

TEST(TerminalTabs, BlockingCallsRefuseTheGUIThreadAndAPreviewSetNumbersOn)
{
    std::vector<TerminalSession*> sessions = {
        new TerminalSession(4, "old output\r\n", TerminalState::exited(std::nullopt), true, false, true),
        new TerminalSession(9, "", TerminalState::idle(), true, true, false),
    };
    // Builds the tab set directly from prepared sessions, with tab 9 active and no shells started.
    TerminalTabs tabs(sessions, 9);
    EXPECT_EQ(tabs.tabs().size(), 2u);
    EXPECT_EQ(tabs.activeTab(), 9);
    EXPECT_TRUE(tabs.tab(9)->watchedRunning());
    // The stored text comes back without its trailing \r\n.
    EXPECT_EQ(tabs.readout(4, 10)->text, "old output");
    // The overloads that take a std::stop_token throw std::logic_error when called from this
    // thread.
    EXPECT_THROW(tabs.run("echo", std::nullopt, true, std::stop_token {}), std::logic_error);
    EXPECT_THROW(tabs.read(std::nullopt, 10, std::stop_token {}), std::logic_error);
    EXPECT_EQ(tabs.runningCommands(), 0);
}

} // namespace
} // namespace zephra
