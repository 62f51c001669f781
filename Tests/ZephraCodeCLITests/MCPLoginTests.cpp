// "mcp login", "mcp list" and "mcp logout" through the program against the
// MCP SDK's example server with OAuth, with a real keyring on a private
// session bus and a scripted browser (a shell script in $BROWSER).
#include "ProgramRun.h"

#include "Peers/ChildProcess.h"
#include "Peers/LoopbackSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zephra;
using namespace zephra::testing;
namespace fs = std::filesystem;

namespace {

const fs::path peers = fs::path(ZEPHRA_SOURCE_DIR) / "Tests/Peers";

// Within a bound that only catches a server that never starts.
bool listening(int port)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (open)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A private session bus with an unlocked gnome-keyring on it and nothing
// else; the whole process group ends with the object.
class KeyringBus {
public:
    explicit KeyringBus(const fs::path& folder)
        : m_folder(folder)
    {
        fs::create_directories(folder / "home");
        fs::create_directories(folder / "run");
        fs::permissions(folder / "run", fs::perms::owner_all);
        writeText(folder / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        writeText(folder / "peer.sh",
            "printf '%s' \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --foreground --unlock --components=secrets "
            ">keyring.log 2>&1 &\n"
            "i=0\n"
            "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do\n"
            "  i=$((i+1)); [ $i -gt 300 ] && exit 1; sleep 0.1\n"
            "done\n"
            "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > address.tmp && mv address.tmp address\n"
            "while :; do sleep 60; done\n");
        std::vector<std::string> environment { "HOME=" + (folder / "home").string(),
            "XDG_RUNTIME_DIR=" + (folder / "run").string(), "XDG_DATA_HOME=" + (folder / "home/data").string(),
            "XDG_CONFIG_HOME=" + (folder / "home/config").string(), "KEYRING_PASSWORD=test-password",
            "PATH=/usr/local/bin:/usr/bin:/bin" };
        std::vector<std::string> arguments { "sh", "-c",
            "cd \"$0\" && exec dbus-run-session --config-file=bus.conf -- sh peer.sh >peer.log 2>&1", folder.string() };
        std::vector<char*> argv, envp;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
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
    ~KeyringBus()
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
    // The bus address once the keyring answers; absent after a generous wait.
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
    fs::path m_folder;
    pid_t m_pid = -1;
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace

TEST(MCPLoginTests, SignInListAndSignOutThroughTheBrowser)
{
    fs::path script = peers / "node_modules/@modelcontextprotocol/sdk/dist/esm/examples/server/simpleStreamableHttp.js";
    ASSERT_TRUE(fs::exists(script)) << "the MCP SDK is not installed: run scripts/setup.sh";
    int mcpPort = freeLoopbackPort();
    int authPort = freeLoopbackPort();
    ChildProcess server("node", { "-r", (peers / "loopback_only.cjs").string(), script.string(), "--oauth", "--oauth-strict" },
        { "MCP_PORT=" + std::to_string(mcpPort), "MCP_AUTH_PORT=" + std::to_string(authPort) });
    ASSERT_TRUE(listening(mcpPort) && listening(authPort)) << server.output();

    ScratchFolder scratch;
    KeyringBus bus(scratch / "bus");
    auto address = bus.address();
    ASSERT_TRUE(address) << "the keyring did not start; is gnome-keyring installed (scripts/setup.sh)?";

    // The user at the browser: the demo authorization server redirects at
    // once, and the redirect goes to the program's loopback listener.
    writeText(scratch / "browser.sh",
        "#!/bin/sh\n"
        "location=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
        "[ -n \"$location\" ] && curl -s -o /dev/null \"$location\"\n");
    fs::permissions(scratch / "browser.sh", fs::perms::owner_all);
    std::string url = "http://localhost:" + std::to_string(mcpPort) + "/mcp";
    writeText(scratch / "home/.zephra/settings.json", R"({"mcpServers": {"demo": {"type": "http", "url": ")" + url + R"("}}})");
    std::map<std::string, std::string> environment { { "HOME", (scratch / "home").string() },
        { "XDG_DATA_HOME", (scratch / "xdg").string() }, { "DBUS_SESSION_BUS_ADDRESS", *address },
        { "BROWSER", (scratch / "browser.sh").string() } };
    auto run = [&](std::vector<std::string> arguments) { return runZephraCode(arguments, environment, scratch.path()); };

    ProgramResult before = run({ "mcp", "list" });
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, "demo            http   needs login (zephra-code mcp login NAME)\n");

    ProgramResult login = run({ "mcp", "login", "demo" });
    EXPECT_EQ(login.status, 0) << login.out << login.err;
    auto lines = linesOf(login.out);
    ASSERT_EQ(lines.size(), 4u) << login.out;
    EXPECT_EQ(lines[0], "Opening your browser to sign in to 'demo'…");
    EXPECT_EQ(lines[1], "If the browser does not open, visit:");
    EXPECT_TRUE(lines[2].starts_with("http://localhost:" + std::to_string(authPort) + "/authorize?")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("Signed in to 'demo'. ")) << lines[3];
    EXPECT_TRUE(lines[3].ends_with(" available.")) << lines[3];

    ProgramResult signedIn = run({ "mcp", "list" });
    EXPECT_TRUE(signedIn.out.starts_with("demo            http   connected (")) << signedIn.out << signedIn.err;

    ProgramResult logout = run({ "mcp", "logout", "demo" });
    EXPECT_EQ(logout.status, 0);
    EXPECT_EQ(logout.out, "Signed out of 'demo'.\n");
    EXPECT_EQ(run({ "mcp", "list" }).out, before.out);
}
