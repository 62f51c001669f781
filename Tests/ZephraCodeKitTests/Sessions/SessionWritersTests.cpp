// Several processes writing one session, and writers killed at random moments,
// with a real second process (Tests/Helpers/SessionWriter.cpp).
#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sys/file.h>
#include <thread>
#include <fstream>
#include <csignal>
#include <cstdlib>
#include <random>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace zephra;
using zephra::testing::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// One run of the helper, its standard output on a pipe.
class Writer {
public:
    explicit Writer(std::vector<std::string> arguments)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<std::string> argv { ZEPHRA_SESSION_WRITER };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& argument : argv)
            pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        int error = posix_spawn(&m_pid, ZEPHRA_SESSION_WRITER, &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_output = fds[0];
        if (error != 0)
            throw std::runtime_error("cannot start the session writer");
    }
    ~Writer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        ::close(m_output);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The next reported line; absent at the end of the output.
    std::optional<std::string> nextLine()
    {
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            char chunk[256];
            ssize_t count = ::read(m_output, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }
    pid_t pid() const { return m_pid; }
    int wait()
    {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_buffer;
};

// What the killed writer does, forever: appends "m<n>" (n continuing from what
// the session holds), renames, rewrites, and takes a checkpoint of a file it
// changes each round; after every completed append it reports n.
[[noreturn]] void churn(const fs::path& root, const fs::path& project, const fs::path& checkpoints,
    const fs::path& workFile, int reportFd)
{
    SessionStore store(root, project);
    auto checkpointStore = CheckpointStore::open(checkpoints);
    std::size_t next = 0;
    try {
        next = store.load("s").messages.size();
    } catch (const SessionStore::StoreError&) {
    }
    for (std::size_t round = 0;; ++round) {
        std::vector<Message> batch { Message::user("m" + std::to_string(next)) };
        if (round % 4 == 1)
            batch.push_back(Message::user("m" + std::to_string(next + 1)));
        // Lines of different lengths, some long enough to take a while to write.
        batch.front().content.push_back(TextBlock { std::string(256 + (round % 7) * 4096, 'x') });
        store.append(batch, "s");
        next += batch.size();
        std::string line = std::to_string(next) + "\n";
        if (::write(reportFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            ::_exit(3);
        if (round % 3 == 0)
            store.rename("s", "title " + std::to_string(round));
        if (round % 5 == 2)
            store.rewrite("s", store.load("s").messages);
        checkpointStore->begin("round " + std::to_string(round), static_cast<std::int64_t>(next));
        checkpointStore->track(workFile);
        std::ofstream(workFile, std::ios::trunc) << "content " << round;
        checkpointStore->recordChange(workFile);
    }
}

// The churning writer in a child process of this one (forked: starting a
// sanitised program for each of hundreds of kills would take minutes).
class ForkedWriter {
public:
    ForkedWriter(const fs::path& root, const fs::path& project, const fs::path& checkpoints, const fs::path& workFile)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            try {
                churn(root, project, checkpoints, workFile, fds[1]);
            } catch (...) {
                ::_exit(1);
            }
        }
        ::close(fds[1]);
        m_output = fds[0];
    }
    ~ForkedWriter()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        ::close(m_output);
    }
    ForkedWriter(const ForkedWriter&) = delete;
    ForkedWriter& operator=(const ForkedWriter&) = delete;

    // The next reported count; absent when the writer ended.
    std::optional<std::size_t> nextReport()
    {
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                auto count = std::stoul(m_buffer.substr(0, end));
                m_buffer.erase(0, end + 1);
                return count;
            }
            char chunk[256];
            ssize_t count = ::read(m_output, chunk, sizeof chunk);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_buffer;
};

std::size_t killCount()
{
    if (const char* text = std::getenv("ZEPHRA_SESSION_KILLS"))
        return static_cast<std::size_t>(std::strtoul(text, nullptr, 10));
    return 200;
}

}

TEST(SessionWritersTest, TwoProcessesAppendingWhileAThirdRenamesLoseNoLine)
{
    ScratchFolder scratch;
    auto root = (scratch / "projects").string();
    auto project = (scratch / "project").string();
    SessionStore store(root, project);
    store.append({ Message::user("start") }, "shared");

    constexpr int perWriter = 150;
    {
        Writer a({ "append", root, project, "shared", std::to_string(perWriter), "A" });
        Writer b({ "append", root, project, "shared", std::to_string(perWriter), "B" });
        for (int i = 0; i < 50; ++i)
            store.rename("shared", "title " + std::to_string(i));
        EXPECT_EQ(a.wait(), 0);
        EXPECT_EQ(b.wait(), 0);
    }

    auto loaded = store.load("shared");
    EXPECT_TRUE(loaded.diagnostics.empty());
    EXPECT_EQ(loaded.title, "title 49");
    ASSERT_EQ(loaded.messages.size(), 1u + 2 * perWriter);
    int nextA = 0;
    int nextB = 0;
    for (std::size_t i = 1; i < loaded.messages.size(); ++i) {
        std::string text = loaded.messages[i].text();
        if (text == "A-" + std::to_string(nextA))
            ++nextA;
        else if (text == "B-" + std::to_string(nextB))
            ++nextB;
        else
            FAIL() << "message " << i << " out of order: " << text;
    }
    EXPECT_EQ(nextA, perWriter);
    EXPECT_EQ(nextB, perWriter);
}

// True once `pid` waits for an advisory lock (the kernel lists the waiter).
bool waitsForALock(pid_t pid)
{
    for (int i = 0; i < 1000; ++i) {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            if (line.find("->") != std::string::npos && line.find(" " + std::to_string(pid) + " ") != std::string::npos)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A rewrite in another process replaces the file while an append waits for
// its lock: the append must go to the new file, not to the replaced one.
TEST(SessionWritersTest, AnAppendWaitingForAnotherProcesssRewriteReachesTheNewFile)
{
    ScratchFolder scratch;
    auto root = (scratch / "projects").string();
    auto project = (scratch / "project").string();
    SessionStore store(root, project);
    store.append({ Message::user("old") }, "shared");
    auto path = store.fileURL("shared");

    // This process plays the rewriter: it holds the lock of the old file.
    int old = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(old, 0);
    ASSERT_EQ(::flock(old, LOCK_EX), 0);
    Writer appender({ "append", root, project, "shared", "1", "A" });
    ASSERT_TRUE(waitsForALock(appender.pid()));
    SessionStore(root, project).deleteSession("shared");
    std::ofstream(path) << R"({"message":{"content":[],"role":"user"},"timestamp":"t","type":"message"})" "\n";
    ::close(old);
    EXPECT_EQ(appender.wait(), 0);

    auto loaded = store.load("shared");
    ASSERT_EQ(loaded.messages.size(), 2u);
    EXPECT_EQ(loaded.messages[1].text(), "A-0");
}

// After every kill the session loads, holds every message whose append had
// completed, in order and without a gap, and the checkpoint manifest reads.
TEST(SessionWritersTest, AWriterKilledAtRandomMomentsLeavesEveryCompletedAppendAndNoTornFile)
{
    ScratchFolder scratch;
    auto root = scratch / "projects";
    auto project = scratch / "project";
    auto checkpoints = scratch / "checkpoints";
    auto workFile = scratch / "project" / "work.txt";
    fs::create_directories(workFile.parent_path());
    SessionStore store(root, project);

    std::mt19937 random(20261216);
    std::size_t acknowledged = 0;
    std::size_t skippedLines = 0;
    for (std::size_t kill = 0; kill < killCount(); ++kill) {
        {
            ForkedWriter writer(root, project, checkpoints, workFile);
            std::size_t reports = std::uniform_int_distribution<std::size_t>(1, 3)(random);
            for (std::size_t i = 0; i < reports; ++i) {
                auto count = writer.nextReport();
                ASSERT_TRUE(count) << "the writer ended on its own after kill " << kill;
                acknowledged = *count;
            }
            // Let it run on for a random number of spins; the kill comes with
            // the writer's end.
            volatile std::size_t spin = std::uniform_int_distribution<std::size_t>(0, 2000000)(random);
            while (spin > 0)
                spin = spin - 1;
        }

        auto loaded = store.load("s");
        ASSERT_GE(loaded.messages.size(), acknowledged) << "after kill " << kill;
        for (std::size_t i = 0; i < loaded.messages.size(); ++i) {
            ASSERT_FALSE(loaded.messages[i].content.empty());
            ASSERT_EQ(std::get<TextBlock>(loaded.messages[i].content[0]).text, "m" + std::to_string(i))
                << "after kill " << kill;
        }
        skippedLines = loaded.diagnostics.size();
        CheckpointStore::open(checkpoints);
        for (const auto& item : fs::directory_iterator(checkpoints))
            ASSERT_FALSE(item.path().filename().string().starts_with("manifest.damaged")) << "after kill " << kill;
    }
    RecordProperty("skippedLines", static_cast<int>(skippedLines));
}
