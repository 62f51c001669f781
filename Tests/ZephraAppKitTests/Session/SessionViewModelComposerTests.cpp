// What the composer's views read of the session view model and call on it,
// through the plain values and invokables QML sees, over a recording driver.
#include "ViewModelTestSupport.h"

#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/ComposerSuggestions.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>

namespace zephra {
namespace {

using testing::DriverGate;
using testing::waitUntil;

// Keeps what the session sets, as an engine would.
class ControlsDriver final : public AgentDriver {
public:
    // Shared gate that holds send() until the test opens it, so a turn stays running while later
    // prompts queue behind it.
    std::shared_ptr<DriverGate> gate = std::make_shared<DriverGate>();

    // Waits on the gate with the turn's stop token, then reports a completed finish and returns an
    // empty result.
    AgentResult send(const std::string&, const EventHandler& onEvent, std::stop_token token) override
    {
        gate->wait(token);
        onEvent(AgentEvent::finished(AgentStopReason::completed()));
        return {};
    }
    // Every accessor and setter below locks m_mutex, so the test's reads and the session's calls
    // can come from different threads.
    std::string currentModel() override
    {
        std::scoped_lock lock(m_mutex);
        return m_model;
    }
    void setModel(const std::string& name) override
    {
        std::scoped_lock lock(m_mutex);
        m_model = name;
    }
    std::optional<ReasoningEffort> currentEffort() override
    {
        std::scoped_lock lock(m_mutex);
        return m_effort;
    }
    void setEffort(std::optional<ReasoningEffort> effort) override
    {
        std::scoped_lock lock(m_mutex);
        m_effort = effort;
    }
    std::vector<ToolGroupState> toolGroups() override
    {
        std::scoped_lock lock(m_mutex);
        return m_groups;
    }
    // An unknown id changes nothing; every group whose id matches is updated.
    void setToolGroup(const std::string& id, bool enabled) override
    {
        std::scoped_lock lock(m_mutex);
        for (auto& group : m_groups)
            if (group.id == id)
                group.enabled = enabled;
    }
    // Records each mode set, in order, so the test can prove that an unmatched mode text never
    // reached the driver.
    void setPermissionMode(PermissionMode mode) override
    {
        std::scoped_lock lock(m_mutex);
        m_modes.push_back(mode);
    }
    std::vector<PermissionMode> modes()
    {
        std::scoped_lock lock(m_mutex);
        return m_modes;
    }

private:
    std::mutex m_mutex;
    std::string m_model = "claude-sonnet-5.5";
    std::optional<ReasoningEffort> m_effort;
    // Two groups, both enabled; the first lists two tools, which the view model reports as its
    // tool count.
    std::vector<ToolGroupState> m_groups { { "files", "Arquivos", { "Read", "Write" }, true },
        { "web", "Web", { "WebFetch" }, true } };
    std::vector<PermissionMode> m_modes;
};

struct Fixture {
    std::shared_ptr<ControlsDriver> driver = std::make_shared<ControlsDriver>();
    // Each test gets its own driver, its own broker and its own view model.
    SessionViewModel model { driver, ApprovalBroker::make(), {}, testing::quickOptions() };
};

TEST(SessionViewModelComposer, QueuedPromptsAreListedAndTakenBackByTheirIdText)
{
    Fixture fixture;
    auto& model = fixture.model;
    model.submit("primeiro");
    // Waits until the first prompt is held at the gate, so the next two are queued rather than
    // started.
    ASSERT_TRUE(waitUntil([&] { return fixture.driver->gate->waiting() == 1; }));
    model.submit("  segundo ");
    model.submit("terceiro");

    auto queued = model.property("queued").toList();
    ASSERT_EQ(queued.size(), 2);
    // Queued text is trimmed: "  segundo " is listed as "segundo".
    EXPECT_EQ(queued[0].toMap()["text"].toString(), "segundo");
    const auto id = queued[1].toMap()["id"].toString();
    EXPECT_EQ(model.unqueueMessage(id).toString(), "terceiro");
    // Taking back an id that is already gone, an unknown id or an empty id returns a null value
    // and leaves the queue as it was.
    for (const auto& gone : { id, QString("não é um id"), QString() })
        EXPECT_TRUE(model.unqueueMessage(gone).isNull()) << gone.toStdString();
    EXPECT_EQ(model.property("queued").toList().size(), 1);

    // Opening the gate lets the turns finish until nothing is running and the queue is empty.
    fixture.driver->gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning() && model.queued().empty(); }));
}

TEST(SessionViewModelComposer, ModeModelEffortAndToolGroupsReachTheEngine)
{
    Fixture fixture;
    auto& model = fixture.model;
    // loadState reads the model, effort, mode and tool groups; they arrive later, hence the wait
    // on the group count.
    model.loadState();
    ASSERT_TRUE(waitUntil([&] { return model.property("toolGroups").toList().size() == 2; }));
    EXPECT_EQ(model.property("modelName").toString(), "claude-sonnet-5.5");
    EXPECT_EQ(model.property("effort").toString(), "");
    EXPECT_EQ(model.property("permissionMode").toString(), "default");

    model.changeMode(QString("plan"));
    model.changeMode(QString("Plan")); // texts are exact: ignored
    ASSERT_TRUE(waitUntil([&] { return model.property("permissionMode").toString() == "plan"; }));
    // Only the exact "plan" text reached the driver; "Plan" recorded nothing.
    EXPECT_EQ(fixture.driver->modes(), std::vector<PermissionMode> { PermissionMode::plan });

    model.selectModelID("claude-opus-5.5");
    ASSERT_TRUE(waitUntil([&] { return model.property("modelName").toString() == "claude-opus-5.5"; }));
    EXPECT_EQ(fixture.driver->currentModel(), "claude-opus-5.5");

    model.setEffortLevel("xhigh");
    ASSERT_TRUE(waitUntil([&] { return model.property("effort").toString() == "xhigh"; }));
    // An unknown level asks nothing of the driver, while the empty text clears the effort to
    // nullopt.
    model.setEffortLevel("extremo"); // unknown: nothing asked
    model.setEffortLevel("");
    ASSERT_TRUE(waitUntil([&] { return model.property("effort").toString().isEmpty(); }));
    EXPECT_EQ(fixture.driver->currentEffort(), std::nullopt);

    model.setToolGroupEnabled("web", false);
    // Disabling "web" leaves one group off, which disabledToolGroups counts; the files group still
    // reports its two tools as a count.
    ASSERT_TRUE(waitUntil([&] { return model.property("disabledToolGroups").toInt() == 1; }));
    const auto groups = model.property("toolGroups").toList();
    EXPECT_EQ(groups[1].toMap()["enabled"].toBool(), false);
    EXPECT_EQ(groups[0].toMap()["tools"].toInt(), 2);
}

TEST(SessionViewModelComposer, TheContextMeterAsTheRingReadsIt)
{
    // With no meter, the result is a null value rather than a map.
    EXPECT_TRUE(SessionViewModel::contextMap(std::nullopt).isNull());
    struct Case {
        std::int64_t tokens;
        std::int64_t window;
        double fraction;
        qint64 percent;
        const char* level;
    };
    // The cases trace the thresholds. 699/1000 rounds to 70 percent but stays normal, while
    // 700/1000 is a warning and 900/1000 is critical. 5000/1000 is capped at fraction 1 and 100
    // percent. A zero window gives 0 rather than dividing by it.
    for (const auto& test : {
             Case { 500, 0, 0, 0, "normal" },
             Case { 699, 1000, 0.699, 70, "normal" },
             Case { 700, 1000, 0.7, 70, "warning" },
             Case { 900, 1000, 0.9, 90, "critical" },
             Case { 5000, 1000, 1, 100, "critical" },
         }) {
        // compactAt echoes the meter's third field, 800, in every case.
        auto map = SessionViewModel::contextMap(ContextMeter { test.tokens, test.window, 800, std::nullopt }).toMap();
        EXPECT_DOUBLE_EQ(map["fraction"].toDouble(), test.fraction) << test.tokens;
        EXPECT_EQ(map["percent"].toLongLong(), test.percent) << test.tokens;
        EXPECT_EQ(map["level"].toString(), test.level) << test.tokens;
        EXPECT_EQ(map["compactAt"].toLongLong(), 800);
        EXPECT_FALSE(map["summary"].toString().isEmpty());
    }
}

TEST(SessionViewModelComposer, EveryLookUpAnswersWithItsOwnTextAndTag)
{
    Fixture fixture;
    auto* suggestions = fixture.model.suggestions();
    // Each answered signal carries the tag, the query text and the rows, as arguments 0, 1 and 2.
    QSignalSpy answers(suggestions, &ComposerSuggestions::answered);
    suggestions->lookUp("/", "skills");
    suggestions->lookUp("/ne", "refresh");
    suggestions->lookUp("sem gatilho", "refresh");
    // All three look-ups answer, even the text with no trigger, so the spy reaches 3.
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers[0][0].toString(), "skills");
    EXPECT_EQ(answers[1][1].toString(), "/ne");
    // "/ne" matches exactly one command, new, whose id carries a "command:" prefix.
    const auto rows = answers[1][2].toList();
    ASSERT_EQ(rows.size(), 1);
    const auto row = rows[0].toMap();
    EXPECT_EQ(row["id"].toString(), "command:new");
    EXPECT_EQ(row["kind"].toString(), "command");
    EXPECT_EQ(row["value"].toString(), "new");
    // Text with no leading trigger still gets an answer, with an empty row list.
    EXPECT_TRUE(answers[2][2].toList().isEmpty());
}

} // namespace
} // namespace zephra
