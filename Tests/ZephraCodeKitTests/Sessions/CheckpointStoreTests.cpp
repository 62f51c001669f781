#include "ZephraCodeKit/Sessions/CheckpointStore.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/SHA256.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sys/stat.h>

using namespace zephra;
namespace fs = std::filesystem;

namespace {

class CheckpointStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/checkpoint-test-XXXXXX";
        root = fs::path(mkdtemp(pattern));
        project = root / "project";
        fs::create_directories(project);
        store = CheckpointStore::open(root / "checkpoints");
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path file(const std::string& name) const { return project / name; }
    static void write(const fs::path& path, const std::string& bytes)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string read(const fs::path& path) { return readFile(path); }
    static mode_t modeOf(const fs::path& path)
    {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    // What a file-writing tool does around each change.
    void change(const fs::path& path, const std::string& bytes)
    {
        store->track(path);
        write(path, bytes);
        store->recordChange(path);
    }

    fs::path root;
    fs::path project;
    std::shared_ptr<CheckpointStore> store;
};

}

TEST_F(CheckpointStoreTest, ImplicitCheckpointKeepsTheOldestPreImageAndTheLastDigest)
{
    write(file("a.txt"), "v0");
    change(file("a.txt"), "v1");
    change(file("a.txt"), "v2");
    change(file("a.txt"), "v3");

    auto records = store->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, 1);
    EXPECT_EQ(records[0].label, "(implicit)");
    EXPECT_FALSE(records[0].messageCount);
    ASSERT_EQ(records[0].snapshots.size(), 1u);
    auto& snapshot = records[0].snapshots[0];
    EXPECT_EQ(snapshot.path, file("a.txt").string());
    ASSERT_TRUE(snapshot.blob);
    EXPECT_EQ(snapshot.blob->size(), 36u);
    EXPECT_EQ(read(root / "checkpoints" / "blobs" / *snapshot.blob), "v0");
    EXPECT_EQ(snapshot.after, SHA256::hexHash("v3"));
}

TEST_F(CheckpointStoreTest, RewindRestoresChangedCreatedAndDeletedFilesByteForByteWithModes)
{
    const std::string binary("\x00\xff\r\n\xe2\x80\xa8 tail", 11);
    write(file("script.sh"), "#!/bin/sh\necho old\n");
    fs::permissions(file("script.sh"), fs::perms(0755));
    write(file("data.bin"), binary);
    fs::permissions(file("data.bin"), fs::perms(0600));
    write(file("gone.txt"), "keep me");

    auto first = store->begin("turn 1", 2);
    change(file("script.sh"), "#!/bin/sh\necho new\n");
    fs::permissions(file("script.sh"), fs::perms(0644));
    change(file("data.bin"), "replaced");
    change(file("sub/dir/new.txt"), "created");
    store->track(file("gone.txt"));
    fs::remove(file("gone.txt"));
    store->recordChange(file("gone.txt"));

    auto report = store->rewind(first);
    EXPECT_EQ(report.restored, (std::vector<std::string> { file("script.sh"), file("data.bin"), file("gone.txt") }));
    EXPECT_EQ(report.deleted, (std::vector<std::string> { file("sub/dir/new.txt") }));
    EXPECT_EQ(read(file("script.sh")), "#!/bin/sh\necho old\n");
    EXPECT_EQ(modeOf(file("script.sh")), 0755u);
    EXPECT_EQ(read(file("data.bin")), binary);
    EXPECT_EQ(modeOf(file("data.bin")), 0600u);
    EXPECT_EQ(read(file("gone.txt")), "keep me");
    EXPECT_FALSE(fs::exists(file("sub/dir/new.txt")));
    EXPECT_TRUE(store->list().empty());
    EXPECT_TRUE(fs::is_empty(root / "checkpoints" / "blobs")) << "the dropped checkpoints' blobs go too";
    EXPECT_EQ(store->begin("again", std::nullopt), 1) << "ids restart after the remaining records";
}

TEST_F(CheckpointStoreTest, RewindPicksThePreImageOfTheTargetCheckpoint)
{
    write(file("f"), "start");
    auto c1 = store->begin("1", std::nullopt);
    (void)c1;
    auto c2 = store->begin("2", std::nullopt);
    change(file("f"), "after 2");
    auto c3 = store->begin("3", std::nullopt);
    auto c4 = store->begin("4", std::nullopt);
    change(file("f"), "after 4");
    (void)c4;

    auto toThree = store->rewind(c3);
    EXPECT_EQ(toThree.restored, (std::vector<std::string> { file("f") }));
    EXPECT_EQ(read(file("f")), "after 2");
    store->rewind(c2);
    EXPECT_EQ(read(file("f")), "start");
    EXPECT_EQ(store->list().size(), 1u);
}

TEST_F(CheckpointStoreTest, CreatedFileAlreadyRemovedIsReportedNowhere)
{
    auto id = store->begin("t", std::nullopt);
    change(file("tmp.txt"), "x");
    fs::remove(file("tmp.txt"));
    EXPECT_EQ(store->preview(id), RewindPreview {});
    EXPECT_EQ(store->rewind(id), RewindReport {});
}

TEST_F(CheckpointStoreTest, PreviewFlagsFilesChangedBehindTheSessionsBack)
{
    write(file("edited"), "0");
    write(file("untouched"), "0");
    write(file("tracked-only"), "0");
    auto id = store->begin("t", std::nullopt);
    change(file("edited"), "1");
    change(file("untouched"), "1");
    store->track(file("tracked-only")); // no recordChange: no expected digest
    write(file("tracked-only"), "changed");
    write(file("edited"), "user's own edit");

    auto preview = store->preview(id);
    EXPECT_EQ(preview.restored,
        (std::vector<std::string> { file("edited"), file("untouched"), file("tracked-only") }));
    EXPECT_EQ(preview.modifiedSince, (std::vector<std::string> { file("edited") }));
    EXPECT_EQ(read(file("edited")), "user's own edit") << "a preview changes nothing";
}

TEST_F(CheckpointStoreTest, UnknownIdsAndMissingPreImages)
{
    EXPECT_THROW(store->preview(9), CheckpointStore::CheckpointError);
    EXPECT_THROW(store->rewind(9), CheckpointStore::CheckpointError);

    write(file("a"), "a0");
    write(file("b"), "b0");
    auto id = store->begin("t", std::nullopt);
    change(file("a"), "a1");
    change(file("b"), "b1");
    auto blob = *store->records().back().snapshots[1].blob;
    fs::remove(root / "checkpoints" / "blobs" / blob);

    EXPECT_EQ(store->preview(id).restored, (std::vector<std::string> { file("a"), file("b") }));
    try {
        store->rewind(id);
        FAIL() << "expected missingPreImage";
    } catch (const CheckpointStore::CheckpointError& error) {
        EXPECT_EQ(error.kind(), CheckpointStore::CheckpointError::Kind::missingPreImage);
        EXPECT_EQ(error.path(), file("b").string());
    }
    EXPECT_EQ(read(file("a")), "a1") << "nothing is touched before every pre-image is known to exist";
    EXPECT_EQ(store->list().size(), 1u);
}

TEST_F(CheckpointStoreTest, EmptyLastCheckpointIsJustDropped)
{
    store->begin("1", 1);
    change(file("x"), "1");
    auto last = store->begin("2", 3);
    EXPECT_EQ(store->rewind(last), RewindReport {});
    EXPECT_EQ(read(file("x")), "1");
    ASSERT_EQ(store->list().size(), 1u);
}

TEST_F(CheckpointStoreTest, ManifestIsSortedPrettyAndReadsBack)
{
    write(file("a"), "0");
    store->begin("first turn", 4);
    change(file("a"), "1");
    auto text = read(root / "checkpoints" / "manifest.json");
    EXPECT_NE(text.find('\n'), std::string::npos);
    // A space on each side of every colon, none written without.
    EXPECT_EQ(text.substr(0, 21), "{\n  \"checkpoints\" : [");
    EXPECT_NE(text.find("\"messageCount\" : 4"), std::string::npos);
    EXPECT_EQ(text.find("\": "), std::string::npos);
    EXPECT_EQ(text.find("\":"), std::string::npos);
    EXPECT_LT(text.find("\"created\""), text.find("\"id\""));
    EXPECT_LT(text.find("\"label\""), text.find("\"messageCount\""));
    EXPECT_LT(text.find("\"after\""), text.find("\"blob\""));
    EXPECT_LT(text.find("\"mode\""), text.find("\"path\""));
    auto created = *JSONValue::parse(text)["checkpoints"]->asArray()->front()["created"]->stringValue();
    EXPECT_EQ(created.size(), 20u);
    EXPECT_EQ(created.back(), 'Z');
    EXPECT_EQ(modeOf(root / "checkpoints" / "manifest.json"), 0600u);

    auto reopened = CheckpointStore::open(root / "checkpoints");
    auto before = store->records();
    auto after = reopened->records();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].snapshots, before[0].snapshots);
    EXPECT_EQ(after[0].messageCount, 4);
    EXPECT_EQ(after[0].created.secondsSinceReferenceDate(), std::floor(before[0].created.secondsSinceReferenceDate()));

    reopened->forgetMessageCounts();
    EXPECT_FALSE(CheckpointStore::open(root / "checkpoints")->list()[0].messageCount);
}

TEST_F(CheckpointStoreTest, DamagedManifestsAreSetAside)
{
    const std::string manifests[] = {
        "{not json",
        R"({"checkpoints":[{"id":1,"label":"x","created":"2025-03-01T14:05:09.250Z","snapshots":[]}]})",
        R"({"checkpoints":[{"id":1,"created":"2025-03-01T14:05:09Z","snapshots":[]}]})",
    };
    for (auto& manifest : manifests) {
        auto folder = root / "damaged";
        fs::remove_all(folder);
        fs::create_directories(folder);
        write(folder / "manifest.json", manifest);
        auto opened = CheckpointStore::open(folder);
        EXPECT_TRUE(opened->list().empty()) << manifest;
        EXPECT_FALSE(fs::exists(folder / "manifest.json"));
        int setAside = 0;
        for (auto& entry : fs::directory_iterator(folder)) {
            auto name = entry.path().filename().string();
            if (name.starts_with("manifest.damaged-") && name.ends_with(".json") && name.size() == 17 + 36 + 5)
                ++setAside;
        }
        EXPECT_EQ(setAside, 1) << manifest;
    }
    write(root / "ok" / "manifest.json",
        R"({"checkpoints":[{"id":3,"label":"x","created":"2025-03-01T14:05:09Z","snapshots":[{"path":"/p","extra":1}],"unknown":true}]})");
    auto ok = CheckpointStore::open(root / "ok");
    ASSERT_EQ(ok->list().size(), 1u);
    EXPECT_EQ(ok->list()[0].id, 3);
    EXPECT_EQ(ok->list()[0].files, (std::vector<std::string> { "/p" }));
}

TEST_F(CheckpointStoreTest, AFileThatCannotBeReadIsNotRecordedAsAbsent)
{
    fs::create_directories(file("folder-not-file"));
    EXPECT_THROW(store->track(file("folder-not-file")), std::exception);
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_TRUE(store->records()[0].snapshots.empty()) << "a later rewind must never delete it";
}

TEST_F(CheckpointStoreTest, RestoringReplacesALinkInsteadOfWritingThroughIt)
{
    auto outside = root / "outside.txt";
    write(outside, "outside");
    write(file("config"), "original");
    auto id = store->begin("t", std::nullopt);
    change(file("config"), "changed");
    change(file("created"), "new");
    fs::remove(file("config"));
    fs::create_symlink(outside, file("config"));
    fs::remove(file("created"));
    fs::create_symlink(outside, file("created"));

    auto report = store->rewind(id);
    EXPECT_EQ(report.deleted, (std::vector<std::string> { file("created") }));
    EXPECT_EQ(read(outside), "outside");
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::is_symlink(file("config")));
    EXPECT_EQ(read(file("config")), "original");
    EXPECT_FALSE(fs::exists(fs::symlink_status(file("created"))));
}

TEST_F(CheckpointStoreTest, PathsAreStandardised)
{
    EXPECT_EQ(CheckpointStore::standardised("/a/./b/../c/"), "/a/c");
    EXPECT_EQ(CheckpointStore::standardised("/"), "/");
    write(file("n"), "0");
    store->track(project / "." / "sub" / ".." / "n");
    store->track(file("n"));
    EXPECT_EQ(store->records()[0].snapshots.size(), 1u);
}

TEST_F(CheckpointStoreTest, NamesThatAreNotUTF8SurviveReopening)
{
    auto name = file(std::string("caf\xE9.txt"));
    write(name, "before");
    auto id = store->begin("t", std::nullopt);
    change(name, "after");

    auto reopened = CheckpointStore::open(root / "checkpoints");
    ASSERT_EQ(reopened->list()[0].files, (std::vector<std::string> { name.string() }));
    auto report = reopened->rewind(id);
    EXPECT_EQ(report.restored, (std::vector<std::string> { name.string() }));
    EXPECT_EQ(read(name), "before");
    EXPECT_FALSE(fs::exists(file("caf\xEF\xBF\xBD.txt")));
}
