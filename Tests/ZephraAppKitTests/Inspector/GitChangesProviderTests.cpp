// The git changes reader: its parsers, its verdicts over a scripted runner,
// and real git on scratch repositories (hostile configuration included).
#include "InspectorTestSupport.h"

#include "ZephraAppKit/Inspector/GitChangesProvider.h"
#include "ZephraAppKit/Inspector/SystemCommandRunner.h"
#include "ZephraCodeKit/Processes/ProcessRunner.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zephra {

// GoogleTest uses this to print a GitChanges when an expectation fails: a missing count prints as
// "-" and an untracked file gets " new".
void PrintTo(const GitChanges& changes, std::ostream* out)
{
    *out << "kind " << static_cast<int>(changes.kind) << " total " << changes.total << " [";
    for (const auto& file : changes.files)
        *out << " {" << file.path << " " << (file.added ? std::to_string(*file.added) : "-") << " "
             << (file.removed ? std::to_string(*file.removed) : "-") << (file.untracked ? " new" : "") << "}";
    *out << " ]";
}

namespace {

using testing::ScopedVariable;
using testing::ScratchFolder;
using testing::ScriptedRunner;
using testing::git;
using testing::subcommand;
using testing::writeText;

// Ends every item with a NUL byte, in the form that git prints with -z; an empty item becomes a
// lone NUL, which lets the tests feed empty records.
std::string nul(std::initializer_list<std::string> items)
{
    std::string text;
    for (const auto& item : items)
        text += item + std::string(1, '\0');
    return text;
}

ChangedFile tracked(std::string path, std::optional<std::int64_t> added, std::optional<std::int64_t> removed)
{
    return { std::move(path), added, removed, false };
}

ChangedFile untracked(std::string path)
{
    return { std::move(path), std::nullopt, std::nullopt, true };
}

TEST(GitChangesProvider, ParseNumstat)
{
    // A binary file reports "-" for both counts, so its counts are left empty instead of zero.
    EXPECT_EQ(GitChangesProvider::parseNumstat(nul({ "3\t1\ta.txt", "-\t-\timg.png", "10\t0\tb.txt" })),
        (std::vector<ChangedFile> { tracked("a.txt", 3, 1), tracked("img.png", {}, {}), tracked("b.txt", 10, 0) }));
    // A rename: empty path field, then the old and the new path.
    EXPECT_EQ(GitChangesProvider::parseNumstat(nul({ "2\t2\t", "old.txt", "new.txt", "1\t0\tnext.txt" })),
        (std::vector<ChangedFile> { tracked("new.txt", 2, 2), tracked("next.txt", 1, 0) }));
    // Tabs after the second stay in the path; malformed records are skipped.
    EXPECT_EQ(GitChangesProvider::parseNumstat(nul({ "1\t2\twith\ttab", "x\t1\tbad", "-\t3\thalf", "1\tonly", "" })),
        (std::vector<ChangedFile> { tracked("with\ttab", 1, 2) }));
    // A rename whose new path is missing ends the parse with what came before.
    EXPECT_EQ(GitChangesProvider::parseNumstat(nul({ "1\t1\tkept", "2\t2\t", "old", "", "3\t3\tlost" })),
        (std::vector<ChangedFile> { tracked("kept", 1, 1) }));
    // The old path is followed by nothing, so the rename is dropped and the result is empty.
    EXPECT_EQ(GitChangesProvider::parseNumstat(std::string("1\t1\t") + std::string(1, '\0') + "old"),
        (std::vector<ChangedFile> {}));
    EXPECT_TRUE(GitChangesProvider::parseNumstat("").empty());
}

TEST(GitChangesProvider, ParseUntracked)
{
    // Records are split only at NUL, so an empty record is skipped and a newline stays part of the
    // name.
    EXPECT_EQ(GitChangesProvider::parseUntracked(nul({ "b", "", "a\nb" })),
        (std::vector<ChangedFile> { untracked("b"), untracked("a\nb") }));
}

TEST(GitChangesProvider, GuardOptionsSwitchOffEveryFilterDriver)
{
    // Each driver's clean and process keys are switched off by setting them empty. The driver also
    // gets required=false once, right after its first key. A repeated key is listed only once. The
    // three guards before them hold for every call.
    auto options = GitChangesProvider::guardOptions(nul({ "filter.lfs.clean", "filter.lfs.process", "filter.lfs.clean" }));
    ASSERT_TRUE(options);
    std::vector<std::string> expected = { "--no-pager", "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null",
        "-c", "filter.lfs.clean=", "-c", "filter.lfs.required=false", "-c", "filter.lfs.process=" };
    EXPECT_EQ(*options, expected);
    // A key that contains "=" cannot be overridden with "-c" reliably, so no options are returned
    // at all.
    EXPECT_FALSE(GitChangesProvider::guardOptions(nul({ "filter.a=b.clean" })));
}

// Answers of a scripted git: each subcommand's result, or none.
struct ScriptedGit {
    // By default the scripted answers are: inside a work tree, config exits 1 with no filter keys,
    // and every listing is empty.
    std::optional<CommandResult> inside = CommandResult { 0, "true\n" };
    std::optional<CommandResult> config = CommandResult { 1, "" };
    std::optional<CommandResult> head = CommandResult { 0, "" };
    std::optional<CommandResult> cached = CommandResult { 0, "" };
    std::optional<CommandResult> others = CommandResult { 0, "" };

    std::shared_ptr<ScriptedRunner> runner() const
    {
        // The lambda captures a copy of the script, so the runner keeps its answers after the
        // ScriptedGit is gone.
        return std::make_shared<ScriptedRunner>([*this](const ScriptedRunner::Call& call, std::stop_token) {
            auto words = subcommand(call.arguments);
            if (words.at(0) == "rev-parse")
                return inside;
            if (words.at(0) == "config")
                return config;
            if (words.at(0) == "ls-files")
                return others;
            // The word before the final "--" tells the two diff commands apart: "HEAD" gets the
            // head answer, and any other diff gets the cached one.
            return words.at(words.size() - 2) == "HEAD" ? head : cached;
        });
    }
};

GitChanges read(const std::shared_ptr<ScriptedRunner>& runner, std::size_t limit = 8, bool installed = true,
    bool repository = true)
{
    // The reader gets a limit, a 3-second time limit for each command, a root finder that answers
    // the folder or nothing, and the installed check.
    GitChangesProvider provider(runner, limit, 3.0,
        [repository](const std::filesystem::path& folder) {
            return repository ? std::optional(folder) : std::nullopt;
        },
        [installed](std::stop_token) { return installed; });
    return provider.changes("/work/project");
}

TEST(GitChangesProvider, VerdictsBeforeAnyListing)
{
    auto runner = ScriptedGit {}.runner();
    EXPECT_EQ(read(runner, 8, true, false), GitChanges::notARepository());
    EXPECT_EQ(read(runner, 8, false, false), GitChanges::notARepository());
    EXPECT_EQ(read(runner, 8, false, true), GitChanges::unavailable());
    // These three verdicts come from the root finder and the installed check alone; a folder
    // outside a repository reads as notARepository even when git is missing.
    EXPECT_TRUE(runner->calls().empty());

    struct Case {
        ScriptedGit git;
        GitChanges expected;
    };
    // slow sets the third field (with exit 143) and verbose sets the fourth; the cases below
    // expect either of them to read as tooMany, whichever command gives it.
    CommandResult slow { 143, "", true, false };
    CommandResult verbose { 0, "", false, true };
    std::vector<Case> cases;
    auto add = [&](auto change, GitChanges expected) {
        ScriptedGit git;
        change(git);
        cases.push_back({ git, expected });
    };
    // No result at all from a command reads as unavailable, while a failing exit from rev-parse,
    // or "false", means not a repository.
    add([](ScriptedGit& g) { g.inside = std::nullopt; }, GitChanges::unavailable());
    add([&](ScriptedGit& g) { g.inside = slow; }, GitChanges::tooMany());
    add([](ScriptedGit& g) { g.inside = CommandResult { 128, "" }; }, GitChanges::notARepository());
    add([](ScriptedGit& g) { g.inside = CommandResult { 0, "false\n" }; }, GitChanges::notARepository());
    add([&](ScriptedGit& g) { g.head = verbose; }, GitChanges::tooMany());
    add([&](ScriptedGit& g) { g.head = slow; }, GitChanges::tooMany());
    add([](ScriptedGit& g) { g.head = std::nullopt; }, GitChanges::unavailable());
    // When the HEAD diff exits 128 the cached diff is used in its place, so its failure or its
    // oversized output decides the verdict.
    add([](ScriptedGit& g) { g.head = CommandResult { 128, "" }, g.cached = CommandResult { 1, "" }; },
        GitChanges::unavailable());
    add([&](ScriptedGit& g) { g.head = CommandResult { 128, "" }, g.cached = verbose; }, GitChanges::tooMany());
    add([&](ScriptedGit& g) { g.others = verbose; }, GitChanges::tooMany());
    add([](ScriptedGit& g) { g.others = CommandResult { 1, "" }; }, GitChanges::unavailable());
    // Exit 1 from config (the default) means no filter keys were found, but any other failure
    // makes the reading unavailable.
    add([](ScriptedGit& g) { g.config = CommandResult { 3, "" }; }, GitChanges::unavailable());
    // A listed key that guardOptions rejects makes the whole reading unavailable instead of
    // running git unguarded.
    add([](ScriptedGit& g) { g.config = CommandResult { 0, nul({ "filter.a=b.clean" }) }; },
        GitChanges::unavailable());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(read(cases[i].git.runner()), cases[i].expected) << "case " << i;
}

TEST(GitChangesProvider, SortsByWeightThenPathAndCutsAtTheLimit)
{
    ScriptedGit script;
    script.head = CommandResult { 0,
        nul({ "3\t1\ta.txt", "-\t-\timg.png", "10\t0\tb.txt", "0\t0\tmode-only", "2\t2\tc.txt", "4\t0\tB.txt" }) };
    script.others = CommandResult { 0, nul({ "z-new", "a-new" }) };
    auto runner = script.runner();
    // Tracked files sort by added plus removed, heaviest first, then by path bytes: b.txt weighs
    // 10, and B.txt, a.txt and c.txt all weigh 4, in the order "B" < "a" < "c". img.png, with no
    // counts, sorts with mode-only, which weighs 0. Untracked files come last, also by path. The
    // total, 8, counts every file.
    auto all = read(runner);
    EXPECT_EQ(all,
        GitChanges::listed({ tracked("b.txt", 10, 0), tracked("B.txt", 4, 0), tracked("a.txt", 3, 1),
                               tracked("c.txt", 2, 2), tracked("img.png", {}, {}), tracked("mode-only", 0, 0),
                               untracked("a-new"), untracked("z-new") },
            8));
    // The limit cuts the list to its first three entries, but the total stays 8.
    EXPECT_EQ(read(runner, 3), GitChanges::listed({ tracked("b.txt", 10, 0), tracked("B.txt", 4, 0), tracked("a.txt", 3, 1) }, 8));
    // A limit of zero lists nothing while still giving the total.
    EXPECT_EQ(read(runner, 0), GitChanges::listed({}, 8));

    // Every command runs in the given folder, with the reader's time limit.
    for (const auto& call : runner->calls()) {
        EXPECT_EQ(call.executable, "git");
        EXPECT_EQ(call.folder, "/work/project");
        EXPECT_EQ(call.timeout, 3.0);
    }
    auto calls = runner->calls();
    // Three readings made this runner's calls: the default one, the one with limit 3 and the one
    // with limit 0; calls[2] and calls[3] are the first reading's diff and listing.
    ASSERT_EQ(calls.size(), 12u); // four commands for each reading
    EXPECT_EQ(subcommand(calls[2].arguments),
        (std::vector<std::string> { "diff", "--numstat", "-z", "--no-ext-diff", "--no-textconv",
            "--ignore-submodules=dirty", "HEAD", "--" }));
    EXPECT_EQ(subcommand(calls[3].arguments),
        (std::vector<std::string> { "ls-files", "--others", "--exclude-standard", "--full-name", "-z", "--", ":/" }));
}

TEST(GitChangesProvider, StoppedTokenReadsAsUnavailable)
{
    std::stop_source stop;
    // The runner stops the token during the first command; the reader notices after that command
    // and runs nothing more.
    auto runner = std::make_shared<ScriptedRunner>([&](const ScriptedRunner::Call&, std::stop_token) {
        stop.request_stop();
        return std::optional(CommandResult { 0, "true\n" });
    });
    GitChangesProvider provider(runner, 8, 3.0, [](const std::filesystem::path& folder) { return std::optional(folder); },
        [](std::stop_token) { return true; });
    EXPECT_EQ(provider.changes("/", stop.get_token()), GitChanges::unavailable());
    EXPECT_EQ(runner->calls().size(), 1u);
}

// MARK: - Real git

class RealGit : public ::testing::Test {
protected:
    // m_scratch is declared first, so it is built before m_ceiling reads its path. The ceiling
    // keeps git from climbing into the project's own checkout, and the global configuration is
    // emptied so the user's settings play no part.
    RealGit()
        : m_ceiling("GIT_CEILING_DIRECTORIES", m_scratch.path().string())
        , m_config("GIT_CONFIG_GLOBAL", "/dev/null")
    {
    }

    std::filesystem::path repository(const std::string& name = "repo")
    {
        auto folder = m_scratch / name;
        std::filesystem::create_directories(folder);
        git(folder, { "init", "-q" });
        return folder;
    }

    static void commitAll(const std::filesystem::path& folder, const std::string& message = "c")
    {
        git(folder, { "add", "-A" });
        git(folder, { "commit", "-q", "-m", message });
    }

    static GitChanges changes(const std::filesystem::path& folder, std::size_t limit = 100)
    {
        // The real runner gets a time limit of 600 seconds, and git always counts as installed.
        GitChangesProvider provider(std::make_shared<SystemCommandRunner>(), limit, 600.0, {},
            [](std::stop_token) { return true; });
        return provider.changes(folder);
    }

    ScratchFolder m_scratch;
    ScopedVariable m_ceiling;
    ScopedVariable m_config;
};

TEST_F(RealGit, FreshRepositoryListsStagedFilesThenUntracked)
{
    auto repo = repository();
    writeText(repo / "one.txt", "1\n2\n");
    writeText(repo / "two.txt", "1\n");
    writeText(repo / "loose.txt", "x\n");
    git(repo, { "add", "one.txt", "two.txt" });
    // In a repository with no commit yet, the staged files are still counted against their empty
    // base: one.txt adds 2 lines and two.txt adds 1, and the untracked file follows.
    EXPECT_EQ(changes(repo),
        GitChanges::listed({ tracked("one.txt", 2, 0), tracked("two.txt", 1, 0), untracked("loose.txt") }, 3));
}

TEST_F(RealGit, OutsideAndInsideTheGitFolder)
{
    auto repo = repository();
    // The .git folder itself and a plain folder below the ceiling both read as no repository,
    // while an empty repository lists nothing with a total of 0.
    EXPECT_EQ(changes(repo / ".git"), GitChanges::notARepository());
    std::filesystem::create_directories(m_scratch / "plain");
    EXPECT_EQ(changes(m_scratch / "plain"), GitChanges::notARepository());
    EXPECT_EQ(changes(repo), GitChanges::listed({}, 0));
}

TEST_F(RealGit, RenamesDeletionsBinaryIgnoredAndUntracked)
{
    auto repo = repository();
    std::string lines;
    for (int i = 0; i < 20; ++i)
        lines += "line " + std::to_string(i) + "\n";
    writeText(repo / "old.txt", lines);
    writeText(repo / "gone.txt", "a\nb\nc\n");
    writeText(repo / "image.bin", std::string("\0\1\2\3", 4));
    writeText(repo / ".gitignore", "*.log\n");
    commitAll(repo);
    std::filesystem::create_directories(repo / "sub");
    git(repo, { "mv", "old.txt", "sub/new.txt" });
    std::filesystem::remove(repo / "gone.txt");
    writeText(repo / "image.bin", std::string("\0\1\2\4\5", 5));
    writeText(repo / "debug.log", "ignored\n");
    writeText(repo / "sub/fresh.txt", "new\n");
    // From a folder below the root: paths are still from the root.
    EXPECT_EQ(changes(repo / "sub"),
        GitChanges::listed({ tracked("gone.txt", 0, 3), tracked("image.bin", {}, {}), tracked("sub/new.txt", 0, 0),
                               untracked("sub/fresh.txt") },
            4));
}


TEST_F(RealGit, NamesWithLineBreaksQuotesAndInvalidBytes)
{
    auto repo = repository();
    writeText(repo / "base.txt", "x\n");
    commitAll(repo);
    // The names include a line break, quotes, a lone byte that is not valid UTF-8, a name that
    // starts with a multibyte sequence, and a tab; only the first two are staged.
    std::vector<std::string> names = { "new\nline.txt", "say \"hi\".txt", std::string("caf\xE9.txt"),
        "\xE2\x80\xAE" "txt.exe", "tab\there.txt" };
    for (const auto& name : names)
        writeText(repo / name, "x\n");
    git(repo, { "add", names[0], names[1] });
    auto result = changes(repo);
    ASSERT_EQ(result.kind, GitChanges::Kind::files);
    std::vector<std::string> paths;
    for (const auto& file : result.files)
        paths.push_back(file.path);
    // The invalid byte comes back replaced while the valid names pass through unchanged. The
    // staged files come first in path order. The untracked ones follow in byte order, so "tab…"
    // sorts before the name that starts with 0xE2.
    EXPECT_EQ(paths,
        (std::vector<std::string> { "new\nline.txt", "say \"hi\".txt", "caf\xEF\xBF\xBD.txt", "tab\there.txt",
            "\xE2\x80\xAE" "txt.exe" }));
}

TEST_F(RealGit, DetachedHeadAndUpstreamAheadBehindShowOnlyTheWorkingTree)
{
    auto origin = repository("origin");
    writeText(origin / "a.txt", "a\n");
    commitAll(origin);
    git(m_scratch.path(), { "clone", "-q", origin.string(), (m_scratch / "clone").string() });
    auto clone = m_scratch / "clone";
    writeText(origin / "b.txt", "b\n");
    commitAll(origin, "behind");
    git(clone, { "fetch", "-q" });
    writeText(clone / "c.txt", "c\n");
    commitAll(clone, "ahead");
    writeText(clone / "a.txt", "a\nmore\n");
    // The commit made locally and the one fetched from origin are both absent: only the working
    // tree against HEAD is listed.
    EXPECT_EQ(changes(clone), GitChanges::listed({ tracked("a.txt", 1, 0) }, 1));
    git(clone, { "checkout", "-q", "--detach" });
    // The same listing holds on a detached head.
    EXPECT_EQ(changes(clone), GitChanges::listed({ tracked("a.txt", 1, 0) }, 1));
}

TEST_F(RealGit, SubmoduleAndLinkedWorktree)
{
    auto library = repository("library");
    writeText(library / "lib.txt", "1\n");
    commitAll(library);
    auto app = repository("app");
    writeText(app / "main.txt", "m\n");
    commitAll(app);
    git(app, { "submodule", "add", "-q", library.string(), "vendor/lib" });
    commitAll(app, "with submodule");
    writeText(app / "vendor/lib/lib.txt", "1\n2\n");
    git(app / "vendor/lib", { "commit", "-q", "-am", "moved on" });
    // Dirty submodule content is ignored, but a submodule that points at a new commit shows as one
    // path, with one line removed and one added.
    EXPECT_EQ(changes(app), GitChanges::listed({ tracked("vendor/lib", 1, 1) }, 1));

    git(app, { "worktree", "add", "-q", "-b", "side", (m_scratch / "side").string() });
    writeText(m_scratch / "side/main.txt", "m\nside\n");
    writeText(m_scratch / "side/extra.txt", "e\n");
    // A linked worktree is read on its own, without the main work tree's files.
    EXPECT_EQ(changes(m_scratch / "side"), GitChanges::listed({ tracked("main.txt", 1, 0), untracked("extra.txt") }, 2));
}

TEST_F(RealGit, AFileNamedHEADDoesNotConfuseTheDiff)
{
    auto repo = repository();
    writeText(repo / "HEAD", "1\n");
    writeText(repo / "a.txt", "a\n");
    commitAll(repo);
    writeText(repo / "a.txt", "a\nb\nc\n");
    // The file named HEAD is unchanged and does not appear; only a.txt's two new lines are listed.
    EXPECT_EQ(changes(repo), GitChanges::listed({ tracked("a.txt", 2, 0) }, 1));
}

TEST_F(RealGit, RepositoryConfigurationNeverRunsACommand)
{
    auto repo = repository();
    auto mark = m_scratch / "mark";
    writeText(repo / ".gitattributes", "* filter=evil diff=evil\n");
    writeText(repo / "a.txt", "a\n");
    writeText(repo / "vendor.txt", "v\n");
    commitAll(repo);
    // Every command configured below appends to the mark file, so any of them running leaves that
    // file behind.
    auto leave = "sh -c 'echo $0 >> " + mark.string() + "; cat'";
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>> {
             { "core.fsmonitor", leave },
             { "core.pager", leave },
             { "core.hooksPath", (m_scratch / "hooks").string() },
             { "diff.external", leave },
             { "diff.evil.textconv", leave },
             { "diff.evil.command", leave },
             { "filter.evil.clean", leave },
             { "filter.evil.process", leave },
             { "filter.evil.required", "true" },
             { "pager.diff", "true" },
         })
        git(repo, { "config", key, value });
    // The repository's own files change, so git has to look at their content.
    writeText(repo / "a.txt", "a\nb\n");
    // vendor.txt weighs 2 (1 added, 1 removed) and so sorts ahead of a.txt, which weighs 1.
    writeText(repo / "vendor.txt", "w\n");
    writeText(repo / "new.txt", "n\n");
    auto result = changes(repo);
    // On failure, the mark's contents name the commands that ran.
    EXPECT_FALSE(std::filesystem::exists(mark)) << testing::readText(mark);
    EXPECT_EQ(result, GitChanges::listed({ tracked("vendor.txt", 1, 1), tracked("a.txt", 1, 0), untracked("new.txt") }, 3));

    // The same diff without the guards does run the repository's commands.
    ProcessRunner::Options plain;
    plain.executable = "/usr/bin/git";
    plain.arguments = { "diff", "--numstat", "HEAD" };
    plain.directory = repo;
    plain.environment = SpawnSupport::currentEnvironment();
    ProcessRunner::run(plain);
    // This shows the hostile configuration really is in force, so the missing mark above comes
    // from the reader's guards.
    EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST_F(RealGit, TenThousandChangedFilesKeepTheLimitAndTheTotal)
{
    auto repo = repository();
    // 10,000 files spread over 50 folders, each committed with one line.
    for (int i = 0; i < 10000; ++i)
        writeText(repo / ("d" + std::to_string(i % 50)) / ("f" + std::to_string(i) + ".txt"), "x\n");
    commitAll(repo);
    for (int i = 0; i < 10000; ++i)
        writeText(repo / ("d" + std::to_string(i % 50)) / ("f" + std::to_string(i) + ".txt"), i == 1234 ? "y\nz\n" : "y\n");
    auto result = changes(repo, 8);
    ASSERT_EQ(result.kind, GitChanges::Kind::files);
    EXPECT_EQ(result.total, 10000);
    ASSERT_EQ(result.files.size(), 8u);
    // File 1234 (folder 1234 % 50 = 34) gets two new lines for one old, weighing 3, so it leads.
    // Every other file weighs 2 and sorts by path, where d0/f0.txt comes first.
    EXPECT_EQ(result.files[0], tracked("d34/f1234.txt", 2, 1));
    EXPECT_EQ(result.files[1], tracked("d0/f0.txt", 1, 1));
}

TEST_F(RealGit, MoreThanTheOutputCapIsTooMany)
{
    auto repo = repository();
    writeText(repo / "a.txt", "a\n");
    commitAll(repo);
    // 6,000 untracked names of 200 bytes: over 1 MiB of listing.
    std::string stem(190, 'n');
    for (int i = 0; i < 6000; ++i)
        writeText(repo / (stem + std::to_string(i)), "");
    // Past the output cap the reading is tooMany, not a cut-down list.
    EXPECT_EQ(changes(repo), GitChanges::tooMany());
}

} // namespace
} // namespace zephra
