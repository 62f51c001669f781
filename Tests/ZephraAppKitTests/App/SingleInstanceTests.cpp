/*
 * Checks that SingleInstance lets the first launch own a socket path as primary, and makes later
 * launches send their folder, or none, to it as handedOver. The sent folder reaches the first
 * instance through its requested signal. claimFromAnotherThread plays the later launch on a worker
 * thread while the test thread waits, since the first instance answers from this thread's event
 * loop. Further tests cover a leftover file at the path and the folder defaultSocketPath picks.
 */
#include "../Terminal/TerminalTestSupport.h"
#include "Peers/ScratchFolder.h"
#include "ZephraAppKit/App/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace zephra {
namespace {

namespace fs = std::filesystem;
using testing::waitUntil;

// A later launch runs its hand-over on its own thread, as a second process
// would, while this thread's event loop serves the first.
SingleInstance::Role claimFromAnotherThread(const fs::path& socket, const std::optional<fs::path>& folder)
{
    // The worker sets finished only after writing role, and the atomic makes that write visible
    // once waitUntil sees true.
    std::atomic<bool> finished = false;
    SingleInstance::Role role = SingleInstance::Role::failed;
    // The jthread joins when it leaves scope, so the locals it captures by reference outlive the
    // worker.
    std::jthread later([&] {
        SingleInstance second(socket);
        role = second.claim(folder);
        finished = true;
    });
    EXPECT_TRUE(waitUntil([&] { return finished.load(); }));
    return role;
}

TEST(SingleInstance, ALaterLaunchHandsItsFolderToTheFirstAndEnds)
{
    testing::ScratchFolder scratch;
    auto socket = scratch / "app.socket";
    SingleInstance first(socket);
    ASSERT_EQ(first.claim(std::nullopt), SingleInstance::Role::primary);
    std::vector<std::optional<fs::path>> received;
    QObject::connect(&first, &SingleInstance::requested,
        [&](std::optional<fs::path> folder) { received.push_back(std::move(folder)); });

    // Each case is sent by a new later launch and must reach requested unchanged.
    const std::optional<fs::path> folders[] = {
        fs::path("/home/ana/meu projeto"),
        fs::path(std::string("/tmp/caf\xe9")), // not UTF-8: still the same bytes
        std::nullopt,                          // only come forward
    };
    for (const auto& folder : folders) {
        EXPECT_EQ(claimFromAnotherThread(socket, folder), SingleInstance::Role::handedOver);
        ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
        EXPECT_EQ(received.back(), folder);
        // Clearing makes the next wait need a fresh delivery.
        received.clear();
    }
}

TEST(SingleInstance, ASocketLeftByAnEndedProcessIsTakenOver)
{
    testing::ScratchFolder scratch;
    auto socket = scratch / "app.socket";
    {
        SingleInstance ended(socket);
        ASSERT_EQ(ended.claim(std::nullopt), SingleInstance::Role::primary);
    }
    // After the first instance ends, a plain empty file at the path must not stop the next launch
    // from becoming primary and serving hand-overs.
    testing::writeText(socket, ""); // whatever is left at the path
    SingleInstance next(socket);
    EXPECT_EQ(next.claim(std::nullopt), SingleInstance::Role::primary);
    EXPECT_EQ(claimFromAnotherThread(socket, fs::path("/srv")), SingleInstance::Role::handedOver);
}

TEST(SingleInstance, TheDefaultSocketLivesInAPrivateRuntimeFolder)
{
    testing::ScratchFolder scratch;
    auto runtime = scratch / "run";
    fs::create_directories(runtime);
    // owner_all is mode 0700, the case in which the runtime folder is used.
    fs::permissions(runtime, fs::perms::owner_all);
    {
        testing::ScopedVariable variable("XDG_RUNTIME_DIR", runtime.string());
        EXPECT_EQ(SingleInstance::defaultSocketPath(), runtime / "zephra-one.socket");
    }
    // A runtime folder others can enter is not used.
    fs::permissions(runtime, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    testing::ScopedVariable variable("XDG_RUNTIME_DIR", runtime.string());
    auto fallback = SingleInstance::defaultSocketPath();
    ASSERT_TRUE(fallback);
    EXPECT_NE(fallback->parent_path(), runtime);
    // The fallback folder must itself be owner-only.
    EXPECT_EQ(fs::status(fallback->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

} // namespace
} // namespace zephra
