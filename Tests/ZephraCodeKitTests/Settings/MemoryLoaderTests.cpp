#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Memory/MemoryLoader.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::writeText;

// A home folder with a project three levels below it; the walk stops at the
// scratch folder so nothing above the test's own folders is read.
class MemoryLoaderTest : public ::testing::Test {
protected:
    std::string at(const std::string& relative) const { return (scratch.path() / relative).string(); }
    void write(const std::string& relative, const std::string& text) const { writeText(scratch / relative, text); }
    std::string home() const { return at("home"); }
    std::string project() const { return at("home/a/b/c"); }
    MemorySet load(std::optional<std::filesystem::path> autoMemory = std::nullopt, bool external = false) const
    {
        return MemoryLoader::load(project(), home(), scratch.path(), autoMemory, external);
    }

    ScratchFolder scratch;
};

TEST_F(MemoryLoaderTest, LoadsTheWholeSetInOrderWithItsDiagnostics)
{
    write("home/.zephra/ZEPHRA.md", "User rules. @~/notes/personal.md\n<!-- hidden @~/notes/secret.md -->");
    write("home/.claude/CLAUDE.md", "never read: the .zephra user file exists");
    write("home/notes/personal.md", "Personal notes.");
    write("home/.zephra/rules/style.md", "Global style.");
    write("home/.claude/rules/ignored.md", "ignored: .zephra/rules exists");
    write("home/ZEPHRA.md", "Home as a project folder.");
    write("home/a/CLAUDE.md", "A claude.");
    write("home/a/AGENTS.md", "A agents: not read beside CLAUDE.md.");
    write("home/a/b/AGENTS.md", "B agents.");
    write("home/a/b/shared.md", "outside c");
    write("home/a/b/c/ZEPHRA.md",
        "Top. See @docs/guide.md and @missing.md, mail me@host.org, `@docs/guide.md` stays.\n"
        "```\n@docs/guide.md\n```\n"
        "Outside: @../shared.md\nCycle: @docs/cycle-a.md");
    write("home/a/b/c/.zephra/ZEPHRA.md", "Second project file.");
    write("home/a/b/c/docs/guide.md", "Guide <!-- note --> text.\n@nested/deep.md");
    write("home/a/b/c/docs/nested/deep.md", "\n  Deep.  \n");
    write("home/a/b/c/docs/cycle-a.md", "A then @cycle-b.md");
    write("home/a/b/c/docs/cycle-b.md", "B then @cycle-a.md!");
    write("home/a/b/c/ZEPHRA.local.md", "Local.");
    write("home/a/b/c/CLAUDE.local.md", "not read beside ZEPHRA.local.md");
    write("home/a/b/c/.claude/rules/b.md", "---\npaths: src/*.ts, lib/**/*.js\n---\nTS rule.");
    write("home/a/b/c/.claude/rules/a/z.md", "---\npaths:\n  - docs/**\n---\nDocs rule.");
    write("home/a/b/c/.claude/rules/always.md", "---\nname: x\n---\n\nAlways.\n");
    write("home/a/b/c/.claude/rules/broken.md", "---\na: [x\n---\nBroken.");
    write("home/a/b/c/.claude/rules/notes.txt", "not a rule");
    write("home/a/b/c/.claude/rules/.hidden.md", "Hidden rule.");
    write("home/a/b/c/.claude/rules/empty.md", "<!-- only a comment -->\n");

    MemorySet set = load();
    std::vector<MemoryFile> expected {
        { at("home/.zephra/ZEPHRA.md"), MemoryKind::user, "User rules. Personal notes.", std::nullopt },
        { at("home/.zephra/rules/style.md"), MemoryKind::rule, "Global style.", std::nullopt },
        { at("home/ZEPHRA.md"), MemoryKind::project, "Home as a project folder.", std::nullopt },
        { at("home/a/CLAUDE.md"), MemoryKind::project, "A claude.", std::nullopt },
        { at("home/a/b/AGENTS.md"), MemoryKind::project, "B agents.", std::nullopt },
        { at("home/a/b/c/ZEPHRA.md"), MemoryKind::project,
            "Top. See Guide  text.\nDeep. and @missing.md, mail me@host.org, `@docs/guide.md` stays.\n"
            "```\n@docs/guide.md\n```\n"
            "Outside: @../shared.md\nCycle: A then B then !",
            std::nullopt },
        { at("home/a/b/c/.zephra/ZEPHRA.md"), MemoryKind::project, "Second project file.", std::nullopt },
        { at("home/a/b/c/ZEPHRA.local.md"), MemoryKind::local, "Local.", std::nullopt },
        { at("home/a/b/c/.claude/rules/.hidden.md"), MemoryKind::rule, "Hidden rule.", std::nullopt },
        { at("home/a/b/c/.claude/rules/a/z.md"), MemoryKind::rule, "Docs rule.", std::vector<std::string> { "docs/**" } },
        { at("home/a/b/c/.claude/rules/always.md"), MemoryKind::rule, "Always.", std::nullopt },
        { at("home/a/b/c/.claude/rules/b.md"), MemoryKind::rule, "TS rule.",
            std::vector<std::string> { "src/*.ts", "lib/**/*.js" } },
    };
    ASSERT_EQ(set.files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(set.files[i], expected[i]) << i << ": " << set.files[i].path << "\n" << set.files[i].content;
    EXPECT_EQ(set.diagnostics,
        (std::vector<std::string> {
            "import outside the project skipped: " + at("home/a/b/shared.md"),
            "import cycle detected at " + at("home/a/b/c/docs/cycle-a.md"),
            at("home/a/b/c/.claude/rules/broken.md") + ": invalid frontmatter, rule skipped",
        }));

    // External imports allowed: the sibling file comes in.
    MemorySet external = load(std::nullopt, true);
    EXPECT_NE(external.files[5].content.find("Outside: outside c"), std::string::npos);
}

TEST_F(MemoryLoaderTest, ImportsStopAtTheDepthLimit)
{
    std::string chain = "Root @a1.md";
    write("home/a/b/c/ZEPHRA.md", chain);
    for (int i = 1; i <= 6; ++i)
        write("home/a/b/c/a" + std::to_string(i) + ".md", "L" + std::to_string(i) + " @a" + std::to_string(i + 1) + ".md");
    MemorySet set = load();
    ASSERT_EQ(set.files.size(), 1U);
    EXPECT_EQ(set.files[0].content, "Root L1 L2 L3 L4 L5 @a6.md");
    EXPECT_EQ(set.diagnostics, std::vector<std::string> { "import depth limit (5) reached at " + at("home/a/b/c/a6.md") });
}

TEST_F(MemoryLoaderTest, ALinkLeadingOutsideTheProjectIsRefused)
{
    write("home/secret.txt", "SECRET");
    write("home/a/b/c/ZEPHRA.md", "Read @link.md");
    std::filesystem::create_symlink(at("home/secret.txt"), at("home/a/b/c/link.md"));
    MemorySet set = load();
    ASSERT_EQ(set.files.size(), 1U);
    EXPECT_EQ(set.files[0].content, "Read @link.md");
    EXPECT_EQ(set.diagnostics, std::vector<std::string> { "import outside the project skipped: " + at("home/a/b/c/link.md") });
}

TEST_F(MemoryLoaderTest, TheAutoMemoryIndexImportsOnlyFromItsOwnFolder)
{
    write("home/.ssh/id_ed25519", "PRIVATE KEY");
    write("data/memory/MEMORY.md", "- [User](user.md) @user.md\n- key: @~/.ssh/id_ed25519\n- up: @../other.md");
    write("data/memory/user.md", "Likes tabs.");
    write("data/other.md", "other");
    write("home/.zephra/ZEPHRA.md", "User may import anything: @~/.ssh/id_ed25519");
    MemorySet set = load(scratch / "data/memory");
    ASSERT_EQ(set.files.size(), 2U);
    EXPECT_EQ(set.files[0].content, "User may import anything: PRIVATE KEY");
    EXPECT_EQ(set.files[1].kind, MemoryKind::autoMemory);
    EXPECT_EQ(set.files[1].content, "- [User](user.md) Likes tabs.\n- key: @~/.ssh/id_ed25519\n- up: @../other.md");
    EXPECT_EQ(set.diagnostics,
        (std::vector<std::string> {
            "import outside the auto-memory folder skipped: " + at("home/.ssh/id_ed25519"),
            "import outside the auto-memory folder skipped: " + at("data/other.md"),
        }));
    // Allowing external project imports does not open the index.
    EXPECT_EQ(load(scratch / "data/memory", true).files[1].content, set.files[1].content);
}

TEST_F(MemoryLoaderTest, FolderFallbacksAndFilesMetTwice)
{
    // A folder named CLAUDE.md exists: it fails to read but still hides AGENTS.md.
    std::filesystem::create_directories(at("home/a/b/c/CLAUDE.md"));
    write("home/a/b/c/AGENTS.md", "agents");
    write("home/a/b/c/CLAUDE.local.md", "claude local");
    write("home/a/b/c/only-space.md", "  \n\t\n");
    write("home/.claude/CLAUDE.md", "user from .claude");
    write("home/.zephra/rules/r.md", "rule");
    write("home/.claude/rules/x.md", "not read");
    MemorySet set = load();
    std::vector<std::string> paths;
    for (const auto& file : set.files)
        paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string> { at("home/.claude/CLAUDE.md"), at("home/.zephra/rules/r.md"),
                         at("home/a/b/c/CLAUDE.local.md") }));
    // The home folder's own rules, met again when the walk reaches home, come once.
    EXPECT_EQ(std::count_if(set.files.begin(), set.files.end(), [](const auto& f) { return f.kind == MemoryKind::rule; }), 1);
}

TEST(MemoryLoaderIndex, CutsLongIndexes)
{
    auto lines = [](int count, const std::string& line = "x", bool finalNewline = false) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += (i ? "\n" : "") + line;
        return finalNewline ? text + "\n" : text;
    };
    auto marker = [](int total) {
        return "\n\n[truncated: index exceeds 200 lines / 25000 bytes (" + std::to_string(total) + " lines total)]";
    };
    EXPECT_EQ(MemoryLoader::truncateIndex(lines(250)), lines(200) + marker(250));
    EXPECT_EQ(MemoryLoader::truncateIndex(lines(200)), lines(200));
    EXPECT_EQ(MemoryLoader::truncateIndex(lines(200, "x", true)), lines(200) + marker(201));
    EXPECT_EQ(MemoryLoader::truncateIndex(std::string(30000, 'y')), std::string(25000, 'y') + marker(1));
    EXPECT_EQ(MemoryLoader::truncateIndex(std::string(24999, 'y') + "é"), std::string(24999, 'y') + "\xEF\xBF\xBD" + marker(1));
    EXPECT_EQ(MemoryLoader::truncateIndex(""), "");
}

TEST(MemoryLoaderWalk, AncestorsStopAtTheBoundaryOrTheRoot)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(MemoryLoader::ancestors("/w/a/b", std::nullopt), (V { "/w/a/b", "/w/a", "/w", "/" }));
    EXPECT_EQ(MemoryLoader::ancestors("/w/a/./x/../b/", std::string("/w/a")), (V { "/w/a/b", "/w/a" }));
    EXPECT_EQ(MemoryLoader::ancestors("/w/a/b", std::string("/elsewhere")), (V { "/w/a/b", "/w/a", "/w", "/" }));
    EXPECT_EQ(MemoryLoader::ancestors("/", std::nullopt), (V { "/" }));
}

TEST(MemorySetRender, KeepsRulesWhosePatternsMatchAnActivePath)
{
    EXPECT_EQ(MemorySet {}.render({ "a" }), "");
    MemorySet set { {
                        { "/p/ZEPHRA.md", MemoryKind::project, "Use tabs.", std::nullopt },
                        { "/p/.zephra/rules/ts.md", MemoryKind::rule, "TS.", std::vector<std::string> { "[", "src/**/*.ts" } },
                        { "/p/.zephra/rules/none.md", MemoryKind::rule, "Never.", std::vector<std::string> {} },
                        { "/m/MEMORY.md", MemoryKind::autoMemory, "Memo.", std::nullopt },
                    },
        {} };
    EXPECT_EQ(set.render({}),
        "Contents of /p/ZEPHRA.md (project instructions, checked into the codebase):\n\nUse tabs.\n\n"
        "Contents of /m/MEMORY.md (user's auto-memory, persists across conversations):\n\nMemo.");
    EXPECT_EQ(set.render({ "lib/x.ts", "src.ts" }), set.render({}));
    EXPECT_EQ(set.render({ "README.md", "src/a/b.ts" }),
        "Contents of /p/ZEPHRA.md (project instructions, checked into the codebase):\n\nUse tabs.\n\n"
        "Contents of /p/.zephra/rules/ts.md (project rule):\n\nTS.\n\n"
        "Contents of /m/MEMORY.md (user's auto-memory, persists across conversations):\n\nMemo.");
}

} // namespace
} // namespace zephra
