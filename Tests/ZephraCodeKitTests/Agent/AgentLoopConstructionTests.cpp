#include "AgentTestDoubles.h"

#include "ZephraCodeKit/Agent/AutoRequest.h"
#include "ZephraCodeKit/Permissions/PermissionModeBox.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Tooling/TerminalControlling.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <gtest/gtest.h>

#include <thread>

namespace zephra {
namespace {

using namespace testing;

std::vector<std::string> namesOf(const std::vector<ToolSpec>& specs)
{
    std::vector<std::string> names;
    for (const auto& spec : specs)
        names.push_back(spec.name);
    return names;
}

TEST(AgentLoopConstruction, LaterToolsReplaceEarlierOnesAndToolSearchIsAlwaysCallable)
{
    LoopSetup setup;
    setup.tools = { tool("Read", true), tool("Read", false), tool("mcp__s__t") };
    AgentLoop loop(setup.configuration());
    EXPECT_FALSE(loop.tools().at("Read")->isReadOnly());
    ASSERT_TRUE(loop.tools().contains("ToolSearch"));
    EXPECT_TRUE(loop.tools().at("ToolSearch")->isReadOnly());
    EXPECT_EQ(namesOf(loop.toolSpecs()), (std::vector<std::string> { "Read", "Read", "mcp__s__t" }));
}

TEST(AgentLoopConstruction, ModeReaderPrefersTheCallbackOverTheBox)
{
    LoopSetup setup;
    auto box = std::make_shared<PermissionModeBox>(PermissionMode::plan);

    auto both = setup.configuration();
    both.modeBox = box;
    both.currentMode = [] { return PermissionMode::autoMode; };
    EXPECT_EQ(AgentLoop(std::move(both)).currentModeNow(), PermissionMode::autoMode);

    auto boxOnly = setup.configuration();
    boxOnly.modeBox = box;
    AgentLoop reading(std::move(boxOnly));
    box->setMode(PermissionMode::dontAsk);
    EXPECT_EQ(reading.currentModeNow(), PermissionMode::dontAsk) << "read at each use";

    EXPECT_FALSE(AgentLoop(setup.configuration()).hasModeReader());
}

TEST(AgentLoopConstruction, DeferredRecordIsSharedOrNew)
{
    LoopSetup setup;
    auto shared = std::make_shared<DeferredTools>();
    auto configuration = setup.configuration();
    configuration.deferredTools = shared;
    EXPECT_EQ(AgentLoop(std::move(configuration)).deferred(), shared);
    auto own = AgentLoop(setup.configuration()).deferred();
    ASSERT_TRUE(own);
    EXPECT_NE(own, shared);
}

struct OfferedTools : ::testing::Test {
    LoopSetup setup;
    std::shared_ptr<DeferredTools> deferred = std::make_shared<DeferredTools>();
    std::shared_ptr<ToolFilter> filter = std::make_shared<ToolFilter>();

    void addTools(int direct, int deferrable)
    {
        for (int i = 0; i < direct; ++i)
            setup.tools.push_back(tool("Direct" + std::to_string(i)));
        for (int i = 0; i < deferrable; ++i)
            setup.tools.push_back(tool("mcp__srv__t" + std::to_string(i)));
    }
    AgentLoop loop()
    {
        auto configuration = setup.configuration();
        configuration.deferredTools = deferred;
        configuration.toolFilter = filter;
        return AgentLoop(std::move(configuration));
    }
};

TEST_F(OfferedTools, UpTo128ToolsAreOfferedAsTheyAre)
{
    addTools(100, 28);
    deferred->markOffered(std::vector<std::string> { "kept" });
    auto offered = loop().offeredTools();
    EXPECT_EQ(offered.size(), 128u);
    EXPECT_EQ(offered.back().name, "mcp__srv__t27");
    EXPECT_EQ(deferred->offered(), (std::set<std::string> { "kept" }));
}

TEST_F(OfferedTools, AFilterCanBringTheCountBelowTheLimit)
{
    addTools(100, 40);
    std::vector<std::string> off;
    for (int i = 0; i < 12; ++i)
        off.push_back("mcp__srv__t" + std::to_string(i));
    filter->setDisabled(off);
    auto offered = loop().offeredTools();
    EXPECT_EQ(offered.size(), 128u);
    EXPECT_EQ(std::count_if(offered.begin(), offered.end(), [](auto& s) { return s.name == "ToolSearch"; }), 0);
}

TEST_F(OfferedTools, AllDirectToolsBeyondTheLimitLeaveNoBudget)
{
    addTools(129, 0);
    deferred->markOffered(std::vector<std::string> { "old" });
    auto offered = loop().offeredTools();
    ASSERT_EQ(offered.size(), 130u);
    EXPECT_EQ(offered.back().name, "ToolSearch");
    EXPECT_TRUE(deferred->offered().empty());
}

TEST_F(OfferedTools, MostRecentlyLoadedMcpToolsFillTheBudget)
{
    addTools(100, 40);
    std::vector<std::string> loaded { "mcp__gone__x" };
    for (int i = 0; i < 30; ++i)
        loaded.push_back("mcp__srv__t" + std::to_string(i));
    deferred->seed(loaded);
    auto offered = loop().offeredTools();
    ASSERT_EQ(offered.size(), 128u);
    EXPECT_EQ(offered[99].name, "Direct99");
    EXPECT_EQ(offered[100].name, "ToolSearch");
    EXPECT_EQ(offered[101].name, "mcp__srv__t3") << "the 27 most recent loads, in load order";
    EXPECT_EQ(offered[127].name, "mcp__srv__t29");
    EXPECT_EQ(deferred->offered().size(), 27u);
    EXPECT_FALSE(deferred->offered().contains("mcp__gone__x"));

    const auto& description = offered[100].description;
    EXPECT_NE(description.find("\nmcp__srv__t0\n"), std::string::npos) << "loaded tools are listed too";
    EXPECT_TRUE(description.ends_with("\nmcp__srv__t39"));
}

class FakeTerminal final : public TerminalControlling {
public:
    std::vector<std::string> notices;
    TerminalRunReceipt run(const std::string&, std::optional<int>, bool, std::stop_token) override { return {}; }
    std::optional<TerminalReadout> read(std::optional<int>, int, std::stop_token) override { return std::nullopt; }
    std::vector<std::string> takeFinishedNotices() override { return std::exchange(notices, {}); }
};

TEST(AgentLoopNotices, BackgroundNoticesComeBeforeTerminalNoticesAndOnlyWhenAnnounced)
{
    auto jobs = std::make_shared<BackgroundJobs>();
    jobs->start("true", std::string("quick"), "/bin/sh", { "-c", "true" }, std::filesystem::temp_directory_path(), {});
    while (jobs->peekNotifications().empty())
        std::this_thread::yield();

    auto terminal = std::make_shared<FakeTerminal>();
    terminal->notices = { "terminal one", "terminal two" };

    LoopSetup setup;
    auto silent = setup.configuration();
    silent.context.background = jobs;
    silent.context.terminal = terminal;
    EXPECT_TRUE(AgentLoop(std::move(silent)).finishedBackgroundNotices().empty());
    EXPECT_EQ(jobs->peekNotifications().size(), 1u) << "left for a later taker";

    auto announcing = setup.configuration();
    announcing.context.background = jobs;
    announcing.context.terminal = terminal;
    announcing.announcesBackgroundJobs = true;
    auto blocks = AgentLoop(std::move(announcing)).finishedBackgroundNotices();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_TRUE(std::get<TextBlock>(blocks[0]).text.starts_with("Background command "));
    EXPECT_EQ(std::get<TextBlock>(blocks[1]).text, "terminal one");
    EXPECT_EQ(std::get<TextBlock>(blocks[2]).text, "terminal two");
    jobs->shutdown();
}

TEST(AutoRequest, AnOuterRequestStaysInPlaceForTheRun)
{
    LoopSetup setup;
    std::vector<std::optional<std::string>> seen;
    setup.tools = { tool("Look", true, [&](const JSONValue&, const ToolContext&, std::stop_token) {
        seen.push_back(AutoRequest::user.get());
        return ToolOutput("ok", false);
    }) };
    setup.provider->add(ScriptedResponse::toolCalls({ call("1", "Look") }));
    setup.provider->add(ScriptedResponse::text("done"));
    setup.provider->add(ScriptedResponse::toolCalls({ call("2", "Look") }));
    setup.provider->add(ScriptedResponse::text("done"));

    AgentLoop(setup.configuration()).run("own prompt", {});
    AutoRequest::user.withValue("parent request", [&] { AgentLoop(setup.configuration()).run("sub-task", {}); });
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>> { "own prompt", "parent request" }));
    EXPECT_EQ(AutoRequest::user.get(), std::nullopt);
}

} // namespace
} // namespace zephra
