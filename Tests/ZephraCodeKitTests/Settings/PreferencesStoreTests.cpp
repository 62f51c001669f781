#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zephra {
namespace {

using testing::readText;
using testing::ScratchFolder;
using testing::writeText;

TEST(PreferencesStore, TypedReadsGiveNothingForAnotherType)
{
    auto store = PreferencesStore::inMemory(JSONValue::parse(R"({"s": "text", "b": true, "n": 2.5, "i": 3,
        "a": ["x", "y"], "mixed": ["x", 1], "o": {"k": 1}, "null": null})").objectValue().value());
    EXPECT_EQ(store->string("s"), "text");
    EXPECT_EQ(store->boolean("b"), true);
    EXPECT_EQ(store->number("n"), 2.5);
    EXPECT_EQ(store->integer("i"), 3);
    EXPECT_EQ(store->strings("a"), (std::vector<std::string> { "x", "y" }));
    EXPECT_EQ(store->object("o")->size(), 1U);
    struct Miss {
        std::string key;
        std::function<bool(const PreferencesStore&, const std::string&)> absent;
    };
    auto stringAbsent = [](const PreferencesStore& s, const std::string& k) { return !s.string(k); };
    auto boolAbsent = [](const PreferencesStore& s, const std::string& k) { return !s.boolean(k); };
    auto integerAbsent = [](const PreferencesStore& s, const std::string& k) { return !s.integer(k); };
    auto stringsAbsent = [](const PreferencesStore& s, const std::string& k) { return !s.strings(k); };
    std::vector<Miss> misses { { "b", stringAbsent }, { "s", boolAbsent }, { "n", integerAbsent },
        { "s", integerAbsent }, { "mixed", stringsAbsent }, { "o", stringsAbsent }, { "null", stringAbsent },
        { "missing", boolAbsent } };
    for (const auto& miss : misses)
        EXPECT_TRUE(miss.absent(*store, miss.key)) << miss.key;
    EXPECT_EQ(store->value("null"), JSONValue());
}

TEST(PreferencesStore, WritesThroughToItsFile)
{
    ScratchFolder scratch;
    auto path = scratch / "support/preferences.json";
    auto store = PreferencesStore::file(path);
    EXPECT_EQ(store->string("x"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(path));
    store->set("theme", JSONValue("dark"));
    store->set("url", JSONValue("https://a.example/b"));
    store->remove("absent");
    struct stat info { };
    ::stat(path.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(PreferencesStore::file(path)->string("theme"), "dark");
    store->remove("theme");
    EXPECT_EQ(PreferencesStore::file(path)->string("theme"), std::nullopt);
    EXPECT_EQ(PreferencesStore::file(path)->string("url"), "https://a.example/b");
}

TEST(PreferencesStore, AnUnreadableFileIsKeptAsideBeforeItIsReplaced)
{
    ScratchFolder scratch;
    auto path = scratch / "preferences.json";
    writeText(path, "[\"not an object\"]");
    auto store = PreferencesStore::file(path);
    EXPECT_TRUE(store->snapshot().empty());
    EXPECT_EQ(readText(path), "[\"not an object\"]");
    store->set("k", JSONValue(1));
    EXPECT_EQ(readText(scratch / "preferences.json.corrupt"), "[\"not an object\"]");
    EXPECT_EQ(PreferencesStore::file(path)->integer("k"), 1);
}

TEST(PreferencesStore, AFailedWriteLeavesTheValueAsItWas)
{
    ScratchFolder scratch;
    writeText(scratch / "blocker", "x");
    auto store = PreferencesStore::file(scratch / "blocker/preferences.json");
    EXPECT_THROW(store->set("k", JSONValue(1)), std::exception);
    EXPECT_EQ(store->integer("k"), std::nullopt);
}

} // namespace
} // namespace zephra
