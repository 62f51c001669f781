#include "ZephraCodeKitTests/Shell/ShellTestSupport.h"
#include "ZephraModelKit/ConversationText.h"

#include "ZephraCodeKit/Skills/Skill.h"
#include "ZephraCodeKit/Skills/SkillCatalog.h"
#include "ZephraCodeKit/Skills/SkillRenderer.h"
#include "ZephraCodeKit/Skills/SkillTool.h"
#include "ZephraCodeKit/Processes/SpawnSupport.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::writeText;

Skill parsed(const std::string& document, const std::string& folder = "deploy-app")
{
    return Skill::parse(document, folder, "/skills/" + folder, SkillScope::user);
}

std::string parseError(const std::string& document, const std::string& folder = "x")
{
    try {
        parsed(document, folder);
    } catch (const Skill::ParseError& error) {
        return error.message();
    }
    return "(parsed)";
}

TEST(Skill, ParsesFrontMatterWithDefaults)
{
    Skill plain = parsed("# Deploy\n\n  First line  \nsecond line\n\nlater");
    EXPECT_EQ(plain.name, "deploy-app");
    EXPECT_EQ(plain.description, "First line second line");
    EXPECT_TRUE(plain.userInvocable);
    EXPECT_FALSE(plain.disableModelInvocation);
    EXPECT_TRUE(plain.allowedTools.empty());
    EXPECT_EQ(plain.model, std::nullopt);
    EXPECT_EQ(plain.directory, "/skills/deploy-app");

    Skill full = parsed("---\nname: bar\ndescription: \"  Ships it  \"\nwhen_to_use: on release\n"
                        "user-invocable: false\ndisable-model-invocation: \"true\"\nallowed-tools: Read, Bash(git log:*)\n"
                        "context: Fork\nagent: Explore\npaths:\n  - src/**\n---\n\nBody text\n",
        "foo");
    EXPECT_EQ(full.name, "bar");
    EXPECT_EQ(full.description, "Ships it");
    EXPECT_FALSE(full.userInvocable);
    EXPECT_FALSE(full.disableModelInvocation);
    EXPECT_EQ(full.allowedTools, (std::vector<std::string> { "Read", "Bash(git log:*)" }));
    EXPECT_EQ(full.paths, (std::vector<std::string> { "src/**" }));
    EXPECT_FALSE(full.runsInFork());
    EXPECT_EQ(full.body, "Body text");
    EXPECT_EQ(parsed("---\ndescription: \"\"\n---\nFirst paragraph").description, "");
    EXPECT_TRUE(parsed("---\ncontext: fork\n---\n").runsInFork());
}

TEST(Skill, RefusesBadNamesAndFrontMatter)
{
    const std::string invalid = "': use lowercase letters, digits and hyphens (max 64)";
    EXPECT_EQ(parseError("---\nname: My Skill\n---\n"), "invalid skill name 'My Skill" + invalid);
    EXPECT_EQ(parseError("body", "My_Skill"), "invalid skill name 'My_Skill" + invalid);
    EXPECT_EQ(parseError("body", "-x"), "invalid skill name '-x" + invalid);
    EXPECT_EQ(parseError("body", std::string(65, 'a')), "invalid skill name '" + std::string(65, 'a') + invalid);
    for (std::string fine : { std::string(64, 'a'), std::string("ends-"), std::string("two--hyphens") })
        EXPECT_EQ(parseError("body", fine), "(parsed)") << fine;
    for (std::string terminated : { "abc\n", "abc\f", "abc\r\n", "abc\u2028", "abc\u0085" })
        EXPECT_EQ(parseError("body", terminated), "invalid skill name '" + terminated + invalid) << terminated;
    std::string broken = parseError("---\nname: [a, b\n---\n");
    EXPECT_TRUE(broken.starts_with("invalid frontmatter (line ")) << broken;
}

TEST(Skill, ListingDescriptionIsOneBoundedLine)
{
    Skill skill = parsed("---\ndescription: two\n  lines\n---\n");
    skill.description = "a\nb";
    skill.whenToUse = "c";
    EXPECT_EQ(skill.listingDescription(), "a b c");
    skill.whenToUse.reset();
    skill.description = std::string(1536, 'd');
    EXPECT_EQ(skill.listingDescription(), skill.description);
    skill.description += "e";
    EXPECT_EQ(skill.listingDescription(), std::string(1535, 'd') + "\u2026");
}

TEST(SkillCatalog, DiscoversInPrecedenceOrder)
{
    ScratchFolder scratch;
    auto user = scratch / "home" / ".zephra";
    auto project = scratch / "project" / ".zephra";
    auto kit = scratch / "kit";
    writeText(user / "skills" / "deploy" / "SKILL.md", "---\ndescription: user deploy\n---\n");
    writeText(project / "skills" / "deploy" / "SKILL.md", "---\ndescription: project deploy\n---\n");
    writeText(project / "skills" / "b-tool" / "SKILL.md", "B");
    writeText(project / "skills" / "a-tool" / "SKILL.md", "---\nname: b-tool\n---\nA named b");
    writeText(project / "skills" / ".old" / "SKILL.md", "hidden");
    writeText(project / "skills" / "empty" / "notes.md", "no document");
    writeText(project / "skills" / "Bad Name" / "SKILL.md", "bad");
    writeText(project / "skills" / "latin1" / "SKILL.md", "caf\xE9");
    writeText(project / "commands" / "review.md", "review command");
    writeText(project / "commands" / "a-tool.md", "command a");
    writeText(project / "commands" / "notes.txt", "ignored");
    writeText(project / "commands" / "README.md", "readme");
    writeText(kit / "skills" / "release" / "SKILL.md", "release");
    writeText(kit / "commands" / "never.md", "never read");

    auto catalog = SkillCatalog::discover({
        { SkillScope::user, user },
        { SkillScope::plugin, kit, "deploy-kit", kit / "skills" },
        { SkillScope::project, project },
        { SkillScope::project, scratch / "missing" },
    });
    std::vector<std::string> names;
    for (const auto& skill : catalog.skills)
        names.push_back(skill.name);
    EXPECT_EQ(names, (std::vector<std::string> { "deploy", "deploy-kit:release", "b-tool", "a-tool", "review" }));
    EXPECT_EQ(catalog.skill("deploy")->description, "user deploy");
    EXPECT_EQ(catalog.skill("b-tool")->body, "A named b");
    EXPECT_EQ(catalog.skill("a-tool")->directory, project / "commands");
    EXPECT_EQ(catalog.skill("release"), nullptr);
    ASSERT_EQ(catalog.diagnostics.size(), 3u);
    EXPECT_EQ(catalog.diagnostics[0],
        (project / "skills" / "Bad Name" / "SKILL.md").string()
            + ": invalid skill name 'Bad Name': use lowercase letters, digits and hyphens (max 64)");
    EXPECT_TRUE(catalog.diagnostics[1].starts_with((project / "skills" / "latin1" / "SKILL.md").string() + ": "));
    EXPECT_TRUE(catalog.diagnostics[2].starts_with((project / "commands" / "README.md").string() + ": invalid skill name"));
    EXPECT_TRUE(SkillCatalog::discover({}).skills.empty());
}

Skill named(std::string name, std::string description, bool modelInvocable = true)
{
    Skill skill;
    skill.name = std::move(name);
    skill.description = std::move(description);
    skill.disableModelInvocation = !modelInvocable;
    return skill;
}

TEST(SkillCatalog, ListingFitsItsBudget)
{
    SkillCatalog catalog { { named("c", std::string(40, 'c')), named("a", std::string(40, 'a')),
                               named("hidden", "never listed", false), named("b", std::string(40, 'b')) },
        {} };
    std::string full = "- a: " + std::string(40, 'a') + "\n- b: " + std::string(40, 'b') + "\n- c: " + std::string(40, 'c');
    EXPECT_EQ(catalog.listing(static_cast<std::int64_t>(full.size())), full);
    // O = 3 × 5 + 2 = 17, A = (100 − 17) ÷ 3 = 27.
    EXPECT_EQ(catalog.listing(100),
        "- a: " + std::string(26, 'a') + "\u2026\n- b: " + std::string(26, 'b') + "\u2026\n- c: " + std::string(26, 'c')
            + "\u2026");
    EXPECT_EQ(catalog.listing(39), "- a\n- b\n(+1 more skills not listed)");
    EXPECT_EQ(catalog.listing(40), "- a\n- b\n- c");
    EXPECT_EQ(catalog.listing(0), "\n(+3 more skills not listed)");
    EXPECT_EQ(SkillCatalog {}.listing(100), "");
}

TEST(SkillRenderer, SplitsArgumentsAsAShellWould)
{
    using Words = std::vector<std::string>;
    EXPECT_EQ(SkillRenderer::splitArguments("one \"two words\" 'it''s' three\\ four"),
        (Words { "one", "two words", "its", "three four" }));
    EXPECT_EQ(SkillRenderer::splitArguments("a \"\" b"), (Words { "a", "", "b" }));
    EXPECT_EQ(SkillRenderer::splitArguments("   "), Words {});
    EXPECT_EQ(SkillRenderer::splitArguments("x \\"), (Words { "x", "" }));
    EXPECT_EQ(SkillRenderer::splitArguments("a\rb"), (Words { "a\rb" }));
}

struct RecordingShell {
    std::vector<std::string> commands;
    ShellCommandFunction function()
    {
        return [this](const std::string& command, std::stop_token) {
            commands.push_back(command);
            return "out(" + command + ")\n\n";
        };
    }
};

TEST(SkillRenderer, FillsPlaceholdersAndRunsShellBlocks)
{
    RecordingShell shell;
    Skill skill = named("s", "");
    skill.directory = "/skills/s";
    skill.body = "$0 and $1 and $ARGUMENTS[1] and $100 in ${ZEPHRA_SKILL_DIR}";
    EXPECT_EQ(SkillRenderer::render(skill, "x y", shell.function()), "x and y and y and  in /skills/s");
    skill.body = "no placeholders";
    EXPECT_EQ(SkillRenderer::render(skill, "fast", shell.function()), "no placeholders\n\nARGUMENTS: fast");
    EXPECT_EQ(SkillRenderer::render(skill, "", shell.function()), "no placeholders");

    skill.body = "inline !`echo $ARGUMENTS` then\n```!\nls $1\n```\nand ```! not a block```";
    EXPECT_EQ(SkillRenderer::render(skill, "\"it's\" b", shell.function()),
        "inline out(echo '\"it'\\''s\" b') then\nout(ls 'b')\nand ```! not a block```");
    EXPECT_EQ(shell.commands, (std::vector<std::string> { "echo '\"it'\\''s\" b'", "ls 'b'" }));

    shell.commands.clear();
    auto refused = SkillRenderer::runner(false, shell.function());
    EXPECT_EQ(SkillRenderer::render(skill, "a", refused),
        "inline " + std::string(SkillRenderer::shellDisabledNotice) + " then\n" + std::string(SkillRenderer::shellDisabledNotice)
            + "\nand ```! not a block```");
    EXPECT_TRUE(shell.commands.empty());
}

TEST(SkillRenderer, TheSkillFolderReachesCommandsAsOneQuotedWord)
{
    ScratchFolder scratch;
    for (std::string folderName : { "a;touch pwned", "$(touch pwned)", "it's $1" }) {
        Skill skill = named("s", "");
        skill.directory = scratch / folderName;
        std::filesystem::create_directories(skill.directory);
        writeText(skill.directory / "data.txt", "content");
        skill.body = "read !`cat ${ZEPHRA_SKILL_DIR}/data.txt` from ${CLAUDE_SKILL_DIR}";
        auto run = shellRunner(scratch.path(), SpawnSupport::currentEnvironment());
        EXPECT_EQ(SkillRenderer::render(skill, "arg", run),
            "read content from " + skill.directory.string() + "\n\nARGUMENTS: arg")
            << folderName;
        EXPECT_FALSE(std::filesystem::exists(scratch / "pwned")) << folderName;
    }
}

// The folder is quoted for where it stands: the common double-quoted form
// stays one path, and no name runs anything in any form.
TEST(SkillRenderer, TheSkillFolderIsQuotedForItsPlaceInTheCommand)
{
    ScratchFolder scratch;
    const std::string forms[] = {
        "cat ${ZEPHRA_SKILL_DIR}/data.txt",
        "cat \"${ZEPHRA_SKILL_DIR}/data.txt\"",
        "cat \"${CLAUDE_SKILL_DIR}\"/data.txt",
        "cat '${ZEPHRA_SKILL_DIR}/data.txt'",
        "cat $'${ZEPHRA_SKILL_DIR}/data.txt'",
        "echo \"$(cat \"${ZEPHRA_SKILL_DIR}/data.txt\")\"",
        "echo \"$(cat ${ZEPHRA_SKILL_DIR}/data.txt)\"",
        "echo \"`cat ${ZEPHRA_SKILL_DIR}/data.txt`\"",
        "x=\"${ZEPHRA_SKILL_DIR}\"; (cat \"$x/data.txt\")",
    };
    for (std::string folderName :
        { "plain", "sp ace", "a;touch pwned", "$(touch pwned)", "it's $1", "q\"uo`touch pwned`te", "back\\slash\\", "'\"'\"" }) {
        Skill skill = named("s", "");
        skill.directory = scratch / folderName;
        std::filesystem::create_directories(skill.directory);
        writeText(skill.directory / "data.txt", "content");
        auto run = shellRunner(scratch.path(), SpawnSupport::currentEnvironment());
        for (const auto& form : forms) {
            skill.body = "```!\n" + form + "\n```";
            EXPECT_EQ(SkillRenderer::render(skill, "", run), "content") << folderName << " in " << form;
            EXPECT_FALSE(std::filesystem::exists(scratch / "pwned")) << folderName << " in " << form;
        }
    }
}

// Arguments too: single quotes inside double quotes are no quoting at all.
TEST(SkillRenderer, ArgumentsAreQuotedForTheirPlaceInTheCommand)
{
    ScratchFolder scratch;
    Skill skill = named("s", "");
    skill.body = "!`printf '[%s]' \"$0\" $1 \"x $ARGUMENTS[2]\" '$3'`";
    auto run = shellRunner(scratch.path(), SpawnSupport::currentEnvironment());
    EXPECT_EQ(SkillRenderer::render(skill, R"('$(touch pwned)' 'a b;touch pwned' '"`touch pwned`\' 'it''s')", run),
        "[$(touch pwned)][a b;touch pwned][x \"`touch pwned`\\][its]");
    EXPECT_FALSE(std::filesystem::exists(scratch / "pwned"));
}

TEST(SkillRenderer, AFailingCommandIsReportedInPlace)
{
    Skill skill = named("s", "");
    skill.body = "before !`echo oops >&2; exit 3` after";
    auto run = shellRunner(std::filesystem::current_path(), SpawnSupport::currentEnvironment());
    EXPECT_EQ(SkillRenderer::render(skill, "", run), "before command exited with code 3: oops after");
}

TEST(SkillRenderer, InvocationMessageRoundTrips)
{
    Skill skill = named("kit:deploy", "");
    std::string message = SkillRenderer::invocation(skill, "BODY", " \n");
    EXPECT_EQ(message,
        "The user ran the /kit:deploy skill. Follow its instructions below. The user did not add a request: start "
        "where the instructions say to start, without describing the instructions back to the user.\n\n"
        "<skill name=\"kit:deploy\">\nBODY\n</skill>");
    EXPECT_EQ(ConversationText::invokedSkillName(message), "kit:deploy");
    EXPECT_EQ(SkillRenderer::invocation(skill, "B", "now"),
        "The user ran the /kit:deploy skill. Follow its instructions below.\n\n<skill name=\"kit:deploy\">\nB\n</skill>");
}

TEST(SkillTool, LoadsRefusesAndForks)
{
    Skill deploy = named("deploy", "Deploys");
    deploy.directory = "/skills/deploy";
    deploy.body = "Deploy $ARGUMENTS";
    Skill audit = named("audit", "Audits");
    Skill userOnly = named("secret", "Only by hand", false);
    Skill forked = named("forked", "In a fork");
    forked.context = "fork";
    forked.agent = "Explore";
    std::vector<std::string> forks;
    SkillTool tool(SkillCatalog { { deploy, audit, userOnly, forked }, {} }, 8000, {}, [](const Skill&) { return true; },
        [&](const Skill& skill, const std::string& rendered, std::stop_token) {
            forks.push_back(skill.agent.value_or("general-purpose") + ":" + rendered);
            return ToolOutput("forked", false);
        });
    ToolContext context("/");
    auto call = [&](JSONValue input) { return tool.run(input, context, {}); };

    EXPECT_TRUE(tool.description().ends_with("Available skills:\n- audit: Audits\n- deploy: Deploys\n- forked: In a fork"));
    for (JSONValue input : { JSONValue::object({}), JSONValue::object({ { "skill", 3 } }), JSONValue::object({ { "skill", "" } }) })
        EXPECT_EQ(call(input), ToolOutput::error("skill is required"));
    EXPECT_EQ(call(JSONValue::object({ { "skill", "/deploy" }, { "args", "prod" } })),
        ToolOutput("Launching skill: deploy\nBase directory for this skill: /skills/deploy\n\nDeploy prod", false));
    EXPECT_EQ(call(JSONValue::object({ { "skill", "//deploy" } })),
        ToolOutput::error("Unknown skill '/deploy'. Available skills: audit, deploy, forked"));
    EXPECT_EQ(call(JSONValue::object({ { "skill", "secret" } })),
        ToolOutput::error("Skill 'secret' can only be invoked by the user (it sets disable-model-invocation)."));
    EXPECT_EQ(call(JSONValue::object({ { "skill", "deploy" }, { "args", JSONValue::array({ "x" }) } })).text,
        "Launching skill: deploy\nBase directory for this skill: /skills/deploy\n\nDeploy ");
    EXPECT_EQ(call(JSONValue::object({ { "skill", "forked" } })), ToolOutput("forked", false));
    EXPECT_EQ(forks, (std::vector<std::string> { "Explore:" }));

    SkillTool empty(SkillCatalog {}, 8000, {}, {}, {});
    EXPECT_TRUE(empty.description().ends_with("Available skills:\n"));
    EXPECT_EQ(empty.run(JSONValue::object({ { "skill", "x" } }), context, {}),
        ToolOutput::error("Unknown skill 'x'. Available skills: "));
}

TEST(SlashCommand, ParsesAndResolves)
{
    EXPECT_EQ(SlashCommand::parse("  /deploy  prod now \n"), (SlashCommand { "deploy", "prod now" }));
    EXPECT_EQ(SlashCommand::parse("/deploy\nline two\nthree"), (SlashCommand { "deploy", "line two\nthree" }));
    for (std::string text : { "/", "/ x", "/1x", "deploy", "" })
        EXPECT_EQ(SlashCommand::parse(text), std::nullopt) << text;

    Skill userOnly = named("secret", "", false);
    Skill modelOnly = named("helper", "");
    modelOnly.userInvocable = false;
    SkillCatalog catalog { { userOnly, modelOnly, named("kit:go", "") }, {} };
    auto found = std::get<SlashCommand::SkillFound>(SlashCommand::resolve("/secret a", catalog));
    EXPECT_EQ(found.skill->name, "secret");
    EXPECT_EQ(found.arguments, "a");
    EXPECT_EQ(std::get<SlashCommand::SkillFound>(SlashCommand::resolve("/kit:go", catalog)).skill->name, "kit:go");
    EXPECT_EQ(std::get<SlashCommand::NotUserInvocable>(SlashCommand::resolve("/helper", catalog)).name, "helper");
    EXPECT_EQ(std::get<SlashCommand::Unknown>(SlashCommand::resolve("/Secret", catalog)).name, "Secret");
    EXPECT_TRUE(std::holds_alternative<SlashCommand::NotACommand>(SlashCommand::resolve("hello", catalog)));
}

} // namespace
} // namespace zephra
