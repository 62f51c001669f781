// Calls that can take long stop when their token fires in the middle of the
// work. The time bound only turns a call that ignores the stop into a
// failure instead of a hang; the real latency is measured by
// Benchmarks/stop_latency.

#include "../Shell/ShellTestSupport.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Tooling/ReadTracker.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/EditTool.h"
#include "ZephraCodeKit/Search/FileWalker.h"
#include "ZephraCodeKit/Tools/GrepTool.h"
#include "ZephraCodeKit/Tools/ReadTool.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <latch>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephra {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

constexpr auto hangBound = std::chrono::seconds(30);

// Runs `call` on a thread of its own, requests a stop once `underWay` has
// returned, then runs `afterStop`, and reports whether the call ended with
// CancellationError within the bound.
bool endsWhenStopped(const std::function<void(std::stop_token)>& call, const std::function<void()>& underWay,
    const std::function<void()>& afterStop = {})
{
    std::atomic<bool> cancelled = false;
    bool ended = false;
    std::mutex mutex;
    std::condition_variable endedChanged;
    TaskScope scope;
    scope.spawn([&](std::stop_token token) {
        try {
            call(token);
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "failed instead: " << error.what();
        }
        std::lock_guard lock(mutex);
        ended = true;
        endedChanged.notify_all();
    });
    underWay();
    auto stoppedAt = Clock::now();
    scope.requestStop();
    if (afterStop)
        afterStop();
    std::unique_lock lock(mutex);
    if (!endedChanged.wait_for(lock, hangBound, [&] { return ended; })) {
        ADD_FAILURE() << "the call did not stop";
        return false;
    }
    // Recorded for the report, never compared: the benchmark measures it.
    ::testing::Test::RecordProperty("stop_latency_us",
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - stoppedAt).count()));
    return cancelled;
}

// A tree of 40 folders of 40 files; the walk's exclusion callback holds the
// walk at its 200th path until the stop has been requested.
struct HeldWalk {
    ScratchFolder scratch;
    std::latch reached { 1 };
    std::latch stopped { 1 };
    std::atomic<int> seen = 0;
    std::atomic<int> seenAfterStop = 0;

    HeldWalk()
    {
        for (int folder = 0; folder < 40; ++folder) {
            auto path = scratch / ("d" + std::to_string(folder));
            std::filesystem::create_directory(path);
            for (int file = 0; file < 40; ++file)
                writeText(path / ("f" + std::to_string(file) + ".txt"), "needle\n");
        }
    }
    std::function<bool(std::string_view)> exclusion()
    {
        return [this](std::string_view) {
            int n = ++seen;
            if (n == 200) {
                reached.count_down();
                stopped.wait();
            } else if (n > 200) {
                ++seenAfterStop;
            }
            return false;
        };
    }
};

TEST(StopRequest, TheFolderWalkAndGrepStopWithinAFolder)
{
    enum class Caller { walk, grep };
    for (Caller caller : { Caller::walk, Caller::grep }) {
        SCOPED_TRACE(caller == Caller::walk ? "walk" : "grep");
        HeldWalk held;
        auto exclusion = held.exclusion();
        auto call = [&](std::stop_token token) {
            if (caller == Caller::walk) {
                FileWalker::walk(held.scratch.path(), {}, exclusion, [](const FileWalker::Entry&) { return true; }, token);
                return;
            }
            ToolContext context(held.scratch.path(), std::make_shared<ReadTracker>());
            context.isReadDenied = exclusion;
            GrepTool().run(JSONValue::object({ { "pattern", "needle" } }), context, token);
        };
        EXPECT_TRUE(endsWhenStopped(call, [&] { held.reached.wait(); }, [&] { held.stopped.count_down(); }));
        // One folder of 40 entries at most, not the 1400 still to come.
        EXPECT_LE(held.seenAfterStop, 40);
    }
}

TEST(StopRequest, ReadStopsInTheMiddleOfAHugeFile)
{
    // Sparse: a quarter of a tebibyte of zero bytes without a line feed, so
    // reading its first line means reading all of it.
    ScratchFolder scratch;
    auto path = scratch / "huge.bin.txt";
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 38), 0);
        ::close(fd);
    }
    ToolContext context(scratch.path(), std::make_shared<ReadTracker>());
    std::latch started(1);
    auto call = [&](std::stop_token token) {
        started.count_down();
        ReadTool().run(JSONValue::object({ { "file_path", path.string() }, { "offset", 1 }, { "limit", 1 } }), context, token);
    };
    EXPECT_TRUE(endsWhenStopped(call, [&] { started.wait(); }));
    EXPECT_FALSE(context.readTracker->state(path.string()));
}

TEST(StopRequest, EditStopsAndIsBoundedLikeRead)
{
    ScratchFolder scratch;
    auto tracker = std::make_shared<ReadTracker>();
    ToolContext context(scratch.path(), tracker);
    auto edit = [&](const std::filesystem::path& path, std::stop_token token = {}) {
        tracker->record(path.string(), ReadState::full);
        return EditTool().run(JSONValue::object({ { "file_path", path.string() }, { "old_string", "a" },
                                  { "new_string", "b" } }),
            context, token);
    };

    auto large = scratch / "large.txt";
    writeText(large, std::string(EditTool::largestFile + 1, 'a'));
    EXPECT_EQ(edit(large), ToolOutput::error("File is 10240 KB, too large to edit (at most 10240 KB)."));

    auto small = scratch / "small.txt";
    writeText(small, "a");
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(edit(small, stopped.get_token()), CancellationError);
    EXPECT_EQ(readText(small), "a") << "a stopped edit changes nothing";
}

TEST(StopRequest, TheSandboxProbeStops)
{
    // A runner that never answers stands in for a bubblewrap that hangs.
    ScratchFolder scratch;
    auto runner = scratch / "hanging-bwrap";
    writeText(runner, "#!/bin/sh\nexec sleep 120\n");
    std::filesystem::permissions(runner, std::filesystem::perms::owner_all);
    SandboxPolicy policy;
    policy.executable = runner.string();
    std::latch started(1);
    auto call = [&](std::stop_token token) {
        started.count_down();
        policy.isAvailable(token);
    };
    EXPECT_TRUE(endsWhenStopped(call, [&] { started.wait(); }));
}

} // namespace
} // namespace zephra
