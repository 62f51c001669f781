#include "ShellTestSupport.h"

#include "ZephraCodeKit/Settings/HostTools.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zephra;
using namespace zephra::testing;

TEST(HostTools, WidensPATH)
{
    struct Case {
        std::optional<std::string> path;
        std::string widened;
    };
    const std::string preferred = "/home/linuxbrew/.linuxbrew/bin:/home/linuxbrew/.linuxbrew/sbin:/usr/local/bin";
    const Case cases[] = {
        { std::nullopt, preferred + ":/usr/bin:/bin:/usr/sbin:/sbin" },
        { "/opt/tool/bin::/usr/bin:", preferred + ":/opt/tool/bin:/usr/bin:/bin:/usr/sbin:/sbin" },
        { "/usr/local/bin:/sbin:/bin:/usr/sbin:/usr/bin",
            "/home/linuxbrew/.linuxbrew/bin:/home/linuxbrew/.linuxbrew/sbin:/usr/local/bin:/sbin:/bin:/usr/sbin:/usr/bin" },
    };
    for (const auto& testCase : cases) {
        std::map<std::string, std::string> environment { { "OTHER", "kept" } };
        if (testCase.path)
            environment["PATH"] = *testCase.path;
        auto widened = HostTools::withToolPath(environment);
        EXPECT_EQ(widened["PATH"], testCase.widened);
        EXPECT_EQ(widened["OTHER"], "kept");
    }
}

TEST(HostTools, FindsExecutablesOnASearchPath)
{
    ScratchFolder scratch;
    std::filesystem::create_directories(scratch / "empty");
    std::filesystem::create_directories(scratch / "tools" / "folder-named-tool");
    writeText(scratch / "tools" / "plain", "not executable");
    writeText(scratch / "tools" / "tool", "#!/bin/sh\n");
    ::chmod((scratch / "tools" / "tool").c_str(), 0755);
    std::string path = (scratch / "empty").string() + "::" + (scratch / "tools").string();
    EXPECT_EQ(HostTools::executable("tool", path), (scratch / "tools" / "tool").string());
    EXPECT_EQ(HostTools::executable("plain", path), std::nullopt);
    EXPECT_EQ(HostTools::executable("folder-named-tool", path), std::nullopt);
    EXPECT_EQ(HostTools::executable("", path), std::nullopt);
    EXPECT_EQ(HostTools::executable("tools/tool", scratch.path().string()), std::nullopt);
    EXPECT_EQ(HostTools::executable("tool", std::nullopt), std::nullopt);
}
