#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Settings/AppLocations.h"
#include "ZephraCodeKit/Settings/KeychainSecretStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::writeText;

// A private D-Bus session bus, with a real gnome-keyring daemon on it unless
// asked for a bus without any Secret Service. The bus has no activatable
// services, so nothing else answers for the keyring. Everything runs in its
// own process group, ended with the peer.
class SessionBusPeer {
public:
    SessionBusPeer(const std::filesystem::path& folder, bool withKeyring)
        : m_folder(folder)
    {
        std::filesystem::create_directories(folder / "home");
        std::filesystem::create_directories(folder / "run");
        std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
        writeText(folder / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        std::string keyring = withKeyring
            ? "printf '%s' \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --foreground --unlock --components=secrets "
              ">keyring.log 2>&1 &\n"
              "i=0\n"
              "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
              "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do\n"
              "  i=$((i+1)); [ $i -gt 300 ] && exit 1; sleep 0.1\n"
              "done\n"
            : "";
        writeText(folder / "peer.sh",
            keyring + "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > address.tmp && mv address.tmp address\n"
                      "while :; do sleep 60; done\n");
        std::vector<std::string> environment { "HOME=" + (folder / "home").string(),
            "XDG_RUNTIME_DIR=" + (folder / "run").string(), "XDG_DATA_HOME=" + (folder / "home/data").string(),
            "XDG_CONFIG_HOME=" + (folder / "home/config").string(), "KEYRING_PASSWORD=test-password",
            "PATH=/usr/local/bin:/usr/bin:/bin" };
        std::vector<std::string> arguments { "sh", "-c",
            "cd \"$0\" && exec dbus-run-session --config-file=bus.conf -- sh peer.sh >peer.log 2>&1", folder.string() };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        if (::posix_spawn(&m_pid, "/bin/sh", nullptr, &attributes, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
    }

    ~SessionBusPeer()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid && ::kill(-m_pid, 0) != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

    // The bus address once the peer is ready; absent after a generous wait.
    std::optional<std::string> address() const
    {
        for (int i = 0; i < 3000; ++i) {
            std::ifstream file(m_folder / "address");
            std::string address;
            if (file && std::getline(file, address) && !address.empty())
                return address;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
};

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
