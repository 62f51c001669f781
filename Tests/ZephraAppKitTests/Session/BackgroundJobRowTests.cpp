// Background commands as rows: the texts of each state, and the list kept
// current from the engine's real job registry running real commands.
#include "SessionTestSupport.h"

#include "ZephraAppKit/Session/BackgroundJobListModel.h"
#include "ZephraAppKit/Session/BackgroundJobRow.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using Status = BackgroundJobs::Status;

// Builds a job info with the fixed id "bash_1" and the number 42, running and undescribed by
// default, so each test varies only the command, the description and the status.
BackgroundJobs::Info job(std::string command, std::optional<std::string> description = std::nullopt,
    Status status = Status::running())
{
    return { "bash_1", std::move(command), std::move(description), 42, status };
}

// Covers the title and command texts: a description becomes the title, and long or multi-line
// commands are cut or marked.
TEST(BackgroundJobRow, Texts)
{
    std::string long130(130, 'c');
    // With a description, the title is the description and the command gets a limit of its own:
    // 130 characters become 119 plus the ellipsis.
    auto described = BackgroundJobRow(job(long130, "Servidor"));
    EXPECT_EQ(described.title, "Servidor");
    EXPECT_EQ(described.command, std::string(119, 'c') + "…");
    // An empty command with an empty description gives an empty title.
    EXPECT_EQ(BackgroundJobRow(job("", "")).title, "");

    // The title limit is 60: 60 characters stay whole.
    EXPECT_EQ(BackgroundJobRow(job(std::string(60, 'a'))).title, std::string(60, 'a'));
    // At 61 characters, 59 are kept plus the ellipsis, so the title is still 60 long.
    EXPECT_EQ(BackgroundJobRow(job(std::string(61, 'a'))).title, std::string(59, 'a') + "…");
    // Only the first line is measured, so a 61-character first line is cut the same way and the
    // "x" line is dropped.
    EXPECT_EQ(BackgroundJobRow(job(std::string(61, 'a') + "\nx")).title, std::string(59, 'a') + "…");
    // Grapheme clusters: an accented letter and a flag count as one each.
    std::string accents;
    for (int i = 0; i < 60; ++i)
        accents += "e\u0301";
    EXPECT_EQ(BackgroundJobRow(job(accents + "🇧🇷")).title, accents.substr(0, 59 * 3) + "…");

    // Leading empty lines are skipped for the title, while the command text keeps every line and
    // shows each line feed as " ⏎ ".
    auto twoFeeds = BackgroundJobRow(job("\n\nnpm run dev\nnext"));
    EXPECT_EQ(twoFeeds.title, "npm run dev");
    EXPECT_EQ(twoFeeds.command, " ⏎  ⏎ npm run dev ⏎ next");
    EXPECT_EQ(BackgroundJobRow(job("a\r\nb")).title, "a\r\nb"); // CR LF splits no line
}

// Each status maps to a status text and two flags; only the running status can be stopped.
TEST(BackgroundJobRow, States)
{
    struct Case {
        Status status;
        std::string text;
        bool canStop;
        bool isFailure;
    };
    const std::vector<Case> cases {
        { Status::running(), "Rodando", true, false },
        { Status::killed(), "Parado", false, false },
        { Status::exited(0), "Terminou", false, false },
        { Status::exited(1), "Terminou com erro (código 1)", false, true },
        { Status::exited(-2), "Terminou com erro (código -2)", false, true },
    };
    for (const auto& c : cases) {
        auto row = BackgroundJobRow(job("x", std::nullopt, c.status));
        EXPECT_EQ(row.statusText, c.text);
        EXPECT_EQ(row.canStop, c.canStop) << c.text;
        EXPECT_EQ(row.isFailure, c.isFailure) << c.text;
    }
}

// A summary names only the running jobs when any are running; otherwise it counts every ended job,
// killed or exited alike, in the singular or the plural.
TEST(BackgroundJobRow, Summaries)
{
    // An empty list gives no summary at all rather than an empty string.
    EXPECT_FALSE(BackgroundJobRow::summary({}));
    EXPECT_EQ(BackgroundJobRow::summary({ job("a"), job("b", {}, Status::exited(0)), job("c", {}, Status::killed()) }),
        "1 rodando");
    EXPECT_EQ(BackgroundJobRow::summary({ job("a", {}, Status::exited(3)) }), "1 terminou");
    EXPECT_EQ(BackgroundJobRow::summary(
                  { job("a", {}, Status::exited(0)), job("b", {}, Status::killed()), job("c", {}, Status::exited(2)) }),
        "3 terminaram");
}

// Runs real shell commands through the registry and checks that the list model follows its
// snapshots.
TEST(BackgroundJobListModel, FollowsTheEnginesJobs)
{
    testing::ScratchFolder scratch;
    auto jobs = std::make_shared<BackgroundJobs>(scratch / "logs");
    std::map<std::string, std::string> environment { { "PATH", "/usr/bin:/bin" } };
    auto run = [&](const std::string& command, std::optional<std::string> description = std::nullopt) {
        // Each command runs as "bash -c" in the scratch folder with a fixed PATH; only the job id
        // is kept.
        return jobs->start(command, description, "/bin/bash", { "-c", command }, scratch.path(), environment).id;
    };
    auto ended = [&](const std::string& id) {
        // Polls the registry until the job is no longer running.
        return testing::waitUntil([&] { return jobs->info(id)->status.kind != Status::Kind::running; });
    };
    auto failing = run("exit 3");
    // The shell kills itself, so the registry sees an exit rather than its own kill, and the row
    // below shows code 137.
    auto signalled = run("kill -9 $$", "Morre");
    ASSERT_TRUE(ended(failing));
    ASSERT_TRUE(ended(signalled));
    // "exec tail -f /dev/null" never ends on its own, so exactly one job is still running when the
    // model first reads the list.
    auto server = run("exec tail -f /dev/null");

    BackgroundJobListModel model;
    model.setJobs(jobs->list());
    // Rows come in the order of the list, which here is the order the jobs were started.
    ASSERT_EQ(model.rows().size(), 3u);
    EXPECT_EQ(model.rows()[0].statusText, "Terminou com erro (código 3)");
    // The description passed at start becomes the title.
    EXPECT_EQ(model.rows()[1].title, "Morre");
    EXPECT_EQ(model.rows()[1].statusText, "Terminou com erro (código 137)");
    EXPECT_EQ(model.rows()[2].title, "exec tail -f /dev/null");
    EXPECT_TRUE(model.rows()[2].canStop);
    EXPECT_EQ(model.summary(), "1 rodando");

    // Counts row-change signals apart from inserts and removals, to prove that an update changes
    // rows in place.
    int changed = 0, structural = 0;
    auto* rows = model.rowList();
    QObject::connect(rows, &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& from, const QModelIndex&) { changed += 1 + from.row() * 10; });
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] { ++structural; });
    QObject::connect(rows, &QAbstractItemModel::rowsRemoved, [&] { ++structural; });
    EXPECT_EQ(jobs->kill(server), Status::killed());
    model.setJobs(jobs->list());
    EXPECT_EQ(model.rows()[2].statusText, "Parado");
    EXPECT_FALSE(model.rows()[2].canStop);
    EXPECT_EQ(changed, 21); // one change, of the third row
    // Same three jobs, so no row is inserted or removed.
    EXPECT_EQ(structural, 0);
    EXPECT_EQ(model.summary(), "3 terminaram");
    // The role UserRole + 3 carries the status text that QML reads.
    EXPECT_EQ(rows->data(rows->index(2), Qt::UserRole + 3).toString(), "Parado");
    // Stops the registry's jobs before the scratch folder is removed at the end of the test.
    jobs->shutdown();
}

} // namespace
} // namespace zephra
