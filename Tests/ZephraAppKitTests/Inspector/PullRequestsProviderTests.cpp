// The pull request reader: its JSON parser, and a scripted gh on PATH that
// checks the exact arguments and prints a recorded answer.
#include "InspectorTestSupport.h"

#include "ZephraAppKit/Inspector/PullRequestsProvider.h"
#include "ZephraAppKit/Inspector/SystemCommandRunner.h"

#include <gtest/gtest.h>

namespace zephra {

// Lets gtest print a PullRequest readably when a comparison fails.
void PrintTo(const PullRequest& request, std::ostream* out)
{
    *out << "#" << request.number << " " << request.title << " " << request.url.text()
         << (request.isDraft ? " draft" : "");
}

namespace {

using testing::ScopedVariable;
using testing::ScratchFolder;
using testing::writeScript;
using testing::writeText;

PullRequest request(std::int64_t number, std::string title, const std::string& url, bool draft = false)
{
    // The helper dereferences the parsed URL, so every URL passed to it must parse.
    return { number, std::move(title), *URL::parse(url), draft };
}

TEST(PullRequestsProvider, ParseKeepsWellFormedElements)
{
    // Only elements with an integral number (16.0 passes, 7.5 and "8" fail), a string title and a
    // URL with an http or https scheme in any case and a host are kept. A missing or non-boolean
    // isDraft reads as false, and non-object elements are skipped.
    auto parsed = PullRequestsProvider::parse(R"([
        {"number": 12, "title": "Add login", "url": "https://github.com/o/r/pull/12", "isDraft": true},
        {"number": 13, "title": "No draft field", "url": "HTTP://example.com/13"},
        {"number": 14, "title": "Draft as text", "url": "https://e.com/14", "isDraft": "true"},
        {"number": 7.5, "title": "fraction", "url": "https://e.com/7"},
        {"number": "8", "title": "text number", "url": "https://e.com/8"},
        {"number": 9, "title": null, "url": "https://e.com/9"},
        {"number": 10, "title": "file", "url": "file:///etc/passwd"},
        {"number": 11, "title": "no host", "url": "https:/path-only"},
        {"number": 15, "title": "not a url", "url": "pull 15"},
        [1, 2], "text", null,
        {"number": 16.0, "title": "whole double", "url": "https://e.com/16"}
    ])");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed,
        (std::vector<PullRequest> { request(12, "Add login", "https://github.com/o/r/pull/12", true),
            request(13, "No draft field", "HTTP://example.com/13"), request(14, "Draft as text", "https://e.com/14"),
            request(16, "whole double", "https://e.com/16") }));
    EXPECT_EQ(PullRequestsProvider::parse("[]"), std::optional(std::vector<PullRequest> {}));
    // Any input that is not a well-formed JSON array gives nullopt, unlike "[]", which gives an
    // empty list.
    for (std::string bad : { "", "{}", R"({"number": 1})", "[1,", "not json", "null", "\xFF" })
        EXPECT_FALSE(PullRequestsProvider::parse(bad)) << bad;
}

// A gh on PATH that answers only the exact ten arguments, and leaves a mark
// of every start.
class ScriptedGh : public ::testing::Test {
protected:
    ScriptedGh()
        : m_path("PATH", (m_scratch / "bin").string())
    {
        std::filesystem::create_directories(m_scratch / "bin");
    }

    // The script logs each start, then exits 64 unless there are exactly ten arguments, 65 unless
    // they match the expected line and 66 unless GH_PROMPT_DISABLED is 1; only then does the
    // answer body run. The expected line is written to a file and compared with cat, so the branch
    // is never quoted inside the script.
    void install(const std::string& branch, const std::string& answerBody)
    {
        std::string expected = "pr list --head " + branch + " --state open --json number,title,url,isDraft --limit 5";
        writeText(m_scratch / "expected", expected);
        writeScript(m_scratch / "bin/gh",
            "echo started >> \"" + (m_scratch / "starts").string() + "\"\n"
            "[ \"$#\" -eq 10 ] || exit 64\n"
            "[ \"$*\" = \"$(cat '" + (m_scratch / "expected").string() + "')\" ] || exit 65\n"
            "[ \"$GH_PROMPT_DISABLED\" = 1 ] || exit 66\n"
            + answerBody);
    }

    // Each start appends one line, so the count of newlines is the number of starts; a missing
    // file means none.
    int starts() const
    {
        if (!std::filesystem::exists(m_scratch / "starts"))
            return 0;
        auto text = testing::readText(m_scratch / "starts");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // Each call builds a fresh provider over the real system runner; installed stands in for the
    // install check's answer.
    std::optional<std::vector<PullRequest>> ask(const std::string& branch, double timeout = 10, bool installed = true)
    {
        PullRequestsProvider provider(std::make_shared<SystemCommandRunner>(), timeout,
            [installed](std::stop_token) { return installed; });
        return provider.openPullRequests(branch, m_scratch.path());
    }

    ScratchFolder m_scratch;
    ScopedVariable m_path;
};

TEST_F(ScriptedGh, RecordedAnswerOfTheTrimmedBranch)
{
    writeText(m_scratch / "answer.json",
        R"([{"number":3,"title":"Fix \"quotes\"\nand lines","url":"https://github.com/o/r/pull/3","isDraft":false},)"
        R"({"number":4,"title":"WIP","url":"https://github.com/o/r/pull/4","isDraft":true}])");
    install("feature/login", "cat '" + (m_scratch / "answer.json").string() + "'\n");
    // Surrounding whitespace is trimmed from the branch, so the script sees feature/login and
    // starts once.
    EXPECT_EQ(ask("\n feature/login  "),
        std::optional(std::vector<PullRequest> { request(3, "Fix \"quotes\"\nand lines", "https://github.com/o/r/pull/3"),
            request(4, "WIP", "https://github.com/o/r/pull/4", true) }));
    EXPECT_EQ(starts(), 1);
}

TEST_F(ScriptedGh, NamesThatCannotBeAskedForStartNothing)
{
    install("x", "echo '[]'\n");
    // Blank names, names starting with a dash after trimming, and a client reported as not
    // installed all give nullopt before anything starts.
    EXPECT_FALSE(ask(" \n\t"));
    EXPECT_FALSE(ask("--web"));
    EXPECT_FALSE(ask(" -x"));
    EXPECT_FALSE(ask("x", 10, false));
    EXPECT_EQ(starts(), 0);
    EXPECT_EQ(ask("x"), std::optional(std::vector<PullRequest> {}));
    EXPECT_EQ(starts(), 1);
}

TEST_F(ScriptedGh, FailuresReadAsNoAnswer)
{
    struct Case {
        std::string body;
        double timeout;
    };
    // Non-zero exit, non-JSON output, an object, an invalid byte, a 0.3-second limit against a
    // sleeping script, and 1100000 spaces before a valid array each give no answer.
    std::vector<Case> cases = {
        { "echo '[]'; exit 1\n", 10 },
        { "echo 'not json at all'\n", 10 },
        { "echo '{\"number\": 1}'\n", 10 },
        { "printf '\\377['\n", 10 },
        { "printf '['; exec sleep 30\n", 0.3 },
        { "head -c 1100000 /dev/zero | tr '\\0' ' '; echo '[]'\n", 10 },
    };
    for (const auto& c : cases) {
        install("main", c.body);
        EXPECT_FALSE(ask("main", c.timeout)) << c.body;
    }
    // Every case starts gh once, so each one fails on its output or exit rather than before
    // running.
    EXPECT_EQ(starts(), static_cast<int>(cases.size()));
    // The arguments are checked: a script expecting another branch refuses.
    install("other", "echo '[]'\n");
    // A script expecting another branch exits 65, so the request for main gets no answer.
    EXPECT_FALSE(ask("main"));
}

TEST_F(ScriptedGh, MissingClientIsNoAnswer)
{
    // The test is skipped when resolve finds a gh even with only the scratch bin folder given.
    if (SystemCommandRunner::resolve("gh", (m_scratch / "bin").string()))
        GTEST_SKIP() << "a gh is installed in a folder the widened path always reaches";
    EXPECT_FALSE(ask("main"));
}

} // namespace
} // namespace zephra
