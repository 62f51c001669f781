/*
 * Tests MetricKitParser::parse, which turns a MetricKit payload into VigilProblems or a
 * MetricKitParseError. The helpers build the payloads: frame makes one call-stack frame with
 * optional nested sub-frames, and crashPayload wraps metadata and a tree in a single crash
 * diagnostic. The tests cover crash summaries and choosing the crash path, lenient and streaming
 * reads, cutting long stacks, hangs, the reporting window and ids.
 */
#include "VigilKit/MetricKitParser.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// Passes "zephra-one" as the app's binary name, which is what marks a frame in-app. Any parse
// error comes back as an empty list.
std::vector<VigilProblem> problems(const std::string& payload, std::optional<Date> since = std::nullopt, bool tolerant = false,
    std::size_t maxFrames = MetricKitParser::defaultMaxScannedFrames, LogBuffer* logs = nullptr)
{
    auto result = MetricKitParser::parse(payload, "zephra-one", tolerant, since, maxFrames, logs);
    auto* list = std::get_if<std::vector<VigilProblem>>(&result);
    return list ? *list : std::vector<VigilProblem> {};
}

// Uses the overload that takes no tolerant flag or frame limit, and returns only the error, if
// there is one.
std::optional<MetricKitParseError> error(const std::string& payload, std::optional<Date> since = std::nullopt)
{
    auto result = MetricKitParser::parse(payload, "zephra-one", since, nullptr);
    if (auto* failure = std::get_if<MetricKitParseError>(&result))
        return *failure;
    return std::nullopt;
}

std::string frame(const std::string& name, int samples, int offset, const std::string& sub = "")
{
    // binaryUUID is "ab-" plus the offset, so a test can tell which frame a UUID came from.
    return R"({"binaryName":")" + name + R"(","binaryUUID":"ab-)" + std::to_string(offset) + R"(","offsetIntoBinaryTextSegment":)"
        + std::to_string(offset) + R"(,"sampleCount":)" + std::to_string(samples) + (sub.empty() ? "" : R"(,"subFrames":[)" + sub + "]")
        + "}";
}

std::string crashPayload(const std::string& metadata, const std::string& tree)
{
    return R"({"timeStampBegin":"2026-12-01 10:00:00 +0000","timeStampEnd":"2026-12-02 10:00:00 +0000","crashDiagnostics":[{"diagnosticMetaData":)"
        + metadata + R"(,"callStackTree":)" + tree + "}]}";
}

TEST(MetricKitParser, CrashSummaries)
{
    struct Case {
        const char* metadata;
        const char* type;
        const char* message;
    };
    // exceptionType 1 with signal 11 gives the named pair. An unknown exceptionType 99 becomes
    // EXC_99, and signal 9 alone becomes SIGKILL. When neither is present the fixed fallback type
    // is used, and the message is empty without a terminationReason.
    for (auto [metadata, type, message] : std::vector<Case> {
             { R"({"exceptionType":1,"signal":11,"terminationReason":"boom"})", "EXC_BAD_ACCESS (SIGSEGV)", "boom" },
             { R"({"exceptionType":99})", "EXC_99", "" },
             { R"({"signal":9})", "SIGKILL", "" },
             { R"({})", "Encerrado pelo sistema", "" },
         }) {
        auto found = problems(crashPayload(metadata, "{}"));
        ASSERT_EQ(found.size(), 1u) << metadata;
        EXPECT_EQ(found[0].type, type);
        EXPECT_EQ(found[0].message, message);
        EXPECT_EQ(found[0].useLogs, VigilProblem::Logs::previousRun);
    }
}

TEST(MetricKitParser, TheHeaviestPathOfTheAttributedThreadCrashSiteFirst)
{
    // The thread without threadAttributed is ignored. In the attributed one, the root frames weigh
    // 5, 9 and 9, and the chosen root is zephra-one, whose only child is libc.
    std::string tree = R"({"callStacks":[{"threadAttributed":false,"callStackRootFrames":[)" + frame("other", 1, 1) + R"(]},)"
        + R"({"threadAttributed":true,"callStackRootFrames":[)" + frame("a", 5, 10) + "," + frame("zephra-one", 9, 20, frame("libc", 9, 30))
        + "," + frame("b", 9, 40) + "]}]}";
    auto payload = crashPayload("{}", tree);
    auto found = problems(payload);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].frames.size(), 2u);
    // Frames are listed from the crash site outward, so the deepest frame, libc, comes first and
    // its zephra-one caller second.
    EXPECT_EQ(found[0].frames[0].module, "libc");
    EXPECT_EQ(found[0].frames[1].module, "zephra-one");
    EXPECT_TRUE(found[0].frames[1].inApp);
    // The UUID "ab-20" is reported in upper case.
    EXPECT_EQ(found[0].frames[1].binaryUUID, "AB-20");
    // The streaming read of cut-out trees gives the same problems.
    auto tolerant = problems(payload, std::nullopt, true);
    ASSERT_EQ(tolerant.size(), 1u);
    EXPECT_EQ(tolerant[0], found[0]);
    // Parsing the same payload again gives the same id, so ids are stable.
    EXPECT_EQ(problems(payload)[0].id, found[0].id);
}

TEST(MetricKitParser, ATreeAParserRefusesIsStillRead)
{
    // The NaN in the tree does not stop the frame from being read.
    std::string tree = R"({"callStacks":[{"callStackRootFrames":[{"binaryName":"zephra-one","offsetIntoBinaryTextSegment":7,"odd":NaN}]}]})";
    auto found = problems(crashPayload("{}", tree));
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].frames.size(), 1u);
    EXPECT_EQ(found[0].frames[0].offset, 7);
    // A tree that is only an opening brace cannot be read at all, so the result is the unreadable
    // error.
    EXPECT_EQ(error(crashPayload("{}", "{") ), MetricKitParseError::unreadable);
}

TEST(MetricKitParser, ALongTreeIsCutAndLogged)
{
    std::string nested = frame("zephra-one", 1, 1);
    for (int i = 2; i <= 10; ++i)
        nested = frame("zephra-one", 1, i, nested);
    LogBuffer logs(10, std::nullopt);
    // Ten nested frames with a limit of 4: the problem keeps 4 frames, and the cut is logged as
    // one line.
    auto found = problems(crashPayload("{}", R"({"callStacks":[{"callStackRootFrames":[)" + nested + "]}]}"), std::nullopt, true, 4, &logs);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].frames.size(), 4u);
    ASSERT_EQ(logs.snapshot().size(), 1u);
    EXPECT_TRUE(logs.snapshot()[0].ends_with("vigil: MetricKit call stack cut at 4 frames, too long to read in full"));
}

TEST(MetricKitParser, HangsWindowsAndErrors)
{
    auto hang = problems(R"({"timeStampBegin":"2026-12-01 10:00:00","hangDiagnostics":[{"diagnosticMetaData":{"hangDuration":2.5}},{"diagnosticMetaData":{"hangDuration":3}},{"diagnosticMetaData":{"hangDuration":"4 sec"}}]})");
    ASSERT_EQ(hang.size(), 3u);
    // The number 3 is printed as 3.0, and the string "4 sec" is passed through as it stands.
    EXPECT_EQ(hang[0].message, "Tela travada por 2.5 s");
    EXPECT_EQ(hang[1].message, "Tela travada por 3.0 s");
    EXPECT_EQ(hang[2].message, "Tela travada por 4 sec");
    // A payload with a window but no diagnostics is an error, not an empty list.
    EXPECT_EQ(error(R"({"timeStampBegin":"2026-12-01 10:00:00"})"), MetricKitParseError::nothingToReport);
    Date since = *MetricKitParser::windowTimestamp("2026-12-01 10:00:00 +0000");
    std::string payload = crashPayload("{}", "{}");
    EXPECT_FALSE(error(payload, since));
    // The window begins at 10:00:00, which equals since and so passes. One second later, the same
    // payload is from before reporting began.
    EXPECT_EQ(error(payload, since.adding(1)), MetricKitParseError::fromBeforeReporting);
    EXPECT_EQ(logLine(MetricKitParseError::unreadable, 12), "vigil: MetricKit payload could not be read (12 bytes)");
}

TEST(MetricKitParser, IdenticalDiagnosticsGetDifferentIds)
{
    auto found = problems(R"({"hangDiagnostics":[{},{}]})");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].id, found[1].id);
}

} // namespace
} // namespace zephra
