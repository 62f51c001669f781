#include "ZephraCodeKit/Permissions/PermissionStore.h"
#include "ZephraCodeKit/Permissions/PermissionSuggestion.h"
#include "ZephraCodeKit/Permissions/SessionAllowRules.h"
#include "ZephraModelKit/Support/AtomicFile.h"

#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

using namespace zephra;
using zephra::testing::permissions::TemporaryFolder;

namespace {

unsigned modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

std::string contentOf(const std::filesystem::path& path)
{
    return readFile(path);
}

template<typename F>
std::string storeErrorOf(F&& body)
{
    try {
        body();
    } catch (const PermissionStoreError& error) {
        return error.what();
    }
    return "(no error)";
}

class PermissionStoreTest : public ::testing::Test {
protected:
    TemporaryFolder home;
    PermissionStore store { home.path() / ".zephra" };
};

} // namespace

TEST_F(PermissionStoreTest, NoFileMeansNoRules)
{
    EXPECT_TRUE(store.entries().empty());
    EXPECT_TRUE(store.allowRules().empty());
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".zephra"));
}

TEST_F(PermissionStoreTest, FirstAddCreatesAnOwnerOnlyFileWithoutBackup)
{
    EXPECT_EQ(store.add(" Bash(ls) \n"), PermissionStore::AddResult::added);
    EXPECT_EQ(store.allowRules(), std::vector<std::string> { "Bash(ls)" });
    EXPECT_EQ(modeOf(store.fileURL()), 0600u);
    EXPECT_FALSE(std::filesystem::exists(store.backupURL()));
    EXPECT_EQ(store.fileURL(), home.path() / ".zephra" / "permissions.json");
}

TEST_F(PermissionStoreTest, TheFileAndItsBackupStayOwnerOnly)
{
    std::filesystem::create_directories(store.directory());
    writeFileAtomically(store.fileURL(), R"j({"allow":["Read(//x)"]})j", 0644);
    store.add("Bash(npm test)");
    EXPECT_EQ(modeOf(store.fileURL()), 0600u);
    EXPECT_EQ(modeOf(store.backupURL()), 0600u);
    EXPECT_EQ(contentOf(store.backupURL()), R"j({"allow":["Read(//x)"]})j");
}

TEST_F(PermissionStoreTest, AddingTwiceLeavesFileAndBackupAlone)
{
    store.add("Bash(ls)");
    store.add("Bash(pwd)");
    auto file = contentOf(store.fileURL());
    auto backup = contentOf(store.backupURL());
    EXPECT_EQ(store.add("Bash(ls)"), PermissionStore::AddResult::alreadyPresent);
    EXPECT_EQ(contentOf(store.fileURL()), file);
    EXPECT_EQ(contentOf(store.backupURL()), backup);
    EXPECT_EQ(store.allowRules(), (std::vector<std::string> { "Bash(ls)", "Bash(pwd)" }));
}

TEST_F(PermissionStoreTest, InvalidRulesAreRefusedWithTheTextAsGiven)
{
    EXPECT_EQ(storeErrorOf([&] { store.add("Bash("); }), "invalid permission rule: Bash(");
    EXPECT_EQ(storeErrorOf([&] { store.add("  "); }), "invalid permission rule:   ");
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
}

TEST_F(PermissionStoreTest, UnreadableFilesAreReportedAndNeverOverwritten)
{
    std::filesystem::create_directories(store.directory());
    const std::pair<std::string, std::string> files[] = {
        { "[\"Bash(ls)\"]", " is not a valid JSON object; it was left untouched" },
        { "{not json", " is not a valid JSON object; it was left untouched" },
        { R"j({"allow":"Bash(ls)"})j", ": 'allow' must be a list of rule strings" },
        { R"j({"allow":["Bash(ls)", 3]})j", ": 'allow' must be a list of rule strings" },
    };
    for (const auto& [content, message] : files) {
        writeFileAtomically(store.fileURL(), content);
        auto expected = store.fileURL().string() + message;
        EXPECT_EQ(storeErrorOf([&] { store.add("Bash(pwd)"); }), expected) << content;
        EXPECT_EQ(storeErrorOf([&] { store.entries(); }), expected) << content;
        EXPECT_EQ(storeErrorOf([&] { store.allowRules(); }), expected) << content;
        EXPECT_EQ(storeErrorOf([&] { store.remove("Bash(ls)"); }), expected) << content;
        EXPECT_EQ(contentOf(store.fileURL()), content);
        EXPECT_FALSE(std::filesystem::exists(store.backupURL()));
    }
}

TEST_F(PermissionStoreTest, OtherMembersSurviveAndKeysComeOutSorted)
{
    std::filesystem::create_directories(store.directory());
    writeFileAtomically(store.fileURL(), R"j({"zeta":{"b":[1,true,null]},"allow":["Bash(ls)","Bash(ls)"],"alpha":"a/b"})j");
    store.add("WebFetch(domain:x.dev)");
    store.remove("Bash(ls)");
    auto text = contentOf(store.fileURL());
    auto value = JSONValue::parse(text);
    EXPECT_EQ(value, JSONValue::parse(R"j({"alpha":"a/b","allow":["WebFetch(domain:x.dev)"],"zeta":{"b":[1,true,null]}})j"));
    EXPECT_LT(text.find("\"allow\""), text.find("\"alpha\"")) << text;
    EXPECT_LT(text.find("\"alpha\""), text.find("\"zeta\"")) << text;
    EXPECT_NE(text.find("a/b"), std::string::npos);
    EXPECT_NE(text.find('\n'), std::string::npos);
}

TEST_F(PermissionStoreTest, RemovingSomethingNotStoredWritesNothing)
{
    store.add("Bash(ls)");
    auto before = contentOf(store.fileURL());
    store.remove("Bash(pwd)");
    store.remove(" Bash(ls)");
    EXPECT_EQ(contentOf(store.fileURL()), before);
    EXPECT_FALSE(std::filesystem::exists(store.backupURL()));
}

TEST_F(PermissionStoreTest, EntriesSkipRulesThatDoNotParse)
{
    std::filesystem::create_directories(store.directory());
    writeFileAtomically(store.fileURL(), R"j({"allow":["Bash(ls)","Bash(","mcp__gh"]})j");
    auto entries = store.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (PermissionRuleEntry { PermissionBehavior::allow, { "Bash", "ls" } }));
    EXPECT_EQ(entries[1], (PermissionRuleEntry { PermissionBehavior::allow, { "mcp__gh", std::nullopt } }));
}

TEST(SessionAllowRules, KeepsOrderWithoutDuplicatesAcrossThreads)
{
    SessionAllowRules rules;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&rules] {
            for (int i = 0; i < 50; ++i) {
                rules.allow({ "Bash", "cmd " + std::to_string(i % 10) });
                (void)rules.entries();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto entries = rules.entries();
    ASSERT_EQ(entries.size(), 10u);
    for (const auto& entry : entries)
        EXPECT_EQ(entry.behavior, PermissionBehavior::allow);
    rules.allow({ "Bash", std::nullopt });
    EXPECT_EQ(rules.entries().back().rule, (PermissionRule { "Bash", std::nullopt }));
}

TEST(PermissionSuggestion, OffersTheRuleThatFitsTheCall)
{
    struct Case {
        ToolCall call;
        std::optional<std::string> rule;
    };
    const Case cases[] = {
        { { "Bash", "git status", false }, "Bash(git status)" },
        { { "Bash", "FOO=1 nohup npm test", false }, "Bash(npm test)" },
        { { "RunInTerminal", "make", false }, "Bash(make)" },
        { { "Bash", "ls | wc -l", false }, std::nullopt },
        { { "Bash", "rm *.tmp", false }, std::nullopt },
        { { "Bash", "echo $(date)", false }, std::nullopt },
        { { "Bash", "xargs rm", false }, std::nullopt },
        { { "Bash", "git status", true }, std::nullopt },
        { { "Bash", std::nullopt, false }, std::nullopt },
        { { "WebFetch", "https://Docs.Example.com/a", false }, "WebFetch(domain:docs.example.com)" },
        { { "WebFetch", "not a url", false }, std::nullopt },
        { { "mcp__db__query", "select", false }, "mcp__db__query" },
        { { "Read", "/Users/me/notes.txt", false }, "Read(//Users/me/notes.txt)" },
        { { "Glob", "/p/src", false }, "Glob(//p/src)" },
        { { "Glob", "src", false }, std::nullopt },
        { { "Glob", std::nullopt, false }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PermissionSuggestion::rule(c.call), c.rule) << c.call.tool << " " << c.call.primary.value_or("-");
}
