#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Settings/HostTools.h"
#include "ZephraModelKit/Support/URL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zephra {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value)
        : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

TEST(HostToolsShell, ShellNameIsTheLastComponentOfSHELL)
{
    struct Case {
        const char* shell;
        std::string name;
    };
    std::vector<Case> cases { { "/bin/bash", "bash" }, { "/usr/local/bin/fish/", "fish" }, { "zsh", "zsh" },
        { nullptr, "bash" } };
    for (const auto& c : cases) {
        ScopedVariable shell("SHELL", c.shell);
        EXPECT_EQ(HostTools::shellName(), c.name) << (c.shell ? c.shell : "(unset)");
    }
}

TEST(HostToolsPlatform, NamesTheDistributionAndTheKernel)
{
    std::string name = HostTools::platformName();
    EXPECT_NE(name.find("Linux "), std::string::npos) << name;
    EXPECT_EQ(name.find('"'), std::string::npos) << name;
}

TEST(ToolSearchPath, AlwaysSearchesTheSystemFolders)
{
    EXPECT_EQ(ToolSearchPath::executable("sh", std::nullopt), "/usr/bin/sh");
    EXPECT_EQ(ToolSearchPath::executable("sh", "/nonexistent"), "/usr/bin/sh");
    EXPECT_EQ(ToolSearchPath::executable("/bin/sh", "/bin"), std::nullopt);
    EXPECT_EQ(ToolSearchPath::environment({ { "PATH", "/a::/usr/bin" } })["PATH"],
        "/home/linuxbrew/.linuxbrew/bin:/home/linuxbrew/.linuxbrew/sbin:/usr/local/bin:/a:/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(HostToolsBrowser, OpensOnlyWebAddressesWithTheChosenProgram)
{
    struct Launch {
        std::string program;
        std::vector<std::string> arguments;
    };
    std::vector<Launch> launches;
    HostTools::Launcher recorder = [&](const std::string& program, const std::vector<std::string>& arguments) {
        launches.push_back({ program, arguments });
    };
    {
        ScopedVariable browser("BROWSER", nullptr);
        for (const char* refused : { "file:///etc/passwd", "javascript:alert(1)", "ftp://h/x", "x-scheme://a" }) {
            auto url = URL::parse(refused);
            if (url)
                EXPECT_FALSE(HostTools::openInBrowser(*url, recorder)) << refused;
        }
        EXPECT_TRUE(launches.empty());
        EXPECT_TRUE(HostTools::openInBrowser(*URL::parse("https://example.com/a?b=c%20d"), recorder));
        ASSERT_EQ(launches.size(), 1U);
        EXPECT_EQ(launches[0].program, "xdg-open");
        EXPECT_EQ(launches[0].arguments, std::vector<std::string> { URL::parse("https://example.com/a?b=c%20d")->text() });
    }
    {
        ScopedVariable browser("BROWSER", "my-browser:other");
        EXPECT_TRUE(HostTools::openInBrowser(*URL::parse("HTTP://example.com/"), recorder));
        ASSERT_EQ(launches.size(), 2U);
        EXPECT_EQ(launches[1].program, "my-browser");
    }
}

TEST(HostToolsBrowser, TheBackgroundLauncherStartsTheProgramWithoutWaitingForIt)
{
    testing::ScratchFolder scratch;
    auto marker = scratch / "opened $(touch injected) ;x";
    HostTools::backgroundLauncher()("touch", { marker.string() });
    // The program runs on after the launcher returned; wait (bounded) for its effect.
    for (int i = 0; i < 500 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(scratch / "injected"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "injected"));
    // A program that does not exist is ignored.
    HostTools::backgroundLauncher()("/nonexistent/program", { "x" });
}

} // namespace
} // namespace zephra
