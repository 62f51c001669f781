#include "VigilKit/CrashSymbolizer.h"
#include "VigilKit/IPSCrashReader.h"
#include "VigilKit/ReportQueue.h"
#include "VigilKit/VigilEngine.h"

#include "Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zephra {
namespace {

using testing::ScratchFolder;


// Runs the helper to its end and returns its wait status.
int runHelper(const std::filesystem::path& crashes, const std::filesystem::path& logFile, const std::string& mode)
{
    std::string program = ZEPHRA_VIGIL_CRASH_HELPER;
    std::string folder = crashes.string();
    std::string logs = logFile.string();
    char* argv[] = { program.data(), folder.data(), logs.data(), const_cast<char*>(mode.c_str()), nullptr };
    // The sanitizer must not take the signals over, nor dump core.
    std::vector<std::string> environment { "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:detect_leaks=0:use_sigaltstack=0",
        "UBSAN_OPTIONS=print_stacktrace=0" };
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    for (char** at = environ; *at; ++at) {
        if (std::strncmp(*at, "ASAN_OPTIONS=", 13) != 0 && std::strncmp(*at, "UBSAN_OPTIONS=", 14) != 0)
            envp.push_back(*at);
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder, const std::string& extension)
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() == extension)
            found.push_back(it->path());
    }
    return found;
}

const IPSCrashReader::App helperApp { "vigil-crash-helper", "org.zephraone.tests", "1.2", "42" };

class RecordingSender final : public ReportSending {
public:
    SendOutcome send(const VigilReport& report, const std::optional<std::string>&, std::stop_token) override
    {
        std::lock_guard guard(lock);
        sent.push_back(report);
        return SendOutcome::retry; // keeps everything queued
    }
    std::mutex lock;
    std::vector<VigilReport> sent;
};

// One launch of the app after the crash: scan, then report what was found.
std::size_t launchAndReport(const std::filesystem::path& crashes, const std::filesystem::path& support, Date since)
{
    auto logs = std::make_shared<LogBuffer>(500, support / "logs.json");
    auto queue = std::make_shared<ReportQueue>(support / "queue", 20, 5'000'000);
    VigilConfig config { "linux", "1.2", "42", "abcdef1", "install", VigilReport::Device("Linux", std::nullopt, std::nullopt), nullptr };
    VigilEngine engine(config, queue, std::make_shared<RecordingSender>(), logs, defaultClock());
    auto found = IPSCrashReader::newCrashes(IPSCrashReader::diagnosticReportsDirectories(crashes), helperApp, since,
        logs.get(), Date::now().adding(IPSCrashReader::settleInterval + 1));
    for (const auto& crash : found)
        engine.report(crash.problem);
    return found.size();
}

struct CrashCase {
    const char* mode;
    int signal;
    const char* type;
    const char* messageStart;
    bool siteInApp; // a fault in our code, not a signal raised inside the C library
};

class RealCrash : public ::testing::TestWithParam<CrashCase> { };

TEST_P(RealCrash, IsWrittenReadAtTheNextLaunchAndQueuedOnce)
{
    const CrashCase& crashCase = GetParam();
    ScratchFolder scratch;
    auto crashes = scratch / "DiagnosticReports";
    auto support = scratch / "Vigil";
    Date before = Date::now().adding(-1);

    int status = runHelper(crashes, support / "logs.json", crashCase.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), crashCase.signal);
    auto files = filesIn(crashes, ".ips");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(filesIn(crashes, ".pending").size(), 0u);

    auto crash = IPSCrashReader::parse(testing::readText(files[0]), helperApp);
    ASSERT_TRUE(crash);
    const VigilProblem& problem = crash->problem;
    EXPECT_EQ(problem.kind, VigilReport::Kind::crash);
    EXPECT_EQ(problem.type, crashCase.type);
    EXPECT_EQ(problem.message.rfind(crashCase.messageStart, 0), 0u) << problem.message;
    EXPECT_EQ(problem.useLogs, VigilProblem::Logs::previousRun);
    EXPECT_EQ(problem.appVersion, "1.2");
    ASSERT_FALSE(problem.frames.empty());
    bool anyInApp = false;
    for (const auto& frame : problem.frames) {
        anyInApp = anyInApp || frame.inApp;
        if (frame.module)
            EXPECT_TRUE(frame.binaryUUID && frame.binaryUUID->size() == 40) << *frame.module;
    }
    EXPECT_TRUE(anyInApp);
    // At the next launch, frames of modules loaded here too (the C library) get names.
    if (std::string(crashCase.mode) == "abort") {
        auto frames = problem.frames;
        CrashSymbolizer::symbolize(frames);
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const VigilFrame& frame) { return frame.function == "abort"; }));
    }
    if (crashCase.siteInApp)
        EXPECT_TRUE(problem.frames.front().inApp) << "the crash site comes first";

    // Two launches with the same cutoff: the report is queued once.
    EXPECT_EQ(launchAndReport(crashes, support, before), 1u);
    EXPECT_EQ(launchAndReport(crashes, support, before), 1u);
    ReportQueue queue(support / "queue", 20, 5'000'000);
    auto pending = queue.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].id, *problem.id);
    EXPECT_EQ(pending[0].app.build, "42");
    bool carriesPreviousRun = false;
    for (const auto& line : pending[0].logs)
        carriesPreviousRun = carriesPreviousRun || line.find(std::string("helper about to ") + crashCase.mode) != std::string::npos;
    EXPECT_TRUE(carriesPreviousRun);
}

INSTANTIATE_TEST_SUITE_P(Signals, RealCrash,
    ::testing::Values(CrashCase { "segv", SIGSEGV, "SIGSEGV", "SEGV_MAPERR at 0x0000000000000010", true },
        CrashCase { "bus", SIGBUS, "SIGBUS", "BUS_ADRERR at 0x", true },
        CrashCase { "abort", SIGABRT, "SIGABRT", "abort() called", false },
        CrashCase { "overflow", SIGSEGV, "SIGSEGV", "SEGV_", true },
        CrashCase { "exception", SIGABRT, "SIGABRT", "terminate: uncaught exception of type std::runtime_error: helper failed on purpose", false }),
    [](const auto& info) { return std::string(info.param.mode); });

TEST(CrashHandler, ANormalExitLeavesNoFile)
{
    ScratchFolder scratch;
    int status = runHelper(scratch / "DiagnosticReports", scratch / "logs.json", "exit");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(filesIn(scratch / "DiagnosticReports", ".ips").empty());
    EXPECT_TRUE(filesIn(scratch / "DiagnosticReports", ".pending").empty());
}

} // namespace
} // namespace zephra
