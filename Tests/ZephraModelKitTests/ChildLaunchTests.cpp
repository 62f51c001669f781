#include "ZephraModelKit/Support/ChildLaunch.h"

#include "ZephraModelKit/Support/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zephra {
namespace {

struct Finished {
    int status = -1;
    std::string output;
};

// Runs `options` with the child's standard output on a pipe of ours and
// collects everything it writes until it exits.
Finished runToEnd(ChildLaunchOptions options)
{
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);
    options.descriptors.insert(options.descriptors.begin(), ChildDescriptor::copy(writeEnd.get(), 1));
    auto launched = launchChild(options);
    writeEnd.reset();
    EXPECT_TRUE(launched) << std::strerror(launched.error);
    Finished finished;
    if (!launched)
        return finished;
    char buffer[4096];
    ssize_t count;
    while ((count = ::read(readEnd.get(), buffer, sizeof buffer)) != 0) {
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            break;
        finished.output.append(buffer, static_cast<std::size_t>(count));
    }
    while (::waitpid(launched.pid, &finished.status, 0) < 0 && errno == EINTR) { }
    return finished;
}

ChildLaunchOptions shell(const std::string& script)
{
    ChildLaunchOptions options;
    options.executable = "/bin/sh";
    options.arguments = { "sh", "-c", script };
    return options;
}

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session, tty_nr.
struct StatFields {
    long pid = 0;
    long processGroup = 0;
    long session = 0;
    long terminal = 0;
};

StatFields statFields(const std::string& text)
{
    StatFields fields;
    std::istringstream head(text);
    head >> fields.pid;
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    char state;
    long parent;
    rest >> state >> parent >> fields.processGroup >> fields.session >> fields.terminal;
    return fields;
}

std::string statusLine(const std::string& status, const std::string& name)
{
    auto at = status.find("\n" + name + ":");
    if (at == std::string::npos)
        return {};
    auto start = status.find_first_not_of(" \t", at + name.size() + 2);
    return status.substr(start, status.find('\n', start) - start);
}

bool inMask(const std::string& hexMask, int signal)
{
    auto bits = std::stoull(hexMask, nullptr, 16);
    return (bits >> (signal - 1)) & 1U;
}

TEST(ChildLaunch, LeadsItsOwnGroupOrSession)
{
    struct Case {
        ChildLaunchOptions::Leadership leadership;
        bool ownSession;
    };
    for (auto [leadership, ownSession] : { Case { ChildLaunchOptions::Leadership::processGroup, false },
             Case { ChildLaunchOptions::Leadership::session, true } }) {
        ChildLaunchOptions options;
        options.executable = "/bin/cat";
        options.arguments = { "cat", "/proc/self/stat" };
        options.leadership = leadership;
        auto finished = runToEnd(options);
        auto fields = statFields(finished.output);
        EXPECT_EQ(fields.processGroup, fields.pid);
        EXPECT_EQ(fields.session == fields.pid, ownSession);
        if (!ownSession)
            EXPECT_EQ(fields.session, ::getsid(0));
    }
}

TEST(ChildLaunch, ATerminalOpenedFirstBecomesTheControllingTerminal)
{
    FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master.valid());
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    std::string slave = ::ptsname(master.get());
    struct stat terminal {};
    ASSERT_EQ(::stat(slave.c_str(), &terminal), 0);

    ChildLaunchOptions options;
    options.executable = "/bin/cat";
    options.arguments = { "cat", "/proc/self/stat" };
    options.controllingTerminal = slave;
    auto finished = runToEnd(options);
    auto fields = statFields(finished.output);
    EXPECT_EQ(fields.session, fields.pid);
    EXPECT_EQ(static_cast<dev_t>(fields.terminal), terminal.st_rdev);
}

TEST(ChildLaunch, KeepsOnlyTheDescriptorsItIsGiven)
{
    // A stray: a descriptor a library opened without close-on-exec.
    FileDescriptor stray(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(stray.valid());
    struct Case {
        bool closeOthers;
        bool strayReachesTheChild;
    };
    for (auto [closeOthers, strayReachesTheChild] : { Case { true, false }, Case { false, true } }) {
        auto options = shell("test -e /dev/fd/" + std::to_string(stray.get()) + " && echo stray; test -e /dev/fd/200 && echo given");
        options.descriptors.push_back(ChildDescriptor::opened("/dev/null", O_RDONLY, 200));
        options.closeOthers = closeOthers;
        auto finished = runToEnd(options);
        EXPECT_EQ(finished.output, std::string(strayReachesTheChild ? "stray\n" : "") + "given\n") << closeOthers;
    }
}

TEST(ChildLaunch, StartsWithAnEmptyMaskAndTheChosenSignalsAtTheirDefaults)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldUSR1 {}, oldUSR2 {};
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &oldUSR1), 0);
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &oldUSR2), 0);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGWINCH);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &oldMask), 0);

    ChildLaunchOptions options;
    options.executable = "/bin/cat";
    options.arguments = { "cat", "/proc/self/status" };
    options.defaultSignals = { SIGPIPE, SIGUSR1 };
    auto finished = runToEnd(options);

    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGUSR1, &oldUSR1, nullptr);
    ::sigaction(SIGUSR2, &oldUSR2, nullptr);

    auto ignored = statusLine(finished.output, "SigIgn");
    ASSERT_FALSE(ignored.empty()) << finished.output;
    EXPECT_FALSE(inMask(ignored, SIGPIPE));
    EXPECT_FALSE(inMask(ignored, SIGUSR1));
    EXPECT_TRUE(inMask(ignored, SIGUSR2)); // not asked for: inherited as it is
    EXPECT_EQ(std::stoull(statusLine(finished.output, "SigBlk"), nullptr, 16), 0U);
    // Ignored here from the first launch on.
    struct sigaction pipe {};
    ::sigaction(SIGPIPE, nullptr, &pipe);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN);
}

TEST(ChildLaunch, RunsInItsFolderWithItsEnvironment)
{
    auto folder = std::filesystem::canonical(std::filesystem::temp_directory_path());
    auto options = shell("pwd; echo \"[$ZEPHRA_CHILD]\"; echo \"[$HOME]\"");
    options.directory = folder;
    options.environment = environmentEntries({ { "ZEPHRA_CHILD", "a b" } });
    auto finished = runToEnd(options);
    EXPECT_EQ(finished.output, folder.string() + "\n[a b]\n[]\n");
    EXPECT_TRUE(WIFEXITED(finished.status) && WEXITSTATUS(finished.status) == 0);
}

TEST(ChildLaunch, AProgramThatCannotStartIsAnErrorWithoutAChild)
{
    struct Case {
        std::string executable;
        bool searchPath;
        std::optional<std::filesystem::path> directory;
    };
    for (const auto& [executable, searchPath, directory] : { Case { "/nonexistent/program", false, std::nullopt },
             Case { "zephra-no-such-program", true, std::nullopt },
             Case { "/bin/true", false, std::filesystem::path("/nonexistent/folder") } }) {
        ChildLaunchOptions options;
        options.executable = executable;
        options.searchPath = searchPath;
        options.arguments = { executable };
        options.directory = directory;
        auto launched = launchChild(options);
        EXPECT_FALSE(launched) << executable;
        EXPECT_EQ(launched.error, ENOENT) << executable;
        EXPECT_EQ(launched.pid, -1);
    }
}

TEST(ChildLaunch, FindsABareNameOnThePath)
{
    ChildLaunchOptions options;
    options.executable = "echo";
    options.searchPath = true;
    options.arguments = { "echo", "found" };
    EXPECT_EQ(runToEnd(options).output, "found\n");
}

} // namespace
} // namespace zephra
