#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Sessions/SessionManagementError.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"
#include "ZephraModelKit/Support/AtomicFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace zephra;
using zephra::testing::ScratchFolder;
using zephra::testing::readText;
using zephra::testing::writeText;
namespace fs = std::filesystem;

namespace {

constexpr Date fixedNow = Date::fromUnixSeconds(1740837909); // 2025-03-01T14:05:09Z

class SessionStoreTest : public ::testing::Test {
protected:
    SessionStoreTest()
        : store(scratch.path() / "projects", "/Users/me/Projects/my app", [] { return fixedNow; })
    {
    }

    fs::path file(const std::string& id) const { return store.fileURL(id); }
    void setModified(const std::string& id, double unixSeconds)
    {
        timespec times[2] {};
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unixSeconds);
        ASSERT_EQ(::utimensat(AT_FDCWD, file(id).c_str(), times, 0), 0);
    }

    ScratchFolder scratch;
    SessionStore store;
};

Message assistantWithTool()
{
    return Message { Role::assistant,
        { TextBlock { "Reading a/b" }, ToolUseBlock { "tu_1", "Read", JSONValue::object({ { "path", "/src/x.cpp" }, { "a", 1 } }) } },
        std::string("sig") };
}

Message toolResult(std::string content, bool isError = false)
{
    return Message { Role::user, { ToolResultBlock { "tu_1", std::move(content), isError } }, std::nullopt };
}

}

TEST_F(SessionStoreTest, LinesAreCompactSortedWithSlashesAsTheyAreAndMessageLinesEndTheSameWay)
{
    store.append({ Message::user("fix src/main.cpp"), assistantWithTool(), toolResult("ok\n") }, "s1");
    store.rename("s1", "Meu título");
    EXPECT_EQ(store.directory().filename(), "-Users-me-Projects-my-app");
    EXPECT_EQ(readText(file("s1")),
        R"({"message":{"content":[{"text":"fix src/main.cpp","type":"text"}],"role":"user"},"timestamp":"2025-03-01T14:05:09Z","type":"message"})"
        "\n"
        R"({"message":{"content":[{"text":"Reading a/b","type":"text"},{"id":"tu_1","input":{"a":1,"path":"/src/x.cpp"},"name":"Read","type":"tool_use"}],"role":"assistant","signature":"sig"},"timestamp":"2025-03-01T14:05:09Z","type":"message"})"
        "\n"
        R"({"message":{"content":[{"content":"ok\n","is_error":false,"tool_use_id":"tu_1","type":"tool_result"}],"role":"user"},"timestamp":"2025-03-01T14:05:09Z","type":"message"})"
        "\n"
        R"({"timestamp":"2025-03-01T14:05:09Z","title":"Meu título","type":"title"})"
        "\n");

    auto loaded = store.load("s1");
    EXPECT_EQ(loaded.messages, (std::vector<Message> { Message::user("fix src/main.cpp"), assistantWithTool(), toolResult("ok\n") }));
    EXPECT_EQ(loaded.title, "Meu título");
    EXPECT_TRUE(loaded.diagnostics.empty());
}

TEST_F(SessionStoreTest, LoadSkipsDamagedAndForeignLinesAndTheNextAppendStartsOnAFreshLine)
{
    fs::create_directories(store.directory());
    writeText(file("s"),
        R"({"message":{"content":[],"role":"user"},"timestamp":"t","type":"message"})" "\n"
        "\n"
        R"({"message":{"content":[],"role":"user"},"type":"message"})" "\n"       // no timestamp: invalid
        R"({"timestamp":"t","type":"summary","message":{"content":[],"role":"assistant"}})" "\n" // other type: silent
        R"({"timestamp":"t","type":"message"})" "\n"                                // message line without message: silent
        R"({"timestamp":"t","title":"A","type":"title"})" "\n"
        R"({"message":{"content":[{"type":"image"}],"role":"user"},"timestamp":"t","type":"message"})" "\n" // bad message
        R"({"timestamp":"t","title":"B","type":"title"})" "\n"
        "{\"message\":{\"content\":[{\"text\":\"caf\xE9\",\"type\":\"text\"}],\"role\":\"user\"},\"timestamp\":\"t\",\"type\":\"message\"}\n"
        R"({"message":{"content":[{"text":"cut)");
    auto loaded = store.load("s");
    EXPECT_EQ(loaded.messages.size(), 2u);
    EXPECT_EQ(loaded.messages[1].text(), "caf\xEF\xBF\xBD");
    EXPECT_EQ(loaded.title, "B");
    EXPECT_EQ(loaded.diagnostics,
        (std::vector<std::string> { "line 3: invalid entry skipped", "line 7: invalid entry skipped", "line 10: invalid entry skipped" }));

    store.append({ Message::user("after") }, "s");
    loaded = store.load("s");
    ASSERT_EQ(loaded.messages.size(), 3u);
    EXPECT_EQ(loaded.messages.back().text(), "after");
    EXPECT_EQ(loaded.diagnostics.back(), "line 10: invalid entry skipped");

    auto summaries = store.list();
    ASSERT_EQ(summaries.size(), 1u);
    // Once the first user message is known, the list counts lines by their
    // ending without reading them: the three damaged message lines count too.
    EXPECT_EQ(summaries[0].messageCount, 6);
    EXPECT_EQ(summaries[0].title, "B");
}

TEST_F(SessionStoreTest, TitleLinesTheLastWinsAndARewriteKeepsOnlyItFirstWithNewTimestamps)
{
    fs::create_directories(store.directory());
    writeText(file("s"),
        R"({"timestamp":"2020-01-01T00:00:00Z","title":"one","type":"title"})" "\n"
        R"({"message":{"content":[],"role":"user"},"timestamp":"2020-01-01T00:00:00Z","type":"message"})" "\n"
        R"({"timestamp":"2020-01-01T00:00:00Z","title":"two","type":"title"})" "\n");
    EXPECT_EQ(store.load("s").title, "two");
    EXPECT_TRUE(store.rewrite("s", { Message::user("x") }).empty());
    EXPECT_EQ(readText(file("s")),
        R"({"timestamp":"2025-03-01T14:05:09Z","title":"two","type":"title"})" "\n"
        R"({"message":{"content":[{"text":"x","type":"text"}],"role":"user"},"timestamp":"2025-03-01T14:05:09Z","type":"message"})" "\n");

    // A title line without a title clears the title again.
    writeText(file("t"), R"({"timestamp":"t","title":"x","type":"title"})" "\n" R"({"timestamp":"t","type":"title"})" "\n");
    EXPECT_EQ(store.load("t").title, std::nullopt);
}

TEST_F(SessionStoreTest, UnknownSessions)
{
    EXPECT_THROW(store.load("nope"), SessionStore::StoreError);
    EXPECT_THROW(store.deleteSession("nope"), SessionStore::StoreError);
    EXPECT_THROW(store.fork("nope", 3), SessionStore::StoreError);
    try {
        store.rewrite("nope", { Message::user("x") });
        FAIL();
    } catch (const SessionStore::StoreError& error) {
        EXPECT_EQ(error, SessionStore::StoreError::notFound("nope"));
        EXPECT_EQ(error.userMessage(), "Essa sessão não existe mais.");
    }
    EXPECT_FALSE(fs::exists(file("nope")));

    // Renaming does not check: the file then holds just the title line.
    store.rename("nope", "  só o título ");
    EXPECT_EQ(readText(file("nope")), R"({"timestamp":"2025-03-01T14:05:09Z","title":"  só o título ","type":"title"})" "\n");
    store.deleteSession("nope");
    EXPECT_FALSE(fs::exists(file("nope")));
}

TEST_F(SessionStoreTest, EmptyFilesAndEmptyAppends)
{
    store.append({}, "empty");
    EXPECT_EQ(readText(file("empty")), "");
    EXPECT_EQ(store.load("empty"), LoadedSession {});
    auto summaries = store.list();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].title, "(untitled)");
    EXPECT_EQ(summaries[0].messageCount, 0);
}

TEST_F(SessionStoreTest, ListTitlesComeFromTheTitleLineOrTheFirstUserText)
{
    struct Case {
        std::vector<Message> messages;
        std::optional<std::string> renamed;
        std::string title;
    };
    std::string longText(200, 'x');
    std::vector<Case> cases {
        { { Message::user("The user ran the /deploy skill. Follow its instructions below.") }, std::nullopt, "deploy" },
        { { Message::user("The user ran the /tools:review skill.") }, std::nullopt, "review" },
        { { Message::user("The user ran the /:: skill.") }, std::nullopt, "::" },
        { { Message::user("The user ran the /two words skill.") }, std::nullopt, "The user ran the /two words skill." },
        { { Message::user("\tFix\nthe login  ") }, std::nullopt, "Fix the login" },
        { { Message::user(longText) }, std::nullopt, std::string(80, 'x') },
        { { Message::user(std::string(79, 'a') + "e\xCC\x81" + "zz") }, std::nullopt, std::string(79, 'a') + "e\xCC\x81" },
        { { assistantWithTool() }, std::nullopt, "(untitled)" },
        { { toolResult("result"), Message::user("second") }, std::nullopt, "(untitled)" },
        { { Message::user(" \n ") }, std::nullopt, "(untitled)" },
        { { Message::user("first") }, std::string(""), "" },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string id = "c" + std::to_string(i);
        store.append(cases[i].messages, id);
        if (cases[i].renamed)
            store.rename(id, *cases[i].renamed);
        setModified(id, 1000 + static_cast<double>(i));
    }
    auto summaries = store.list();
    ASSERT_EQ(summaries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& summary = summaries[cases.size() - 1 - i]; // newest first
        EXPECT_EQ(summary.id, "c" + std::to_string(i));
        EXPECT_EQ(summary.title, cases[i].title) << i;
        EXPECT_EQ(summary.messageCount, static_cast<std::int64_t>(cases[i].messages.size())) << i;
        EXPECT_EQ(summary.modified, Date::fromUnixSeconds(1000 + static_cast<double>(i)));
    }
}

TEST_F(SessionStoreTest, PeekCountsEveryRoleAndDecodesOnlyUntilTheFirstUserMessage)
{
    std::string bytes =
        R"({"message":{"content":[],"role":"assistant"},"timestamp":"t","type":"message"})" "\n"
        "garbage\n\n"
        R"({"message":{"content":[{"text":"hi","type":"text"}],"role":"user"},"timestamp":"t","type":"message"})" "\n"
        // After the first user message a line is counted by its ending alone.
        R"(not json "type":"message"})" "\n"
        R"({"timestamp":"t","title":"T","type":"title"})" "\n"
        R"({"timestamp":"t","type":"other"})";
    auto peeked = SessionStore::peek(bytes);
    EXPECT_EQ(peeked.messageCount, 3);
    EXPECT_EQ(peeked.title, "T");
    EXPECT_EQ(peeked.firstUser, Message::user("hi"));
    EXPECT_EQ(SessionStore::peek(""), SessionStore::Peek {});
}

TEST_F(SessionStoreTest, ListSkipsHiddenAndForeignFilesAndMissingFolders)
{
    EXPECT_TRUE(store.list().empty());
    EXPECT_EQ(store.latestID(), std::nullopt);
    store.append({ Message::user("a") }, "old");
    store.append({ Message::user("b") }, "new");
    setModified("old", 1000);
    setModified("new", 2000);
    writeText(store.directory() / ".hidden.jsonl", "");
    writeText(store.directory() / "notes.txt", "");
    writeText(store.directory() / "x.jsonl.bak", "");
    auto summaries = store.list();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].id, "new");
    EXPECT_EQ(summaries[1].id, "old");
    EXPECT_EQ(store.latestID(), "new");
}

TEST_F(SessionStoreTest, ForkCopiesTheFirstMessagesWithoutTheTitle)
{
    store.append({ Message::user("1"), Message::user("2"), Message::user("3") }, "s");
    store.rename("s", "T");
    auto two = store.fork("s", 2);
    EXPECT_EQ(two.size(), 36u);
    EXPECT_EQ(store.load(two), (LoadedSession { { Message::user("1"), Message::user("2") }, std::nullopt, {} }));
    EXPECT_EQ(store.load(store.fork("s", 99)).messages.size(), 3u);
    auto none = store.fork("s", 0);
    EXPECT_TRUE(fs::exists(file(none)));
    EXPECT_TRUE(store.load(none).messages.empty());
}

TEST_F(SessionStoreTest, FolderNamesReplaceEveryOtherCodePointByOneDash)
{
    struct Case {
        std::string path;
        std::string name;
    };
    for (const auto& [path, name] : std::vector<Case> {
             { "/Users/me/Projects/my app", "-Users-me-Projects-my-app" },
             { "/home/zé/Projetos/açaí/", "-home-z--Projetos-a-a-" },
             { "/srv/./a/b/../c_d.e", "-srv-a-c-d-e" },
             { "/x/\xF0\x9F\x98\x80", "-x--" },
         }) {
        EXPECT_EQ(SessionStore::folderName(path), name) << path;
    }
}

TEST_F(SessionStoreTest, IdsMustBeOnePlainFileName)
{
    store.append({ Message::user("a") }, "ok");
    for (std::string id : { std::string(""), std::string("."), std::string(".."), std::string("../x"),
             std::string("a/b"), std::string("/etc/passwd"), std::string("a\0b", 3) }) {
        EXPECT_THROW(store.load(id), SessionManagementError) << id;
        EXPECT_THROW(store.append({ Message::user("x") }, id), SessionManagementError) << id;
        EXPECT_THROW(store.rename(id, "t"), SessionManagementError) << id;
        EXPECT_THROW(store.rewrite(id, {}), SessionManagementError) << id;
        EXPECT_THROW(store.deleteSession(id), SessionManagementError) << id;
        EXPECT_THROW(store.fork(id, 1), SessionManagementError) << id;
    }
    try {
        store.fileURL("../x");
    } catch (const SessionManagementError& error) {
        EXPECT_EQ(error.kind(), SessionManagementError::Kind::invalidID);
        EXPECT_STREQ(error.what(), "Essa não é uma sessão válida.");
    }
    EXPECT_FALSE(fs::exists(store.directory().parent_path() / "x.jsonl"));
    EXPECT_EQ(std::distance(fs::directory_iterator(store.directory()), fs::directory_iterator()), 1);
    EXPECT_TRUE(SessionStore::isValidID("..."));
    EXPECT_TRUE(SessionStore::isValidID(".hidden"));
}

TEST_F(SessionStoreTest, ARewriteOfADamagedFileKeepsTheOldFileAsideAndSaysSo)
{
    store.append({ Message::user("a") }, "s");
    std::string before = readText(file("s")) + "{broken\n";
    writeText(file("s"), before);
    auto diagnostics = store.rewrite("s", store.load("s").messages);
    ASSERT_EQ(diagnostics.size(), 1u);
    std::vector<fs::path> aside;
    for (const auto& item : fs::directory_iterator(store.directory())) {
        if (item.path().filename().string().starts_with("s.jsonl.damaged-"))
            aside.push_back(item.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readText(aside[0]), before);
    EXPECT_NE(diagnostics[0].find("1 unreadable line"), std::string::npos) << diagnostics[0];
    EXPECT_NE(diagnostics[0].find(aside[0].filename().string()), std::string::npos) << diagnostics[0];
    EXPECT_TRUE(store.load("s").diagnostics.empty());
    ASSERT_EQ(store.list().size(), 1u); // the copy is not a session
}

TEST_F(SessionStoreTest, ARewriteAfterALoadTakesTitleAndDamageFromItWhileTheFileIsUnchanged)
{
    store.append({ Message::user("a") }, "s");
    store.rename("s", "Título");
    writeText(file("s"), readText(file("s")) + "{broken\n");
    auto loaded = store.load("s");
    // The basis is trusted while the file is unchanged: what it says, not the
    // file, decides the title written.
    loaded.title = "from the load";
    auto diagnostics = store.rewrite("s", { Message::user("b") }, loaded);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find("1 unreadable line"), std::string::npos) << diagnostics[0];
    EXPECT_EQ(store.load("s"), (LoadedSession { { Message::user("b") }, "from the load", {} }));
}

TEST_F(SessionStoreTest, ARewriteAfterALoadReadsTheFileAgainWhenItChangedSince)
{
    store.append({ Message::user("a") }, "s");
    writeText(file("s"), readText(file("s")) + "{broken\n");
    auto loaded = store.load("s");
    ASSERT_EQ(loaded.diagnostics.size(), 1u);

    // Renamed by another writer since the load: the new title survives.
    store.rename("s", "Novo");
    store.rewrite("s", { Message::user("b") }, loaded);
    EXPECT_EQ(store.load("s"), (LoadedSession { { Message::user("b") }, "Novo", {} }));

    // Damaged since a clean load: the damage is found and kept aside.
    loaded = store.load("s");
    auto before = readText(file("s"));
    store.rewrite("s", { Message::user("c") });
    writeText(file("s"), before + "{broken\n");
    auto diagnostics = store.rewrite("s", { Message::user("d") }, loaded);
    EXPECT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(store.load("s").messages, std::vector<Message> { Message::user("d") });
}

TEST_F(SessionStoreTest, ARewriteKeepsTheFileModeAndLeavesNoTemporaryFile)
{
    store.append({ Message::user("a") }, "s");
    ::chmod(file("s").c_str(), 0600);
    store.rewrite("s", { Message::user("b") });
    struct stat info {};
    ASSERT_EQ(::stat(file("s").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(store.directory()), fs::directory_iterator()), 1);
}
