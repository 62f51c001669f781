#include "ZephraCodeKitTests/Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Skills/SkillsReport.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::writeText;

const std::string noSkills
    = "No skills found. Put a folder with a SKILL.md in ~/.zephra/skills (or .zephra/skills in a project).";
const std::string pluginsOff
    = "Claude Code plugin skills are off; set \"claudePluginSkills\": true in ~/.zephra/settings.json to use them.";

class SkillsReportTest : public ::testing::Test {
protected:
    void skill(const std::filesystem::path& base, const std::string& name, const std::string& description)
    {
        writeText(base / "skills" / name / "SKILL.md", "---\ndescription: " + description + "\n---\nbody\n");
    }
    // An installed plugin of the outside agent, namespaced by its key.
    void installPlugin(const std::string& key, const std::string& folder)
    {
        auto install = scratch / "installs" / folder;
        writeText(install / "skills" / "tool" / "SKILL.md", "---\ndescription: A tool of " + folder + "\n---\n");
        writeText(home / ".claude" / "plugins" / "installed_plugins.json",
            "{\"plugins\": {\"" + key + "\": [{\"installPath\": \"" + install.string() + "\", \"scope\": \"user\"}],"
            " \"gone@m\": [{\"installPath\": \"" + (scratch / "deleted").string() + "\", \"scope\": \"user\"}]}}");
    }
    std::vector<std::string> titles(const std::vector<SkillGroup>& groups)
    {
        std::vector<std::string> result;
        for (const auto& group : groups) {
            std::string names;
            for (const auto& skill : group.skills)
                names += " " + skill.name;
            result.push_back(group.title + (group.isPlugin ? " [plugin]:" : ":") + names);
        }
        return result;
    }

    ScratchFolder scratch;
    std::filesystem::path home = scratch / "home";
    std::filesystem::path project = scratch / "project";
};

TEST_F(SkillsReportTest, NothingAnywhere)
{
    EXPECT_TRUE(SkillsReport::groups(home, project).empty());
    EXPECT_EQ(SkillsReport::lines(home, project), std::vector<std::string> { noSkills });
}

TEST_F(SkillsReportTest, EachNameOnceInTheFirstPlaceThatHasIt)
{
    skill(home / ".zephra", "deploy", "Ships it");
    skill(home / ".zephra", "audit", "Checks it");
    skill(home / ".claude", "deploy", "An older deploy");
    skill(home / ".claude", "notes", "Takes notes");
    skill(project / ".zephra", "deploy", "The project's deploy");
    skill(project / ".claude", "review", "Reviews the diff");
    skill(project / ".claude", "audit", "Project audit");

    EXPECT_EQ(titles(SkillsReport::groups(home, project)),
        (std::vector<std::string> { "~/.zephra/skills: audit deploy", "~/.claude/skills: notes",
            "este projeto (.claude): review" }));
    EXPECT_EQ(SkillsReport::lines(home, project),
        (std::vector<std::string> { "~/.zephra/skills (2)", "  audit — Checks it", "  deploy — Ships it", "",
            "~/.claude/skills (1)", "  notes — Takes notes", "", "this project (.claude) (1)",
            "  review — Reviews the diff" }));

    auto groups = SkillsReport::groups(home, project);
    EXPECT_EQ(groups[0].skills[1].description, "Ships it");
    EXPECT_EQ(groups[0].skills[1].directory, home / ".zephra" / "skills" / "deploy");
}

TEST_F(SkillsReportTest, PluginPlacesFollowTheUsersSettingOnlyInTheTextForm)
{
    skill(home / ".zephra", "mine", "Mine");
    skill(project / ".zephra", "local", "Local");
    installPlugin("superpowers@market", "sp");
    const std::string missing = "Claude Code plugin gone@m: " + (scratch / "deleted").string()
        + " is missing, so its skills were skipped";

    // The pane shows plugin places whatever the setting says, between the
    // user's and the project's places, and never the plugin notes.
    EXPECT_EQ(titles(SkillsReport::groups(home, project)),
        (std::vector<std::string> { "~/.zephra/skills: mine", "Claude Code plugin superpowers [plugin]: superpowers:tool",
            "este projeto (.zephra): local" }));

    std::vector<std::string> withoutPlugins { "~/.zephra/skills (1)", "  mine — Mine", "", "this project (.zephra) (1)",
        "  local — Local", "", pluginsOff };
    EXPECT_EQ(SkillsReport::lines(home, project), withoutPlugins);
    writeText(home / ".zephra" / "settings.json", "{\"claudePluginSkills\": false}");
    EXPECT_EQ(SkillsReport::lines(home, project), withoutPlugins);

    writeText(home / ".zephra" / "settings.json", "{\"claudePluginSkills\": true}");
    EXPECT_EQ(SkillsReport::lines(home, project),
        (std::vector<std::string> { "~/.zephra/skills (1)", "  mine — Mine", "", "Claude Code plugin superpowers (1)",
            "  superpowers:tool — A tool of sp", "", "this project (.zephra) (1)", "  local — Local", "", missing }));
}

TEST_F(SkillsReportTest, OnlyPluginSkillsWhileTheyAreOff)
{
    installPlugin("kit@m", "kit");
    EXPECT_EQ(titles(SkillsReport::groups(home, project)),
        (std::vector<std::string> { "Claude Code plugin kit [plugin]: kit:tool" }));
    EXPECT_EQ(SkillsReport::lines(home, project), (std::vector<std::string> { noSkills, pluginsOff }));
}

TEST_F(SkillsReportTest, DescriptionsInTheTextForm)
{
    struct Case {
        std::string name;
        std::string document;
        std::string line;
    };
    std::string accented110;
    for (int i = 0; i < 110; ++i)
        accented110 += "é";
    const std::vector<Case> cases {
        { "a-exact", "---\ndescription: " + std::string(110, 'x') + "\n---\n", "  a-exact — " + std::string(110, 'x') },
        { "b-long", "---\ndescription: " + std::string(111, 'y') + "\n---\n",
            "  b-long — " + std::string(109, 'y') + "…" },
        // Characters, not bytes: 110 two-byte letters stay whole, one more is cut.
        { "c-accents", "---\ndescription: " + accented110 + "\n---\n", "  c-accents — " + accented110 },
        { "d-accents", "---\ndescription: " + accented110 + "z\n---\n",
            "  d-accents — " + accented110.substr(0, 109 * 2) + "…" },
        { "e-empty", "---\nname: e-empty\n---\n", "  e-empty" },
        { "f-lines", "---\ndescription: |\n  first\n  second\n---\n", "  f-lines — first second" },
    };
    for (const auto& c : cases)
        writeText(project / ".zephra" / "skills" / c.name / "SKILL.md", c.document);

    auto lines = SkillsReport::lines(home, project);
    ASSERT_EQ(lines.size(), cases.size() + 1);
    EXPECT_EQ(lines[0], "this project (.zephra) (6)");
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i + 1], cases[i].line) << cases[i].name;
}

TEST_F(SkillsReportTest, UnusableSkillFilesAreNotedOnlyInTheTextForm)
{
    skill(project / ".zephra", "good", "Fine");
    auto broken = project / ".claude" / "skills" / "broken" / "SKILL.md";
    writeText(broken, "---\nname: [a, b\n---\n");

    EXPECT_EQ(titles(SkillsReport::groups(home, project)), (std::vector<std::string> { "este projeto (.zephra): good" }));
    auto lines = SkillsReport::lines(home, project);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "this project (.zephra) (1)");
    EXPECT_EQ(lines[2], "");
    EXPECT_TRUE(lines[3].starts_with(broken.string() + ": ")) << lines[3];

    std::filesystem::remove_all(project / ".zephra");
    lines = SkillsReport::lines(home, project);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], noSkills);
    EXPECT_TRUE(lines[1].starts_with(broken.string() + ": ")) << lines[1];
}

TEST(SkillsReportMatching, FiltersByNameOrDescriptionIgnoringCaseAndAccents)
{
    auto skill = [](std::string name, std::string description) {
        Skill result;
        result.name = std::move(name);
        result.description = std::move(description);
        return result;
    };
    const std::vector<SkillGroup> groups {
        { "~/.zephra/skills", { skill("deploy", "Publica a versão"), skill("audit", "Revisão de segurança") }, false },
        { "Claude Code plugin kit", { skill("kit:tool", "Ferramenta"), skill("kit:review", "Revisa o código") }, true },
    };
    auto names = [](const std::vector<SkillGroup>& found) {
        std::vector<std::string> result;
        for (const auto& group : found)
            for (const auto& skill : group.skills)
                result.push_back(group.title + (group.isPlugin ? "+" : "") + "/" + skill.name);
        return result;
    };

    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases {
        { "", names(groups) },
        { "  \t\n ", names(groups) },
        { "nothing like it", {} },
        { " DEPLOY\n", { "~/.zephra/skills/deploy" } },
        { "versao", { "~/.zephra/skills/deploy" } },
        { "REVISAO", { "~/.zephra/skills/audit" } },
        { "códi", { "Claude Code plugin kit+/kit:review" } },
        { "revis", { "~/.zephra/skills/audit", "Claude Code plugin kit+/kit:review" } },
        { "kit:", { "Claude Code plugin kit+/kit:tool", "Claude Code plugin kit+/kit:review" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(SkillsReport::matching(groups, c.query)), c.expected) << "'" << c.query << "'";

    EXPECT_EQ(SkillsReport::matching(groups, "   "), groups);
    auto plugin = SkillsReport::matching(groups, "ferramenta");
    ASSERT_EQ(plugin.size(), 1u);
    EXPECT_TRUE(plugin[0].isPlugin);
    EXPECT_EQ(plugin[0].title, "Claude Code plugin kit");
}

} // namespace
} // namespace zephra
