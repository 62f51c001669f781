#include "ZephraCodeKitTests/Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Skills/SubagentDefinition.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::writeText;

SubagentDefinition parsed(const std::string& document, const std::string& fileName = "reviewer")
{
    return SubagentDefinition::parse(document, fileName, SkillScope::project);
}

std::string parseError(const std::string& document, const std::string& fileName = "reviewer")
{
    try {
        parsed(document, fileName);
    } catch (const SubagentDefinition::ParseError& error) {
        return error.message();
    }
    return "(parsed)";
}

std::vector<std::string> names(const SubagentCatalog& catalog)
{
    std::vector<std::string> result;
    for (const auto& definition : catalog.definitions)
        result.push_back(definition.name);
    return result;
}

TEST(SubagentDefinition, ParsesEveryField)
{
    SubagentDefinition full = parsed("---\nname: code-Reviewer2\ndescription: \"  Reviews diffs \\n \"\n"
                                     "permissionMode: acceptEdits\ntools: Read, Bash(git log:*)\n"
                                     "disallowedTools: [Write, Edit]\nmodel: sonnet\nmaxTurns: 2.5\nunknown: 1\n---\n\n"
                                     "  You review.\n\n");
    EXPECT_EQ(full.name, "code-Reviewer2");
    EXPECT_EQ(full.description, "Reviews diffs");
    EXPECT_EQ(full.prompt, "You review.");
    EXPECT_EQ(full.permissionMode, PermissionMode::acceptEdits);
    EXPECT_EQ(full.tools, (std::vector<std::string> { "Read", "Bash(git log:*)" }));
    EXPECT_EQ(full.disallowedTools, (std::vector<std::string> { "Write", "Edit" }));
    EXPECT_EQ(full.model, "sonnet");
    EXPECT_EQ(full.maxTurns, 3);
    EXPECT_EQ(full.scope, SkillScope::project);

    SubagentDefinition plain = parsed("---\ndescription: d\n---\n");
    EXPECT_EQ(plain.name, "reviewer");
    EXPECT_EQ(plain.prompt, "");
    EXPECT_EQ(plain.tools, std::nullopt);
    EXPECT_TRUE(plain.disallowedTools.empty());
    EXPECT_EQ(plain.model, std::nullopt);
    EXPECT_EQ(plain.maxTurns, std::nullopt);
    EXPECT_EQ(plain.permissionMode, std::nullopt);

    // Values of another type fall back rather than fail.
    SubagentDefinition odd = parsed("---\nname: 12\ndescription: d\npermissionMode: 3\nmodel: 4\n"
                                    "maxTurns: \"7\"\ntools:\ndisallowedTools: 5\n---\n");
    EXPECT_EQ(odd.name, "reviewer");
    EXPECT_EQ(odd.permissionMode, std::nullopt);
    EXPECT_EQ(odd.model, std::nullopt);
    EXPECT_EQ(odd.maxTurns, std::nullopt);
    EXPECT_EQ(odd.tools, std::vector<std::string> {}); // present but empty: no tools at all
    EXPECT_TRUE(odd.disallowedTools.empty());
    EXPECT_EQ(parsed("---\nname: true\ndescription: d\nmaxTurns: 2.4\n---\n").name, "reviewer");
    EXPECT_EQ(parsed("---\ndescription: d\nmaxTurns: 2.4\n---\n").maxTurns, 2);
    EXPECT_EQ(parsed("---\ndescription: d\nmaxTurns: -2.5\n---\n").maxTurns, -3);
}

TEST(SubagentDefinition, ErrorsInCheckOrder)
{
    const std::string badName = "': use letters, digits and hyphens";
    const std::string needs = "' needs a description so the parent model knows when to use it";
    struct Case {
        std::string document;
        std::string fileName;
        std::string expected;
    };
    const Case cases[] = {
        { "no front matter", "reviewer", "agent 'reviewer" + needs },
        { "---\ndescription: d\n---\n", "my_agent", "invalid agent name 'my_agent" + badName },
        { "---\nname: my-agent\ndescription: d\n---\n", "my_agent", "(parsed)" },
        { "---\ndescription: d\n---\n", std::string(64, 'a'), "(parsed)" },
        { "---\ndescription: d\n---\n", std::string(65, 'a'), "invalid agent name '" + std::string(65, 'a') + badName },
        { "---\nname: \"-x\"\ndescription: d\n---\n", "r", "invalid agent name '-x" + badName },
        { "---\nname: a b\ndescription: d\n---\n", "r", "invalid agent name 'a b" + badName },
        { "---\nname: a.b\ndescription: d\n---\n", "r", "invalid agent name 'a.b" + badName },
        { "---\nname: \" ab\"\ndescription: d\n---\n", "r", "invalid agent name ' ab" + badName },
        { "---\nname: 9Lives-X\ndescription: d\n---\n", "r", "(parsed)" },
        // "$" would let a final line terminator through.
        { "---\ndescription: d\n---\n", "ab\n", "invalid agent name 'ab\n" + badName },
        { "---\ndescription: d\n---\n", "ab\u2028", "invalid agent name 'ab\u2028" + badName },
        { "---\ndescription: \"  \\n \"\n---\n", "r", "agent 'r" + needs },
        { "---\ndescription: 42\n---\n", "r", "agent 'r" + needs },
        { "---\ndescription: d\npermissionMode: Plan\n---\n", "r", "invalid permissionMode 'Plan'" },
        { "---\ndescription: d\npermissionMode: auto\n---\n", "r", "(parsed)" },
        // The first failed check wins: a bad name hides the missing description.
        { "---\nname: _x\npermissionMode: nope\n---\n", "r", "invalid agent name '_x" + badName },
        { "---\npermissionMode: nope\n---\n", "r", "agent 'r" + needs },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseError(c.document, c.fileName), c.expected) << c.document;

    std::string broken = parseError("---\nname: [a, b\n---\n");
    EXPECT_TRUE(broken.starts_with("invalid frontmatter (line ")) << broken;
    EXPECT_TRUE(broken.ends_with(")")) << broken;
}

TEST(SubagentDefinition, BuiltInsAndListing)
{
    SubagentCatalog catalog = SubagentCatalog::discover({});
    EXPECT_TRUE(catalog.diagnostics.empty());
    EXPECT_EQ(catalog.definitions, BuiltInSubagents::all());
    EXPECT_EQ(names(catalog), (std::vector<std::string> { "general-purpose", "Explore", "Plan" }));
    for (const auto& definition : catalog.definitions) {
        EXPECT_EQ(definition.scope, SkillScope::managed);
        EXPECT_EQ(definition.maxTurns, std::nullopt);
        EXPECT_TRUE(definition.disallowedTools.empty());
    }
    EXPECT_EQ(catalog.definition("Explore")->model, "haiku");
    EXPECT_EQ(catalog.definition("Plan")->permissionMode, PermissionMode::plan);
    EXPECT_EQ(catalog.definition("explore"), nullptr);
    EXPECT_EQ(catalog.listing(),
        "- general-purpose: General-purpose agent for researching complex questions, searching for code, and "
        "executing multi-step tasks. (Tools: all)\n"
        "- Explore: Fast read-only agent for exploring a codebase: finding files, searching code, answering "
        "questions about how things work. (Tools: Read, Glob, Grep, Bash)\n"
        "- Plan: Software architect agent that designs an implementation plan without changing anything. "
        "(Tools: Read, Glob, Grep, Bash)");

    SubagentCatalog edited = catalog;
    SubagentDefinition none = parsed("---\nname: Plan\ndescription: mine\ntools:\n---\n");
    edited.add(none);
    edited.add(parsed("---\nname: extra\ndescription: more\ntools: [Bash(git:*), 3, Read]\n---\n"));
    EXPECT_EQ(names(edited), (std::vector<std::string> { "general-purpose", "Explore", "Plan", "extra" }));
    EXPECT_EQ(*edited.definition("Plan"), none);
    std::string listing = edited.listing();
    EXPECT_TRUE(listing.ends_with("\n- Plan: mine (Tools: )\n- extra: more (Tools: Bash(git:*), Read)")) << listing;
    EXPECT_EQ(SubagentCatalog {}.listing(), "");
}

TEST(SubagentCatalog, DiscoversWithShadowingAndDiagnostics)
{
    ScratchFolder scratch;
    auto home = scratch / "home";
    auto project = scratch / "project";
    const std::string d = "---\ndescription: ";
    writeText(home / ".zephra/agents/shared.md", d + "from user\n---\nuser prompt");
    writeText(home / ".claude/agents/reviewer.md", "no front matter");
    writeText(project / ".zephra/agents/shared.md", d + "from project\n---\n");
    writeText(project / ".zephra/agents/b-explore.md", "---\nname: Explore\ndescription: mine\n---\n");
    writeText(project / ".zephra/agents/a-explore.md", "---\nname: Explore\ndescription: first by file name\n---\n");
    writeText(project / ".zephra/agents/both.md", d + "zephra\n---\n");
    writeText(project / ".claude/agents/both.md", d + "claude\n---\n");
    writeText(project / ".claude/agents/upper.MD", d + "ignored\n---\n");
    writeText(project / ".claude/agents/.hidden.md", d + "ignored\n---\n");
    writeText(project / ".claude/agents/nested/deep.md", d + "ignored\n---\n");
    writeText(project / ".claude/agents/latin1.md", d + "caf\xe9\n---\n");
    writeText(project / ".zephra/agents/notes.txt", "ignored");

    SubagentCatalog catalog = SubagentCatalog::discover(
        { { SkillScope::user, home }, { SkillScope::project, project } });
    EXPECT_EQ(names(catalog),
        (std::vector<std::string> { "shared", "Explore", "both", "general-purpose", "Plan" }));
    EXPECT_EQ(catalog.definition("shared")->description, "from user");
    EXPECT_EQ(catalog.definition("shared")->prompt, "user prompt");
    EXPECT_EQ(catalog.definition("shared")->scope, SkillScope::user);
    EXPECT_EQ(catalog.definition("Explore")->description, "first by file name");
    EXPECT_EQ(catalog.definition("Explore")->scope, SkillScope::project);
    EXPECT_EQ(catalog.definition("both")->description, "zephra");
    ASSERT_EQ(catalog.diagnostics.size(), 2u);
    EXPECT_EQ(catalog.diagnostics[0],
        (home / ".claude/agents/reviewer.md").string()
            + ": agent 'reviewer' needs a description so the parent model knows when to use it");
    EXPECT_TRUE(catalog.diagnostics[1].starts_with((project / ".claude/agents/latin1.md").string() + ": "))
        << catalog.diagnostics[1];

    // The project folder being the home folder: each file read twice, the
    // valid ones kept once with the first source's scope, failures twice.
    SubagentCatalog twice = SubagentCatalog::discover({ { SkillScope::user, home }, { SkillScope::project, home } });
    EXPECT_EQ(names(twice), (std::vector<std::string> { "shared", "general-purpose", "Explore", "Plan" }));
    EXPECT_EQ(twice.definition("shared")->scope, SkillScope::user);
    ASSERT_EQ(twice.diagnostics.size(), 2u);
    EXPECT_EQ(twice.diagnostics[0], twice.diagnostics[1]);

    // Missing folders are simply empty.
    SubagentCatalog missing = SubagentCatalog::discover({ { SkillScope::project, scratch / "nowhere" } });
    EXPECT_EQ(missing.definitions, BuiltInSubagents::all());
    EXPECT_TRUE(missing.diagnostics.empty());
}

} // namespace
} // namespace zephra
