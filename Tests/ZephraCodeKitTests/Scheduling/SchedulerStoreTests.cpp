#include "ZephraCodeKit/Tooling/SchedulerStore.h"

#include "ZephraModelKit/JSONValue.h"

#include "../Shell/ShellTestSupport.h"
#include "SchedulingTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

Scheduler::Task task(std::string id, const char* cron, std::string prompt, bool recurring, double created)
{
    return Scheduler::Task {
        .id = std::move(id),
        .cron = CronExpression(cron),
        .prompt = std::move(prompt),
        .recurring = recurring,
        .createdAt = Date::fromUnixSeconds(created),
        .nextFire = Date::fromUnixSeconds(created + 60.25),
        .expiresAt = Date::fromUnixSeconds(created + 604800),
    };
}

std::string storedTask(const char* id, const char* cron)
{
    return std::string(R"({"id": ")") + id + R"(", "cron": ")" + cron
        + R"(", "prompt": "p", "recurring": true, "createdAt": 1767225600, "nextFire": 1767225660, "expiresAt": 1767830400, "extra": [1]})";
}

// Makes every write past `bytes` in a file fail with EFBIG while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace

TEST(SchedulerStore, SavesAPrettySortedDocumentThatLoadsBackUnchanged)
{
    ScratchFolder folder;
    SchedulerStore store(folder / "data" / "scheduled" / "0123456789abcdef.json");
    std::vector<Scheduler::Task> tasks {
        task("cron_2", "*/15  * * * *", "a \"quoted\" \\ back\nslash\r\n\t\u00e9\U0001F600 end", true, 1767225600),
        task("cron_10", "0 9 * * 1-5", "b", false, 1767225600.5),
    };
    // The folders above the file are made as needed.
    store.save(12, tasks);

    auto loaded = store.load();
    EXPECT_EQ(loaded.counter, 12);
    EXPECT_EQ(loaded.tasks, tasks);

    std::string text = readText(store.file());
    auto document = JSONValue::parse(text);
    EXPECT_EQ(document["version"], JSONValue(1));
    auto first = (*document["tasks"]->asArray())[0];
    EXPECT_EQ(first["createdAt"], JSONValue(1767225600));
    EXPECT_EQ(first["cron"], JSONValue("*/15 * * * *"));
    // Sorted keys, one member a line.
    std::vector<std::size_t> positions;
    for (const char* key : { "\"counter\"", "\"tasks\"", "\"createdAt\"", "\"cron\"", "\"expiresAt\"", "\"id\"",
             "\"nextFire\"", "\"prompt\"", "\"recurring\"", "\"version\"" })
        positions.push_back(text.find(key));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
    EXPECT_NE(text.find("\n  \"counter\": 12,\n"), std::string::npos) << text;
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 18);

    struct stat info { };
    ASSERT_EQ(stat(store.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SchedulerStore, MissingFileGivesAnEmptyStartAndCreatesNothing)
{
    ScratchFolder folder;
    SchedulerStore store(folder / "scheduled" / "key.json");
    auto loaded = store.load();
    EXPECT_EQ(loaded.counter, 0);
    EXPECT_TRUE(loaded.tasks.empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "scheduled"));

    // A folder in the file's place cannot be read: also an empty start, left alone.
    std::filesystem::create_directories(store.file());
    EXPECT_TRUE(store.load().tasks.empty());
    EXPECT_TRUE(std::filesystem::is_directory(store.file()));
}

TEST(SchedulerStore, LaterVersionsLoadAndBadExpressionsAreDropped)
{
    ScratchFolder folder;
    auto file = folder / "key.json";
    writeText(file, R"({"version": 2, "counter": 5, "tasks": [)" + storedTask("cron_1", "0 0 30 2 *") + ","
            + storedTask("cron_2", "*/5 * * * *") + "," + storedTask("cron_3", "61 * * * *") + "]}");
    SchedulerStore store(file);
    auto loaded = store.load();
    EXPECT_EQ(loaded.counter, 5);
    ASSERT_EQ(loaded.tasks.size(), 1u);
    EXPECT_EQ(loaded.tasks[0].id, "cron_2");
    EXPECT_EQ(loaded.tasks[0].nextFire, utc("2026-01-01T00:01:00Z"));
    // Loading changes nothing on disk.
    EXPECT_NE(readText(file).find("0 0 30 2 *"), std::string::npos);

    Scheduler scheduler(Calendar::gregorianUTC(), 50, std::make_shared<const SchedulerStore>(file));
    scheduler.deleteTask("cron_2");
    auto saved = JSONValue::parse(readText(file));
    EXPECT_EQ(saved["version"], JSONValue(1));
    EXPECT_EQ(saved["counter"], JSONValue(5));
    EXPECT_TRUE(saved["tasks"]->asArray()->empty());
}

TEST(SchedulerStore, DamagedFilesAreQuarantinedAndTheProjectStartsAfresh)
{
    const std::string good = storedTask("cron_4", "0 9 * * *");
    const std::string cases[] = {
        "",
        "not json",
        "[]",
        R"({"version": 1, "counter": 4})",
        R"({"version": 1, "counter": 4.5, "tasks": []})",
        R"({"version": "1", "counter": 4, "tasks": []})",
        R"({"version": 1, "counter": 4, "tasks": {}})",
        R"({"version": 1, "counter": 4, "tasks": [7]})",
        R"({"version": 1, "counter": 4, "tasks": [{"id": "cron_4", "cron": "0 9 * * *", "prompt": "p", "recurring": true, "createdAt": 1, "nextFire": 2}]})",
        R"({"version": 1, "counter": 4, "tasks": [{"id": "cron_4", "cron": "0 9 * * *", "prompt": "p", "recurring": "yes", "createdAt": 1, "nextFire": 2, "expiresAt": 3}]})",
        R"({"version": 1, "counter": 4, "tasks": [{"id": 4, "cron": "0 9 * * *", "prompt": "p", "recurring": true, "createdAt": 1, "nextFire": 2, "expiresAt": 3}]})",
        R"({"version": 1, "counter": 4, "tasks": [{"id": "cron_4", "cron": "0 9 * * *", "prompt": "p", "recurring": true, "createdAt": "2026-01-01", "nextFire": 2, "expiresAt": 3}]})",
        R"({"version": 1, "counter": 4, "tasks": [)" + good + "]} trailing",
    };
    for (const auto& content : cases) {
        ScratchFolder folder;
        auto file = folder / "0123456789abcdef.json";
        auto aside = folder / "0123456789abcdef.json.corrupt";
        writeText(aside, "an older quarantine");
        writeText(file, content);
        ManualClock clock(utc("2026-03-02T10:00:30Z"));
        Scheduler scheduler(clock.clock(), Calendar::gregorianUTC(), 50, std::make_shared<const SchedulerStore>(file));
        EXPECT_TRUE(scheduler.list().empty()) << content;
        EXPECT_FALSE(std::filesystem::exists(file)) << content;
        EXPECT_EQ(readText(aside), content);
        // The counter went with the file.
        EXPECT_EQ(scheduler.create("* * * * *", "p", true).id, "cron_1") << content;
    }
}

TEST(SchedulerStore, AFailedWriteLeavesThePreviousFile)
{
    ScratchFolder folder;
    SchedulerStore store(folder / "key.json");
    store.save(1, { task("cron_1", "0 9 * * *", "p", true, 1767225600) });
    const std::string before = readText(store.file());

    std::vector<Scheduler::Task> many;
    for (int i = 0; i < 20; ++i)
        many.push_back(task("cron_" + std::to_string(i), "0 9 * * *", std::string(200, 'x'), true, 1767225600));
    {
        FileSizeLimit limit(before.size() + 10);
        EXPECT_THROW(store.save(20, many), std::system_error);
    }
    EXPECT_EQ(readText(store.file()), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}
