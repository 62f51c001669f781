#include "ZephraCodeKitTests/Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Skills/ClaudePluginSources.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::writeText;

class ClaudePluginSourcesTest : public ::testing::Test {
protected:
    std::filesystem::path plugin(const std::string& name)
    {
        auto folder = home / "installs" / name;
        writeText(folder / "skills" / "tool" / "SKILL.md", "A tool of " + name);
        return folder;
    }
    void record(const std::string& json) { writeText(home / ".claude" / "plugins" / "installed_plugins.json", json); }

    ScratchFolder scratch;
    std::filesystem::path home = scratch / "home";
    std::filesystem::path project = scratch / "project";
};

TEST_F(ClaudePluginSourcesTest, ChoosesTheNewestApplicableInstallOfEachPlugin)
{
    auto march = plugin("march");
    auto january = plugin("january");
    auto mine = plugin("mine");
    auto zeta = plugin("zeta");
    auto alphaOne = plugin("alpha-one");
    auto alphaTwo = plugin("alpha-two");
    record("{\"plugins\": {"
           "\"kit@market\": [{\"installPath\": \"" + january.string() + "\", \"scope\": \"user\", \"lastUpdated\": \"2026-01-05T00:00:00Z\"},"
           " {\"installPath\": \"" + march.string() + "\", \"scope\": \"user\", \"lastUpdated\": \"2026-03-01T00:00:00Z\"}],"
           "\"other@m\": [{\"installPath\": \"/elsewhere\", \"scope\": \"project\", \"projectPath\": \"/another\"}],"
           "\"local@m\": [{\"installPath\": \"" + mine.string() + "\", \"scope\": \"local\", \"projectPath\": \"" + project.string() + "/.\"}],"
           "\"zeta@m\": [{\"installPath\": \"" + zeta.string() + "\", \"scope\": \"user\"}],"
           "\"alpha@b\": [{\"installPath\": \"" + alphaTwo.string() + "\", \"scope\": \"user\"}],"
           "\"alpha@a\": [{\"installPath\": \"" + alphaOne.string() + "\", \"scope\": \"user\"}],"
           "\"gone@m\": [{\"installPath\": \"" + (home / "deleted").string() + "\", \"scope\": \"user\", \"lastUpdated\": \"2\"},"
           " {\"installPath\": \"" + zeta.string() + "\", \"scope\": \"user\", \"lastUpdated\": \"1\"}],"
           "\"blocked@m\": [{\"installPath\": \"" + zeta.string() + "\", \"scope\": \"user\"}],"
           "\"odd@m\": {\"installPath\": \"x\"}"
           "}}");
    writeText(home / ".claude" / "plugins" / "blocklist.json", "{\"plugins\": [{\"plugin\": \"blocked@m\"}, 3]}");
    writeText(home / ".claude" / "skills" / "synced" / "b" / "s" / "SKILL.md", "synced b");
    writeText(home / ".claude" / "skills" / "synced" / "a" / "s" / "SKILL.md", "synced a");
    writeText(home / ".claude" / "skills" / "synced" / ".cache" / "s" / "SKILL.md", "hidden");
    writeText(home / ".claude" / "skills" / "synced" / "file", "plain");

    auto found = ClaudePluginSources::discover(home, project);
    std::vector<std::string> described;
    for (const auto& source : found.sources)
        described.push_back(source.namespaceName.value_or("") + "=" + source.directory.filename().string());
    EXPECT_EQ(described,
        (std::vector<std::string> { "alpha=alpha-one", "alpha=alpha-two", "kit=march", "local=mine", "zeta=zeta",
            "anthropic-skills=a", "anthropic-skills=b" }));
    EXPECT_EQ(found.sources.back().skillsDirectory, found.sources.back().directory);
    EXPECT_EQ(found.notes,
        (std::vector<std::string> { "Claude Code plugin gone@m: " + (home / "deleted").string()
            + " is missing, so its skills were skipped" }));

    auto catalog = SkillCatalog::discover(found.sources);
    EXPECT_NE(catalog.skill("kit:tool"), nullptr);
    EXPECT_NE(catalog.skill("anthropic-skills:s"), nullptr);
}

TEST_F(ClaudePluginSourcesTest, UnreadableRecordsAndTheUsersChoice)
{
    EXPECT_TRUE(ClaudePluginSources::discover(home, project).notes.empty());
    EXPECT_EQ(ClaudePluginSources::awaitingChoice(home, project), std::nullopt);
    auto path = (home / ".claude" / "plugins" / "installed_plugins.json").string();
    for (std::string broken : { "{}", "[]", "{not json" }) {
        record(broken);
        EXPECT_EQ(ClaudePluginSources::discover(home, project).notes,
            (std::vector<std::string> { path + ": could not be read, so Claude Code plugin skills were not loaded" }))
            << broken;
    }
    record("{\"plugins\": {}}");
    EXPECT_TRUE(ClaudePluginSources::discover(home, project).notes.empty());

    auto folder = plugin("kit");
    writeText(folder / "skills" / "two" / "SKILL.md", "two");
    writeText(folder / "commands" / "three.md", "three");
    record("{\"plugins\": {\"kit@m\": [{\"installPath\": \"" + folder.string() + "\", \"scope\": \"user\"}]}}");
    EXPECT_EQ(ClaudePluginSources::awaitingChoice(home, project), 3u);
    writeText(home / ".zephra" / "settings.json", "{\"claudePluginSkills\": false}");
    EXPECT_EQ(ClaudePluginSources::awaitingChoice(home, project), std::nullopt);
}

} // namespace
} // namespace zephra
