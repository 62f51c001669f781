#include "ZephraAppKit/App/TrustedFolders.h"

#include "Peers/ScratchFolder.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <gtest/gtest.h>

using namespace zephra;
namespace fs = std::filesystem;

TEST(TrustedFolders, ExactStandardisedPathsOnly)
{
    auto store = PreferencesStore::inMemory();
    TrustedFolders trust(store);
    EXPECT_FALSE(trust.isTrusted("/p/a"));
    EXPECT_FALSE(store->value(TrustedFolders::key)) << "a read writes nothing";

    trust.trust("/p/b/");
    trust.trust("/p/a");
    trust.trust("/p/b");
    // Trusting "/p/b/", "/p/a" and "/p/b" stores two entries, sorted.
    EXPECT_EQ(store->strings(TrustedFolders::key), (std::vector<std::string> { "/p/a", "/p/b" }));
    for (const char* same : { "/p/b", "/p/b/", "/p/./b", "/p/x/../b", "//p//b" })
        EXPECT_TRUE(trust.isTrusted(same)) << same;
    for (const char* other : { "/p/b/sub", "/p", "/p/B", "/p/b2" })
        EXPECT_FALSE(trust.isTrusted(other)) << other;

    // Another instance over the same store sees the change at once.
    TrustedFolders second(store);
    second.forget("/p/a");
    // Forgetting the same folder twice is harmless.
    second.forget("/p/a");
    EXPECT_FALSE(trust.isTrusted("/p/a"));
    second.forget("/p/b");
    EXPECT_EQ(store->strings(TrustedFolders::key), std::vector<std::string> {});
}

TEST(TrustedFolders, DamagedValueReadsAsNoneAndIsReplaced)
{
    // A lone string is not a list, so nothing is trusted, and the next trust replaces it with just
    // "/p/c".
    auto store = PreferencesStore::inMemory({ { std::string(TrustedFolders::key), JSONValue("/p/a") } });
    TrustedFolders trust(store);
    EXPECT_FALSE(trust.isTrusted("/p/a"));
    trust.trust("/p/c");
    EXPECT_EQ(store->strings(TrustedFolders::key), std::vector<std::string> { "/p/c" });

    store->set(TrustedFolders::key, JSONValue::array({ "/p/z", "/p/z", "/p/y" }));
    // Even forgetting an absent path rewrites the list sorted and without the repeated "/p/z".
    trust.forget("/p/none");
    EXPECT_EQ(store->strings(TrustedFolders::key), (std::vector<std::string> { "/p/y", "/p/z" }));
}

TEST(TrustedFolders, NonUTF8PathsNeverNameAnotherFolder)
{
    auto store = PreferencesStore::inMemory();
    TrustedFolders trust(store);
    trust.trust("/p/caf\xFF");
    EXPECT_TRUE(trust.isTrusted("/p/caf\xFF"));
    // Neither the replacement character nor another valid UTF-8 spelling matches the stored bytes.
    EXPECT_FALSE(trust.isTrusted("/p/caf\xEF\xBF\xBD")) << "the replacement character is another name";
    EXPECT_FALSE(trust.isTrusted("/p/caf\xC3\xBF"));
    auto stored = store->strings(TrustedFolders::key).value();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].starts_with("file://"));
}

TEST(TrustedFolders, LinksRenamesAndNestingOnDisk)
{
    zephra::testing::ScratchFolder scratch;
    auto real = scratch / "real";
    fs::create_directories(real / "nested");
    fs::create_directory_symlink(real, scratch / "link");
    auto store = PreferencesStore::inMemory();
    TrustedFolders trust(store);
    trust.trust(real);

    // Trust covers the folder itself, not the folders inside it.
    EXPECT_FALSE(trust.isTrusted(real / "nested"));
    EXPECT_FALSE(trust.isTrusted(scratch / "link")) << "a link is another path: the user is asked";
    EXPECT_FALSE(trust.isTrusted(scratch / "link" / "." ));

    fs::rename(real, scratch / "renamed");
    EXPECT_FALSE(trust.isTrusted(scratch / "renamed")) << "trust does not follow a rename";
}
