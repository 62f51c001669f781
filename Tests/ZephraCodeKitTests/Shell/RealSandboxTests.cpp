// Real bash under real bubblewrap: what a sandboxed command can and cannot do.
#include "ShellTestSupport.h"

#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Sandbox/SandboxConfig.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraModelKit/Support/UUID.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

// Accepts connections on 127.0.0.1 until destroyed.
class LoopbackListener {
public:
    LoopbackListener()
        : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd.get(), 16);
        socklen_t length = sizeof address;
        ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                pollfd fd { m_fd.get(), POLLIN, 0 };
                if (::poll(&fd, 1, 50) > 0)
                    FileDescriptor(::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            }
        });
    }
    int port() const { return m_port; }

private:
    FileDescriptor m_fd;
    int m_port = 0;
    std::jthread m_thread;
};

class RealSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The CI machine installs bubblewrap: a missing sandbox is a failure here.
        ASSERT_TRUE(SandboxPolicy { .executable = SandboxPolicy::defaultExecutable }.isAvailable())
            << "bubblewrap cannot run here";
        auto init = ProcessRunner::run({ .executable = "/usr/bin/git", .arguments = { "init", "-q", project.string() },
            .directory = "/", .environment = plainEnvironment(), .timeout = 30 });
        ASSERT_EQ(init.exitCode, 0) << init.output;
        writeText(home / ".ssh" / "id_ed25519", "PRIVATE KEY");
        writeText(home / ".netrc", "machine example.com password secret");
        std::filesystem::create_directories(home / ".cache");
    }

    ProcessResult run(const SandboxPolicy& policy, const std::string& script, double timeout = 60)
    {
        auto wrapped = policy.wrap("/bin/bash", { "-c", script }, {});
        ProcessRunner::Options options;
        options.executable = wrapped.executable;
        options.arguments = wrapped.arguments;
        options.directory = project;
        options.environment = plainEnvironment();
        options.environment["HOME"] = home.string();
        options.timeout = timeout;
        options.terminateGrace = 0.2;
        return ProcessRunner::run(options);
    }

    SandboxPolicy policy(SandboxConfig config = {})
    {
        return SandboxPolicy::make(project, home, config, {});
    }

    ScratchFolder scratch;
    std::filesystem::path project = scratch / "project";
    std::filesystem::path home = scratch / "home";
};

} // namespace

TEST_F(RealSandbox, WritesOnlyInsideTheProjectAndTheTemporaryFolders)
{
    std::string shared = "/tmp/zephra-sandbox-test-" + UUID::random().upperText();
    auto sandbox = policy();
    struct Case {
        std::string script;
        bool allowed;
        std::string error;
    };
    const Case cases[] = {
        { "echo hi > inside.txt && mkdir -p src/deep && echo x > src/deep/f", true, "" },
        { "echo hi > " + shared, true, "" },
        { "echo hi > \"$HOME/.cache/entry\"", true, "" },
        { "echo hi > " + (scratch / "outside.txt").string(), false, "Read-only file system" },
        { "echo hi > \"$HOME/.bashrc\"", false, "Read-only file system" },
        { "echo hi > /etc/zephra-test", false, "Read-only file system" },
        { "echo '[core] hooksPath = /tmp' >> .git/config", false, "Read-only file system" },
        { "echo evil > .git/hooks/pre-commit", false, "Read-only file system" },
        { "rm -rf .git/hooks", false, "" },
        { "mv .git .git-moved", false, "busy" },
        { "echo /elsewhere/.git > .git/commondir", false, "Read-only file system" },
        { "echo hi > tracked && git add tracked && git -c user.name=t -c user.email=t@t commit -qm one", true, "" },
        { "cat \"$HOME/.ssh/id_ed25519\"", false, "Permission denied" },
        { "ls \"$HOME/.ssh\"", false, "Permission denied" },
        { "cat \"$HOME/.netrc\"", false, "Permission denied" },
    };
    for (const auto& testCase : cases) {
        auto result = run(sandbox, testCase.script);
        EXPECT_EQ(result.exitCode == 0, testCase.allowed) << testCase.script << "\n" << result.output;
        EXPECT_NE(result.output.find(testCase.error), std::string::npos) << testCase.script << "\n" << result.output;
    }
    EXPECT_EQ(readText(project / "inside.txt"), "hi\n");
    EXPECT_EQ(readText(shared), "hi\n");
    std::filesystem::remove(shared);
    EXPECT_FALSE(std::filesystem::exists(scratch / "outside.txt"));
    EXPECT_FALSE(std::filesystem::exists(project / ".git" / "hooks" / "pre-commit"));
    EXPECT_TRUE(std::filesystem::exists(project / ".git" / "HEAD"));
    EXPECT_EQ(readText(project / ".git" / "config").find("hooksPath"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(project / ".git" / "commondir"));
}

TEST_F(RealSandbox, ProtectedPathsStayUnwritableWhenMissing)
{
    SandboxConfig config;
    config.denyWrite = { (project / "deploy" / "keys" / "prod").string() };
    auto sandbox = policy(config);
    const std::string scripts[] = {
        "mkdir .vscode",
        "echo '{}' > .zephra",
        "mkdir -p .claude/commands",
        "mkdir -p deploy/keys/prod && touch deploy/keys/prod/key",
        "echo x > deploy/keys/prod",
        "mv deploy gone",
        "mv deploy/keys deploy/other",
        "rmdir deploy/keys/prod",
    };
    for (const auto& script : scripts) {
        auto result = run(sandbox, script);
        EXPECT_NE(result.exitCode, 0) << script << "\n" << result.output;
    }
    // Other new entries beside them are fine, and the folders made to cover
    // the missing paths are gone once no sandbox needs them.
    EXPECT_EQ(run(sandbox, "mkdir -p deploy/keys/staging && touch deploy/keys/staging/k && mkdir .vscodium").exitCode, 0);
    for (const char* name : { ".vscode", ".zephra", ".claude", ".idea", ".husky", ".devcontainer", "gone" })
        EXPECT_FALSE(std::filesystem::exists(project / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(project / "deploy" / "keys" / "prod"));
    EXPECT_TRUE(std::filesystem::exists(project / "deploy" / "keys" / "staging" / "k"));
    EXPECT_TRUE(std::filesystem::exists(project / ".vscodium"));
}

TEST_F(RealSandbox, ProtectionOfAMissingPathHoldsWhileAnotherSandboxRuns)
{
    auto sandbox = policy();
    auto longRunning = sandbox.wrap("/bin/bash", { "-c", "sleep 0.5; mkdir .vscode || echo x > .git/commondir" }, {});
    auto probe = std::async(std::launch::async, [&] {
        return ProcessRunner::run({ .executable = longRunning.executable, .arguments = longRunning.arguments,
            .directory = project, .environment = plainEnvironment(), .timeout = 60 });
    });
    // A short command starts and ends meanwhile; the long one stays protected.
    EXPECT_EQ(run(sandbox, "true").exitCode, 0);
    EXPECT_NE(probe.get().exitCode, 0);
    longRunning = {};
    EXPECT_FALSE(std::filesystem::exists(project / ".vscode"));
    EXPECT_FALSE(std::filesystem::exists(project / ".git" / "commondir"));
}

TEST_F(RealSandbox, CutsTheNetworkWhenItIsOff)
{
    LoopbackListener listener;
    std::string connect = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port()) + " && echo connected";
    SandboxConfig offline;
    offline.allowNetwork = false;
    auto allowed = run(policy(), connect);
    EXPECT_EQ(allowed.exitCode, 0) << allowed.output;
    auto refused = run(policy(offline), connect);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_EQ(refused.output.find("connected"), std::string::npos);
}

TEST_F(RealSandbox, ATimeOutLeavesNoSurvivorInTheSandbox)
{
    auto result = run(policy(), "sleep 100 & echo $!; sleep 100", 0.5);
    EXPECT_TRUE(result.timedOut);
    pid_t background = std::stoi(result.output);
    EXPECT_TRUE(waitUntilGone(background));
}
