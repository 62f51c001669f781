// The composer's suggestion list from a real engine's slash commands and
// file suggestions on a scratch project.
#include "SessionTestSupport.h"

#include "Peers/StandInServer.h"
#include "ZephraAppKit/Session/BuiltInCommand.h"
#include "ZephraAppKit/Session/ComposerSuggestions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zephra {
namespace {

using Insertion = ComposerSuggestion::Insertion;

// A scratch project with two skills, two readme files in different folders, and twelve text files,
// so an empty "@" query has enough matches to reach the file limit.
class ComposerSuggestionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto project = scratch / "project";
        // The argument hint is shown after the description, joined by " · ".
        testing::writeText(project / ".zephra/skills/review/SKILL.md",
            "---\ndescription: Reviews a change\nargument-hint: \"[path]\"\n---\nReview $ARGUMENTS\n");
        testing::writeText(project / ".zephra/skills/commit/SKILL.md", "---\ndescription: Commits\n---\nCommit\n");
        testing::writeText(project / "README.md", "x");
        testing::writeText(project / "src/ui/readme.md", "x");
        for (int i = 0; i < 12; ++i)
            testing::writeText(project / ("file" + std::to_string(i) + ".txt"), "x");
        engine = testing::startEngine(project, scratch / "home", server.baseURL());
        // The app's built-in commands come first, then the engine's; the model gets one merged
        // list.
        auto commands = BuiltInCommand::entries();
        auto engineCommands = engine->slashCommands();
        commands.insert(commands.end(), engineCommands.begin(), engineCommands.end());
        // Each file lookup is counted, so tests can prove when the engine was asked and when it
        // was not.
        model = std::make_unique<ComposerSuggestions>(
            [this](const std::string& query, std::size_t limit, std::stop_token) {
                ++engineQueries;
                return engine->suggestFiles(query, limit);
            });
        model->setCommands(commands);
    }

    void TearDown() override
    {
        // Destroys the model first, because its lookup calls into the engine that is shut down
        // next.
        model.reset();
        engine->shutdown();
    }

    std::vector<ComposerSuggestion> ask(const std::string& text)
    {
        std::optional<std::vector<ComposerSuggestion>> answer;
        // The answer arrives through the callback, possibly on a later turn; on timeout the test
        // fails and gets an empty list.
        model->suggestions(text, [&](std::vector<ComposerSuggestion> rows) { answer = std::move(rows); });
        EXPECT_TRUE(testing::waitUntil([&] { return answer.has_value(); }));
        return answer.value_or(std::vector<ComposerSuggestion> {});
    }

    testing::ScratchFolder scratch;
    testing::StandInServer server;
    std::shared_ptr<CodeEngine> engine;
    std::unique_ptr<ComposerSuggestions> model;
    std::atomic<int> engineQueries { 0 };
};

TEST_F(ComposerSuggestionsTest, CommandsFromTheEngineAndTheApp)
{
    // Command rows are sorted by name, whichever list they came from.
    EXPECT_EQ(ask("/"),
        (std::vector<ComposerSuggestion> {
            { "/commit", "Commits", Insertion::command("commit") },
            { "/new", "Começar uma sessão nova", Insertion::command("new") },
            { "/review", "Reviews a change · [path]", Insertion::command("review") },
        }));
    // Command matching ignores case: "/REV" finds "/review".
    EXPECT_EQ(ask("/REV"),
        (std::vector<ComposerSuggestion> { { "/review", "Reviews a change · [path]", Insertion::command("review") } }));
    // Command suggestions never use the file lookup.
    EXPECT_EQ(engineQueries, 0);
}

TEST_F(ComposerSuggestionsTest, FilesFromTheEngine)
{
    // A file row shows the name and its folder (empty at the project root); the insertion carries
    // the full relative path, and matching ignores case.
    EXPECT_EQ(ask("see @readme"),
        (std::vector<ComposerSuggestion> {
            { "README.md", "", Insertion::file("README.md") },
            { "readme.md", "src/ui", Insertion::file("src/ui/readme.md") },
        }));
    EXPECT_EQ(ask("@").size(), ComposerSuggestions::fileLimit);
    // One lookup for each of the two "@" texts.
    EXPECT_EQ(engineQueries, 2);
}

TEST_F(ComposerSuggestionsTest, NoTriggerAsksNothing)
{
    EXPECT_TRUE(ask("plain words").empty());
    // A trailing space ends the mention, so no query is made.
    EXPECT_TRUE(ask("see @readme ").empty());
    EXPECT_EQ(engineQueries, 0);
}

// A query that is slow to answer must not overwrite rows for text typed after it.
TEST(ComposerSuggestions, RowsFollowTheNewestText)
{
    // The first file query waits for the test; the text changes meanwhile.
    std::mutex mutex;
    std::condition_variable_any released;
    bool open = false;
    std::atomic<int> calls { 0 };
    ComposerSuggestions model([&](const std::string& query, std::size_t, std::stop_token token) {
        // Only the first call blocks; the stop token lets the wait end if the model cancels that
        // query.
        if (calls++ == 0) {
            std::unique_lock lock(mutex);
            released.wait(lock, token, [&] { return open; });
        }
        return std::vector<std::string> { query + ".txt" };
    });
    int updates = 0;
    QObject::connect(&model, &ComposerSuggestions::updated, [&] { ++updates; });

    model.update("see @old");
    // While the file query for "old" hangs, command text is answered at once.
    model.update("/ne");
    EXPECT_EQ(model.current(),
        (std::vector<ComposerSuggestion> { { "/new", "Começar uma sessão nova", Insertion::command("new") } }));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    model.update("see @newest");
    // Two updates are expected, one for "/ne" and one for "see @newest"; the late answer for "old"
    // is not counted.
    ASSERT_TRUE(testing::waitUntil([&] { return updates == 2; }));
    EXPECT_EQ(model.current(),
        (std::vector<ComposerSuggestion> { { "newest.txt", "", Insertion::file("newest.txt") } }));
    auto* rows = model.rowList();
    ASSERT_EQ(rows->rowCount(), 1);
    // UserRole holds the kind and value as a "kind:value" key, and UserRole + 3 holds the kind
    // alone.
    EXPECT_EQ(rows->data(rows->index(0), Qt::UserRole).toString(), "file:newest.txt");
    EXPECT_EQ(rows->data(rows->index(0), Qt::UserRole + 3).toString(), "file");
}

} // namespace
} // namespace zephra
