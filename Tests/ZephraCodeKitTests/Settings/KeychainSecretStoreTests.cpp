#include "../Shell/ShellTestSupport.h"
#include "Peers/SessionBusPeer.h"

#include "ZephraCodeKit/Settings/AppLocations.h"
#include "ZephraCodeKit/Settings/KeychainSecretStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::SessionBusPeer;
using testing::writeText;

struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, count);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The test's own strings only, so single quotes are safe around them.
std::string onBus(const std::string& address, const std::string& input, const std::string& command)
{
    std::string line = "DBUS_SESSION_BUS_ADDRESS='" + address + "' " + command;
    return input.empty() ? line : "printf '%s' '" + input + "' | " + line;
}

class KeychainSecretStoreTest : public ::testing::Test {
protected:
    // Our store, run in a process of its own on the peer's bus; standard
    // error goes to a file read by `lastError`.
    CommandResult store(const std::string& operation, const std::string& account, const std::string& input = "",
        const std::string& service = "app.zephra.test")
    {
        return run(onBus(*address, input,
            std::string(ZEPHRA_SECRET_PROBE) + " " + service + " " + operation + " " + account + " 2>'"
                + (scratch / "probe.err").string() + "'"));
    }
    std::string lastError() const { return testing::readText(scratch / "probe.err"); }
    CommandResult secretTool(const std::string& arguments, const std::string& input = "")
    {
        return run(onBus(*address, input, "secret-tool " + arguments + " 2>&1"));
    }

    ScratchFolder scratch;
    std::optional<std::string> address;
};

TEST_F(KeychainSecretStoreTest, WorksWithARealKeyringBothWays)
{
    SessionBusPeer peer(scratch / "bus", true);
    address = peer.address();
    ASSERT_TRUE(address) << "the keyring peer did not start; is gnome-keyring installed (scripts/setup.sh)?";

    EXPECT_EQ(store("read", "never-written").status, 3) << lastError();
    EXPECT_EQ(store("remove", "never-written").status, 0) << lastError();

    ASSERT_EQ(store("write", "api-key.anthropic", "first").status, 0) << lastError();
    ASSERT_EQ(store("write", "api-key.anthropic", "second é").status, 0) << lastError();
    auto read = store("read", "api-key.anthropic");
    EXPECT_EQ(read.status, 0) << lastError();
    EXPECT_EQ(read.output, "second é");
    auto lookup = secretTool("lookup service app.zephra.test account api-key.anthropic");
    EXPECT_EQ(lookup.status, 0) << lookup.output;
    EXPECT_EQ(lookup.output, "second é");
    // Another service's item of the same account is a different secret.
    EXPECT_EQ(store("read", "api-key.anthropic", "", "app.zephra.other").status, 3);

    auto stored = secretTool("store --label=outside service app.zephra.test account from-tool", "tool secret");
    ASSERT_EQ(stored.status, 0) << stored.output;
    EXPECT_EQ(store("read", "from-tool").output, "tool secret");

    EXPECT_EQ(store("remove", "from-tool").status, 0) << lastError();
    EXPECT_EQ(store("remove", "from-tool").status, 0) << lastError();
    EXPECT_EQ(store("read", "from-tool").status, 3);
    EXPECT_NE(secretTool("lookup service app.zephra.test account from-tool").status, 0);

    ASSERT_EQ(secretTool("clear service app.zephra.test account api-key.anthropic").status, 0);
    EXPECT_EQ(store("read", "api-key.anthropic").status, 3);
}

TEST_F(KeychainSecretStoreTest, WithoutASecretServiceEveryOperationFailsClearly)
{
    SessionBusPeer peer(scratch / "bus", false);
    ASSERT_TRUE(peer.address());
    for (const std::string& bus : { *peer.address(), std::string("unix:path=/nonexistent/zephra-bus") }) {
        address = bus;
        for (const std::string operation : { "read", "write", "remove" }) {
            auto result = store(operation, "a", operation == "write" ? "s" : "");
            EXPECT_EQ(result.status, 2) << operation << " on " << bus;
            EXPECT_TRUE(lastError().starts_with("No Secret Service answered")) << lastError();
        }
    }
}

TEST(SystemSecretStore, UsesTheApplicationsKeychainService)
{
    auto store = std::dynamic_pointer_cast<KeychainSecretStore>(SystemSecretStore::make());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->service(), AppLocations::current().keychainService);
}

} // namespace
} // namespace zephra
