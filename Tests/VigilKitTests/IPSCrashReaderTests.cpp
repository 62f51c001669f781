#include "VigilKit/IPSCrashReader.h"

#include "Peers/ScratchFolder.h"
#include "VigilKit/StableUUID.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScratchFolder;

const IPSCrashReader::App app { "zephra-one", "org.zephraone.app", "1.0", "7" };

std::string header(const std::string& extra = "", const std::string& incident = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F")
{
    return R"({"app_name":"zephra-one","bundleID":"org.zephraone.app","app_version":"1.0","build_version":"7","bug_type":"309","incident_id":")"
        + incident + "\"" + extra + "}";
}

std::string report(const std::string& body, const std::string& extra = "", const std::string& incident = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F")
{
    return header(extra, incident) + "\n" + body;
}

void writeDated(const std::filesystem::path& path, const std::string& text, Date modified)
{
    testing::writeText(path, text);
    auto offset = std::chrono::duration<double>(modified.unixSeconds() - Date::now().unixSeconds());
    std::filesystem::last_write_time(path,
        std::filesystem::file_time_type::clock::now() + std::chrono::duration_cast<std::filesystem::file_time_type::duration>(offset));
}

TEST(IPSCrashReader, ReadsTypeMessageTimeAndId)
{
    auto crash = IPSCrashReader::parse(report(R"({"exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV"},"termination":{"namespace":"SIGNAL","code":11}})",
                                           R"(,"timestamp":"2026-12-17 02:10:00.50 -0100","os_version":"Linux 6")"),
        app);
    ASSERT_TRUE(crash);
    EXPECT_EQ(crash->problem.type, "EXC_BAD_ACCESS (SIGSEGV)");
    EXPECT_EQ(crash->problem.message, "SIGNAL 0xb");
    EXPECT_EQ(crash->occurredAt, *IPSCrashReader::parseTimestamp("2026-12-17 03:10:00.50 +0000"));
    EXPECT_EQ(crash->problem.id, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(crash->problem.osVersion, "Linux 6");
    EXPECT_EQ(crash->incidentID, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto derived = IPSCrashReader::parse(report("{}", "", "not-a-uuid"), app);
    ASSERT_TRUE(derived);
    EXPECT_EQ(derived->problem.type, "Crash");
    EXPECT_TRUE(StableUUID::isStrictUUID(*derived->problem.id));
}

TEST(IPSCrashReader, IgnoresOtherAppsVersionsAndKinds)
{
    for (const auto& text : { std::string(R"({"app_name":"zephra-one","bundleID":"org.zephraone.app","app_version":"0.9","build_version":"7","bug_type":"309","incident_id":"x"})") + "\n{}",
             std::string(R"({"app_name":"zephra-one","bundleID":"org.zephraone.app","app_version":"1.0","build_version":"7","bug_type":"288","incident_id":"x"})") + "\n{}",
             report("not json"), header() })
        EXPECT_FALSE(IPSCrashReader::parse(text, app)) << text;
    IPSCrashReader::App noVersion = app;
    noVersion.version = "";
    EXPECT_FALSE(IPSCrashReader::parse(report("{}"), noVersion));
}

TEST(IPSCrashReader, FramesOfTheFaultingThread)
{
    std::string body = R"({"threads":[{"frames":[{"imageIndex":0,"imageOffset":1}]},{"triggered":true,"frames":[{"imageIndex":0,"imageOffset":10,"symbol":"main"},{"imageIndex":5,"imageOffset":20,"symbol":"lost"}]}],"usedImages":[{"name":"zephra-one","uuid":"ab-cd"}]})";
    auto crash = IPSCrashReader::parse(report(body), app);
    ASSERT_TRUE(crash);
    const auto& frames = crash->problem.frames;
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].inApp);
    EXPECT_EQ(frames[0].binaryUUID, "AB-CD");
    EXPECT_EQ(frames[0].function, "main");
    EXPECT_FALSE(frames[1].inApp);
    EXPECT_FALSE(frames[1].module);
    EXPECT_EQ(frames[1].offset, 20);
    auto outOfRange = IPSCrashReader::parse(report(R"({"faultingThread":7,"threads":[{},{},{}]})"), app);
    ASSERT_TRUE(outOfRange);
    EXPECT_TRUE(outOfRange->problem.frames.empty());
}

TEST(IPSCrashReader, ScansNamesDatesSizesAndBothFolders)
{
    ScratchFolder scratch;
    auto folders = IPSCrashReader::diagnosticReportsDirectories(scratch / "reports");
    Date now = Date::now();
    Date since = now.adding(-100);
    writeDated(folders[0] / "zephra-one-a.ips", report("{}", R"(,"timestamp":"2026-01-01 00:00:02 +0000")", "B0000000-0000-4000-8000-000000000000"), now.adding(-50));
    writeDated(folders[1] / "zephra-one-a.ips", report("{}", R"(,"timestamp":"2026-01-01 00:00:02 +0000")", "B0000000-0000-4000-8000-000000000000"), now.adding(-50));
    writeDated(folders[0] / "zephra-one-b.ips", report("{}", R"(,"timestamp":"2026-01-01 00:00:02 +0000")", "A0000000-0000-4000-8000-000000000000"), now.adding(-40));
    writeDated(folders[0] / "zephra-one-young.ips", report("{}", "", "C0000000-0000-4000-8000-000000000000"), now.adding(-3));
    writeDated(folders[0] / "zephra-one-old.ips", report("{}", "", "D0000000-0000-4000-8000-000000000000"), since.adding(-1));
    writeDated(folders[0] / "zephra-oneX.ips", report("{}", "", "E0000000-0000-4000-8000-000000000000"), now.adding(-30));
    writeDated(folders[0] / "zephra-one-upper.IPS", report("{}", "", "F0000000-0000-4000-8000-000000000000"), now.adding(-30));
    writeDated(folders[0] / "zephra-one-big.ips", report("{}") + std::string(IPSCrashReader::maxFileBytes, ' '), now.adding(-30));
    LogBuffer logs(10, std::nullopt);
    auto crashes = IPSCrashReader::newCrashes(folders, app, since, &logs, now);
    ASSERT_EQ(crashes.size(), 2u);
    EXPECT_EQ(crashes[0].incidentID, "A0000000-0000-4000-8000-000000000000") << "same time: by incident id";
    EXPECT_EQ(crashes[1].incidentID, "B0000000-0000-4000-8000-000000000000");
    ASSERT_EQ(logs.snapshot().size(), 1u);
    EXPECT_NE(logs.snapshot()[0].find("vigil: skipped zephra-one-big.ips, "), std::string::npos);

    // The next scan, from the cutoff of this one, reads the young file.
    auto later = IPSCrashReader::newCrashes(folders, app, IPSCrashReader::nextSince(now), nullptr, now.adding(6));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].incidentID, "C0000000-0000-4000-8000-000000000000");
}

} // namespace
} // namespace zephra
