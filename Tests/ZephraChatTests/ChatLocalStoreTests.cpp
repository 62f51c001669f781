/*
 * Exercises the per-account folder store that keeps each chat as a JSON snapshot plus an
 * append-only log of newline-separated records, and lists chats as rows in index.json. The tests
 * cover the id rule for file names, the JSON round trip of snapshots and log records, and the
 * append-then-compact cycle. They also cover skipping torn or stale log lines, private file modes,
 * setting aside unreadable snapshots, and rebuilding an unreadable index. The last cases run
 * several writers on one folder, some killed partway through a save. The fixture gives every test
 * an empty scratch folder and collects reporter texts so tests can check what was reported.
 */
#include "ZephraChat/ChatLocalStore.h"

#include "ZephraModelKit/Support/FileContent.h"

#include "Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zephra;
namespace fs = std::filesystem;

namespace {

// The history string is fixed, so two entries built with the same id, date and text are equal,
// which lets a repeated save look unchanged to the store.
ChatEntry entry(const std::string& id, double at = 1, std::string text = "olá")
{
    ChatEntry made;
    made.id = id;
    made.createdAt = Date::fromSecondsSinceReferenceDate(at);
    made.text = std::move(text);
    made.history = std::string("[{\"role\":\"user\"}]");
    return made;
}

// Ids run e0, e1, … with createdAt i + 0.1, so entries(3) starts with the same two entries as
// entries(2) and saving it looks like one appended entry.
std::vector<ChatEntry> entries(std::size_t count)
{
    std::vector<ChatEntry> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(entry("e" + std::to_string(i), static_cast<double>(i) + 0.1));
    return out;
}

struct LocalStoreTest : ::testing::Test {
    zephra::testing::ScratchFolder scratch;
    // The folder does not exist yet; the store's first save has to create it, and PrivateModes
    // checks the mode it gets.
    fs::path folder = scratch / "support/chats-acct";
    std::vector<std::string> reports;
    // Each reported text is kept in order, so tests can require no reports at all or check the
    // prefix of the first one.
    ChatLocalStore::Reporter reporter = [this](const std::string& text) { reports.push_back(text); };

    // A missing log reads as an empty string, so this is safe to call after a compaction has
    // deleted the log.
    std::string log(const std::string& id) { return readFileIfPresent(folder / (id + ".log")).value_or(""); }
    std::string generation(const std::string& id)
    {
        // The parse result and the field are dereferenced without checks, so this must only be
        // called once a snapshot with a generation has been written.
        return *JSONValue::parse(readFile(folder / (id + ".json")))["generation"]->stringValue();
    }
    mode_t mode(const fs::path& path)
    {
        struct stat status {};
        ::stat(path.c_str(), &status);
        // Only the permission bits are kept; the stat result is not checked, so a missing path
        // yields 0 from the zeroed struct.
        return status.st_mode & 0777;
    }
};

} // namespace

TEST(ChatLocalStoreNames, FileNameRule)
{
    // Boundaries: empty and 101 characters are rejected while 100 is accepted; underscore, dot,
    // slash, space and a non-ASCII letter are rejected; ASCII letters of either case, digits and
    // hyphens pass.
    const std::pair<std::string, bool> cases[] = { { "", false }, { std::string(101, 'a'), false },
        { std::string(100, 'a'), true }, { "a_b", false }, { "a.b", false }, { "a/b", false }, { "a b", false },
        { "é", false }, { "abc-123-XYZ", true }, { "0f8fad5b-d9cb-469f-a165-70867728950e", true },
        { "0F8FAD5B-D9CB-469F-A165-70867728950E", true } };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ChatLocalStore::isFileName(text), expected) << text;
}

TEST(ChatLocalStoreRecords, KeysDatesAndLogSplitting)
{
    // The fractional seconds check that dates come back from the serialized form exactly equal,
    // not merely close.
    ChatLocalStore::Stored stored { "c", "t", Date::fromSecondsSinceReferenceDate(788918400.123456789), { entry("e") }, {}, std::nullopt };
    // An unset generation leaves the key out entirely; once set, the object has six keys.
    EXPECT_FALSE(stored.json().find("generation"));
    stored.generation = "G";
    EXPECT_EQ(stored.json().asObject()->size(), 6u);
    const auto back = ChatLocalStore::Stored::fromJSON(JSONValue::parse(stored.json().serialized()));
    EXPECT_EQ(back.updatedAt, stored.updatedAt);
    EXPECT_EQ(back.entries[0].createdAt, stored.entries[0].createdAt);
    EXPECT_EQ(back.entries[0].history, stored.entries[0].history);

    ChatLocalStore::LogRecord record { "G", "t", Date::fromSecondsSinceReferenceDate(2.5), {}, { "p" } };
    // An empty list of added entries is still written as an empty array rather than omitted.
    EXPECT_TRUE(record.json().find("added")->asArray()->empty());
    const std::string a = record.json().serialized();
    record.title = "B";
    const std::string b = record.json().serialized();
    // A leading newline and a blank line between records are skipped, so two records come back,
    // the second carrying the changed title.
    auto split = ChatLocalStore::splitLog("\n" + a + "\n\n" + b);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[1]->title, "B");
    // A half-written last line still yields a slot, as an empty optional, so a reader can tell a
    // torn tail from a missing record.
    split = ChatLocalStore::splitLog("\n" + a + "\n" + b.substr(0, b.size() / 2));
    ASSERT_EQ(split.size(), 2u);
    EXPECT_TRUE(split[0]);
    EXPECT_FALSE(split[1]);

    // Unknown keys such as "x" are tolerated, but a row without "pending" throws JSONError.
    EXPECT_NO_THROW(ChatLocalStore::Row::fromJSON(JSONValue::parse(R"({"id":"a","title":"","updatedAt":1,"pending":0,"x":1})")));
    EXPECT_THROW(ChatLocalStore::Row::fromJSON(JSONValue::parse(R"({"id":"a","title":"","updatedAt":1})")), JSONError);
}

TEST_F(LocalStoreTest, SavesAppendThenCompactAfterSixtyFourRecords)
{
    ChatLocalStore store(folder, reporter);
    auto all = entries(70);
    // The first save writes only a snapshot, no log, and the row's pending count is the size of
    // the pending list, here 1.
    store.save("c1", "Plano", Date::fromSecondsSinceReferenceDate(10), { all[0] }, { "e0" });
    EXPECT_FALSE(fs::exists(folder / "c1.log"));
    ASSERT_EQ(store.rows().size(), 1u);
    EXPECT_EQ(store.rows()[0].pending, 1);
    const std::string first = generation("c1");
    // Saves 2 through 65 each add one entry, giving 64 appended records; the log starts with a
    // newline and the snapshot's generation stays the same.
    for (std::size_t n = 2; n <= 65; ++n)
        store.save("c1", "Plano", Date::fromSecondsSinceReferenceDate(10 + n), { all.begin(), all.begin() + n }, {});
    EXPECT_EQ(log("c1").front(), '\n');
    EXPECT_EQ(ChatLocalStore::splitLog(log("c1")).size(), 64u);
    EXPECT_EQ(generation("c1"), first);
    // This 65th change exceeds the 64 records the log holds, so the store rewrites the snapshot,
    // deletes the log and gives the snapshot a new generation.
    store.save("c1", "Plano", Date::fromSecondsSinceReferenceDate(100), { all.begin(), all.begin() + 66 }, {});
    EXPECT_FALSE(fs::exists(folder / "c1.log"));
    EXPECT_NE(generation("c1"), first);

    // A fresh store reads all 66 entries back from the compacted snapshot without reporting
    // anything.
    ChatLocalStore reopened(folder, reporter);
    auto loaded = reopened.conversation("c1");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entries.size(), 66u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(LocalStoreTest, AnUnchangedSaveWritesNothing)
{
    ChatLocalStore store(folder, reporter);
    store.save("c1", "t", Date::fromSecondsSinceReferenceDate(1), entries(2), {});
    const auto before = fs::last_write_time(folder / "index.json");
    const auto snapshot = readFile(folder / "c1.json");
    // Identical title, date, entries and pending: neither the index's modification time nor the
    // snapshot's bytes may change, and no log appears.
    store.save("c1", "t", Date::fromSecondsSinceReferenceDate(1), entries(2), {});
    EXPECT_EQ(fs::last_write_time(folder / "index.json"), before);
    EXPECT_EQ(readFile(folder / "c1.json"), snapshot);
    EXPECT_FALSE(fs::exists(folder / "c1.log"));
}

TEST_F(LocalStoreTest, BadAndStaleLinesAreSkippedAndTheNextSaveCompacts)
{
    {
        ChatLocalStore store(folder, reporter);
        store.save("c1", "t", Date::fromSecondsSinceReferenceDate(1), entries(1), {});
        store.save("c1", "t", Date::fromSecondsSinceReferenceDate(2), entries(2), {});
    }
    // The "OTHER" generation matches no snapshot, so the store must ignore this record even though
    // it is well formed.
    ChatLocalStore::LogRecord stale { "OTHER", "x", Date::fromSecondsSinceReferenceDate(9), { entry("zz") }, {} };
    {
        // The good record from the second save is followed by the stale record and a line cut off
        // mid-object.
        std::string text = log("c1") + "\n" + stale.json().serialized() + "\n{\"generation\":";
        zephra::testing::writeText(folder / "c1.log", text);
    }
    ChatLocalStore store(folder, reporter);
    auto loaded = store.conversation("c1");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->entries.size(), 2u); // the good record applied, the stale one not
    const std::string before = generation("c1");
    // Finding skipped lines makes the next save compact: a new generation and no log left behind.
    store.save("c1", "t", Date::fromSecondsSinceReferenceDate(3), entries(3), {});
    EXPECT_NE(generation("c1"), before);
    EXPECT_FALSE(fs::exists(folder / "c1.log"));
}

TEST_F(LocalStoreTest, PrivateModes)
{
    ChatLocalStore store(folder, reporter);
    store.save("c1", "t", Date::fromSecondsSinceReferenceDate(1), entries(1), {});
    // The second save creates the log, so all three files exist when their modes are checked.
    store.save("c1", "t", Date::fromSecondsSinceReferenceDate(2), entries(2), {});
    EXPECT_EQ(mode(folder), 0700u);
    for (const char* name : { "index.json", "c1.json", "c1.log" })
        EXPECT_EQ(mode(folder / name), 0600u) << name;
}

TEST_F(LocalStoreTest, ACorruptSnapshotIsSetAsideAndTheRestLoads)
{
    {
        ChatLocalStore store(folder, reporter);
        store.save("c1", "um", Date::fromSecondsSinceReferenceDate(1), entries(1), {});
        store.save("c2", "dois", Date::fromSecondsSinceReferenceDate(2), entries(1), {});
    }
    // Truncated JSON in c1's snapshot: loading renames it to c1.json.corrupt, reports it once, and
    // still loads c2.
    zephra::testing::writeText(folder / "c1.json", "{\"id\":");
    ChatLocalStore store(folder, reporter);
    EXPECT_FALSE(store.conversation("c1"));
    EXPECT_TRUE(fs::exists(folder / "c1.json.corrupt"));
    EXPECT_TRUE(store.conversation("c2"));
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(reports[0].starts_with("conversa local ilegível (c1): "));
    // The bad bytes survive the next save.
    store.save("c1", "um", Date::fromSecondsSinceReferenceDate(3), entries(1), {});
    // The fresh c1.json written by the save leaves the set-aside bytes as they were.
    EXPECT_EQ(zephra::testing::readText(folder / "c1.json.corrupt"), "{\"id\":");
}

TEST_F(LocalStoreTest, AnUnreadableIndexIsRebuiltAndASnapshotMissingFromTheIndexIsListed)
{
    {
        ChatLocalStore store(folder, reporter);
        store.save("old", "velho", Date::fromSecondsSinceReferenceDate(1), entries(1), { "e0" });
        store.save("new", "novo", Date::fromSecondsSinceReferenceDate(5), entries(1), {});
    }
    // With the index unparsable, rows are rebuilt from the snapshots: newest first by date (5
    // before 1), and "old" keeps its pending count of 1.
    zephra::testing::writeText(folder / "index.json", "[{]");
    {
        ChatLocalStore store(folder, reporter);
        ASSERT_EQ(store.rows().size(), 2u);
        EXPECT_EQ(store.rows()[0].id, "new");
        EXPECT_EQ(store.rows()[1].pending, 1);
        EXPECT_TRUE(reports.at(0).starts_with("índice das conversas locais ilegível: "));
    }
    // A crash after the snapshot and before the index: the chat is listed all the same.
    const std::string index = zephra::testing::readText(folder / "index.json");
    ChatLocalStore writer(folder, reporter);
    writer.save("third", "terceiro", Date::fromSecondsSinceReferenceDate(9), entries(1), { "e0" });
    zephra::testing::writeText(folder / "index.json", index);
    ::chmod((folder / "index.json").c_str(), 0600);
    // The index must look older than the chat file.
    fs::last_write_time(folder / "index.json", fs::last_write_time(folder / "third.json") - std::chrono::seconds(5));
    ChatLocalStore reopened(folder, reporter);
    ASSERT_EQ(reopened.rows().size(), 3u);
    EXPECT_EQ(reopened.rows()[0].id, "third");
    EXPECT_EQ(reopened.pending("third"), 1);
}

TEST_F(LocalStoreTest, NoteRenameRemoveAndDeleteMarks)
{
    ChatLocalStore store(folder, reporter);
    store.save("c1", "t", Date::fromSecondsSinceReferenceDate(5), entries(1), { "a", "b" });
    // Noting a synced summary takes its title and date but keeps the local pending count of 2.
    store.note({ "c1", "Sincronizado", Date::fromSecondsSinceReferenceDate(1), {} });
    EXPECT_EQ(store.rows()[0], (ChatLocalStore::Row { "c1", "Sincronizado", Date::fromSecondsSinceReferenceDate(1), 2 }));
    // A chat known only from the synced list gets a row; renaming it changes the row and still
    // creates no snapshot file.
    store.note({ "only-synced", "S", Date::fromSecondsSinceReferenceDate(3), {} });
    store.rename("only-synced", "Novo");
    EXPECT_EQ(store.rows()[0].title, "Novo");
    EXPECT_FALSE(fs::exists(folder / "only-synced.json"));
    store.rename("c1", "Renomeado");
    EXPECT_EQ(store.conversation("c1")->title, "Renomeado");
    // "bad.id" fails the file-name rule, and removing it leaves both rows in place.
    store.remove("bad.id");
    EXPECT_EQ(store.rows().size(), 2u);

    store.remove("c1");
    store.markDeleted("c1", true);
    EXPECT_FALSE(fs::exists(folder / "c1.json"));
    // An older view of the chat cannot bring it back.
    store.save("c1", "t", Date::fromSecondsSinceReferenceDate(6), entries(2), {});
    store.note({ "c1", "t", Date::fromSecondsSinceReferenceDate(6), {} });
    EXPECT_FALSE(fs::exists(folder / "c1.json"));
    // The delete mark survives a restart, listed as an owed lane delete, and only the
    // "only-synced" row remains.
    ChatLocalStore reopened(folder, reporter);
    EXPECT_TRUE(reopened.isDeleted("c1"));
    EXPECT_EQ(reopened.owedLaneDeletes(), std::vector<std::string> { "c1" });
    EXPECT_EQ(reopened.rows().size(), 1u);
}

TEST_F(LocalStoreTest, TwoStoresOnOneFolderKeepEachOthersRows)
{
    ChatLocalStore first(folder, reporter);
    ChatLocalStore second(folder, reporter);
    // Each store merges with the index on disk when it saves, so neither drops the other's row.
    first.save("a", "A", Date::fromSecondsSinceReferenceDate(1), entries(1), {});
    second.save("b", "B", Date::fromSecondsSinceReferenceDate(2), entries(1), {});
    first.save("a", "A", Date::fromSecondsSinceReferenceDate(3), entries(2), {});
    // The second changes a chat the first is tracking: the first notices and rewrites it whole.
    second.save("a", "A2", Date::fromSecondsSinceReferenceDate(4), entries(3), {});
    // The first store must see that its tracked snapshot of "a" was replaced and write its four
    // entries whole rather than append a record onto the second store's snapshot.
    first.save("a", "A", Date::fromSecondsSinceReferenceDate(5), entries(4), {});
    EXPECT_EQ(JSONValue::parse(readFile(folder / "index.json")).asArray()->size(), 2u);
    ChatLocalStore reader(folder, reporter);
    ASSERT_EQ(reader.rows().size(), 2u);
    EXPECT_EQ(reader.conversation("a")->entries.size(), 4u);
    EXPECT_TRUE(reader.conversation("b"));
}

// Two app instances writing the same store at once: every chat of either is listed.
TEST_F(LocalStoreTest, TwoProcessesWritingAtOnceLoseNoRow)
{
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        // Each child process runs its own store on the shared folder with distinct ids, so 50 rows
        // are expected only if no index write overwrites another's rows.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child ends with _exit so it leaves without running the test framework's teardown
            // or destructors copied from the parent.
            ChatLocalStore store(folder, [](const std::string&) {});
            for (int chat = 0; chat < 25; ++chat) {
                const std::string id = "w" + std::to_string(writer) + "-" + std::to_string(chat);
                store.save(id, "t", Date::fromSecondsSinceReferenceDate(chat), { entry(id) }, {});
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The index itself, not a store that would put it right at load.
    EXPECT_EQ(JSONValue::parse(readFile(folder / "index.json")).asArray()->size(), 50u);
}

// A writer killed at any point keeps every message it had saved, and every
// chat it wrote is listed after a restart.
TEST_F(LocalStoreTest, KilledWritersLoseNoSavedMessage)
{
    constexpr int iterations = 200;
    // Every fifth round wipes the folder, so one folder holds at most five killed writers'
    // leftovers.
    for (int seed = 0; seed < iterations; ++seed) {
        // A store of a few restarts at a time keeps each round small.
        if (seed % 5 == 0)
            fs::remove_all(folder);
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            ChatLocalStore store(folder, [](const std::string&) {});
            std::mt19937 random(static_cast<unsigned>(seed));
            for (int step = 0;; ++step) {
                const std::string id = "chat-" + std::to_string(random() % 40);
                auto loaded = store.conversation(id);
                std::vector<ChatEntry> all = loaded ? loaded->entries : std::vector<ChatEntry> {};
                all.push_back(entry(id + "-" + std::to_string(seed) + "-" + std::to_string(step), step, std::string(random() % 3000, 'x')));
                std::vector<std::string> pending;
                if (random() % 2)
                    pending.push_back(all.back().id);
                // The line "chat entry" is sent only after save returns, so every line the parent
                // reads stands for a completed save.
                store.save(id, "t", Date::fromSecondsSinceReferenceDate(seed * 1000.0 + step), all, pending);
                const std::string line = id + " " + all.back().id + "\n";
                if (::write(progress[1], line.data(), line.size()) < 0)
                    ::_exit(1);
            }
        }
        ::close(progress[1]);
        std::mt19937 random(static_cast<unsigned>(seed) * 7919u);
        // 0 to 11 completed saves are awaited before the kill; with 0 the child may die before
        // making the folder.
        const int acknowledged = static_cast<int>(random() % 12);
        std::vector<std::pair<std::string, std::string>> saved;
        std::string buffer;
        char chunk[256];
        while (static_cast<int>(saved.size()) < acknowledged) {
            ssize_t n = ::read(progress[0], chunk, sizeof chunk);
            // End of file or an error here means the child died before reaching the awaited count.
            ASSERT_GT(n, 0);
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                // Splits at the first space, e.g. "chat-7 chat-7-3-2" gives the chat "chat-7" and
                // the entry "chat-7-3-2".
                saved.emplace_back(line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1));
            }
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(progress[0]);

        // A new store is opened after the kill to recover from whatever the interrupted save left,
        // and every acknowledged entry must then be found and its chat listed.
        ChatLocalStore store(folder, [](const std::string&) {});
        for (const auto& pair : saved) {
            const std::string& id = pair.first;
            const std::string& entryID = pair.second;
            auto loaded = store.conversation(id);
            ASSERT_TRUE(loaded) << "seed " << seed << " chat " << id;
            EXPECT_TRUE(std::any_of(loaded->entries.begin(), loaded->entries.end(),
                [&](const ChatEntry& e) { return e.id == entryID; }))
                << "seed " << seed << " lost " << entryID;
            EXPECT_TRUE(std::any_of(store.rows().begin(), store.rows().end(),
                [&](const ChatLocalStore::Row& row) { return row.id == id; }))
                << "seed " << seed << " chat not listed " << id;
        }
        // No chat on disk that no list shows.
        std::error_code missing; // a writer killed before its first save made no folder
        for (const auto& file : fs::directory_iterator(folder, missing)) {
            const std::string name = file.path().filename().string();
            // Only chat snapshots are checked; logs, the index and ".corrupt" files are skipped.
            if (!name.ends_with(".json") || name == "index.json")
                continue;
            const std::string id = name.substr(0, name.size() - 5);
            auto row = std::find_if(store.rows().begin(), store.rows().end(),
                [&](const ChatLocalStore::Row& r) { return r.id == id; });
            // Every snapshot on disk needs a row, and that row's pending count must equal the
            // snapshot's own.
            ASSERT_NE(row, store.rows().end()) << "seed " << seed << " invisible chat " << id;
            // The list's count of unsent entries is the chat's own, or a refresh could drop it.
            EXPECT_EQ(row->pending, static_cast<std::int64_t>(store.conversation(id)->pending.size()))
                << "seed " << seed << " stale row " << id;
        }
        // The loop stops at the first seed that fails, so one fault does not repeat across the
        // remaining rounds.
        if (::testing::Test::HasFailure())
            return;
    }
}
