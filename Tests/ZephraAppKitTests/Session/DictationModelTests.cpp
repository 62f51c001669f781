// Dictation's state machine against a scripted speech engine whose answers
// come from other threads, and the system engine this platform ships.
#include "SessionTestSupport.h"

#include "ZephraAppKit/Session/DictationModel.h"
#include "ZephraAppKit/Session/SystemSpeechEngine.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace zephra {
namespace {

// A recogniser the test drives: access answers wait for `answer`, results
// are sent from a thread of their own.
class ScriptedSpeechEngine final : public SpeechEngine {
public:
    // Each stop of a session is counted on the engine that started it.
    class Session final : public SpeechSession {
    public:
        explicit Session(ScriptedSpeechEngine& engine)
            : m_engine(engine)
        {
        }
        void stop() override { ++m_engine.stops; }

    private:
        ScriptedSpeechEngine& m_engine;
    };

    // Blocks until the test answers or the stop token fires; a stop with no answer counts as
    // denied.
    SpeechAccess authorize(std::stop_token token) override
    {
        std::unique_lock lock(m_mutex);
        ++authorizations;
        m_changed.wait(lock, token, [&] { return m_access.has_value(); });
        auto access = m_access.value_or(SpeechAccess::denied);
        // Without hold mode, one answer serves every later request; with it, each answer is used
        // once.
        if (!holdEachAnswer)
            return access;
        m_access.reset();
        return access;
    }

    std::unique_ptr<SpeechSession> start(const std::string& locale, PartialHandler onPartial,
        EndHandler onEnded) override
    {
        // The locale is recorded before a start can fail.
        startedLocale = locale;
        if (startFailure)
            throw std::runtime_error(*startFailure);
        // The handlers are kept so partial() and end() can call them later.
        m_partial = std::move(onPartial);
        m_ended = std::move(onEnded);
        ++starts;
        return std::make_unique<Session>(*this);
    }

    void answer(SpeechAccess access)
    {
        std::lock_guard lock(m_mutex);
        m_access = access;
        m_changed.notify_all();
    }
    // Calls as the recogniser's own thread would.
    void partial(std::string text)
    {
        // The temporary thread is joined at the end of the statement, so the handler has run on
        // another thread before this returns; the model must carry the result to its own thread.
        std::jthread([handler = m_partial, text = std::move(text)] { handler(text); });
    }
    void end(std::optional<std::string> error)
    {
        std::jthread([handler = m_ended, error = std::move(error)] { handler(error); });
    }

    // When set, each authorize() takes its answer away, so each start needs a new call to
    // answer().
    bool holdEachAnswer = false;
    // When set, start() throws with this text.
    std::optional<std::string> startFailure;
    std::string startedLocale;
    int authorizations = 0;
    int starts = 0;
    int stops = 0;

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::optional<SpeechAccess> m_access;
    PartialHandler m_partial;
    EndHandler m_ended;
};

class DictationModelTest : public ::testing::Test {
protected:
    void startListening(const std::string& text)
    {
        // Access is granted first, so authorize() returns at once and the start goes straight to
        // listening.
        engine->answer(SpeechAccess::granted);
        model.start(text, update);
        ASSERT_TRUE(testing::waitUntil([&] { return model.isListening(); }));
    }
    // Lets every call posted so far reach the model.
    void settle() { QCoreApplication::processEvents(); }

    std::shared_ptr<ScriptedSpeechEngine> engine = std::make_shared<ScriptedSpeechEngine>();
    // Listens in "pt_BR", which the first test checks reaches the engine.
    DictationModel model { engine, "pt_BR" };
    std::string field;
    // Stands in for the view's text field: each write replaces the whole text.
    DictationModel::Update update = [this](const std::string& text) { field = text; };
};

TEST_F(DictationModelTest, PartialResultsFollowTheBase)
{
    // The heard text joins the base with one space, unless the base is empty or already ends in
    // whitespace; empty heard text leaves the base as it was.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases {
        { "Olá", "mundo", "Olá mundo" },
        { "Olá ", "mundo", "Olá mundo" },
        { "Olá\n", "mundo", "Olá\nmundo" },
        { "", "mundo", "mundo" },
        { "Olá", "", "Olá" },
    };
    for (const auto& [base, heard, merged] : cases) {
        const std::string expected = merged; // a named copy: lambdas cannot capture bindings in clang 14
        // A marker value, so the wait only passes after a real write.
        field = "untouched";
        startListening(base);
        engine->partial(heard);
        ASSERT_TRUE(testing::waitUntil([&] { return field == expected; })) << base << "|" << heard;
        // Each case stops, so the next start begins with a new base.
        model.stop();
    }
    EXPECT_EQ(engine->startedLocale, "pt_BR");
}

TEST_F(DictationModelTest, ALaterResultReplacesTheEarlierOne)
{
    startListening("Base");
    engine->partial("um");
    ASSERT_TRUE(testing::waitUntil([&] { return field == "Base um"; }));
    // Each partial carries everything heard so far and is joined to the original base, giving
    // "Base um dois", not "Base um um dois".
    engine->partial("um dois");
    ASSERT_TRUE(testing::waitUntil([&] { return field == "Base um dois"; }));
}

TEST_F(DictationModelTest, HandEditsStopButItsOwnWritesDoNot)
{
    startListening("Base");
    engine->partial("fala");
    ASSERT_TRUE(testing::waitUntil([&] { return field == "Base fala"; }));
    // Text equal to what the model wrote is its own write and keeps it listening.
    model.noticeEdit("Base fala");
    EXPECT_TRUE(model.isListening());
    // Any other text is a hand edit: listening stops and the session is stopped once.
    model.noticeEdit("Base fala!");
    EXPECT_FALSE(model.isListening());
    EXPECT_EQ(engine->stops, 1);
    // A result of the stopped dictation changes nothing.
    engine->partial("tarde");
    // Delivers anything already posted, so a late write would show in the field.
    settle();
    EXPECT_EQ(field, "Base fala");
}

TEST_F(DictationModelTest, ReturnStopsOnlyWhileListening)
{
    // Returns whether it stopped something: false while idle, true while listening.
    EXPECT_FALSE(model.stopOnReturn());
    startListening("");
    EXPECT_TRUE(model.stopOnReturn());
    EXPECT_FALSE(model.isListening());
}

TEST_F(DictationModelTest, StopWhileAskingGivesUpAfterTheAnswer)
{
    model.toggle("", update);
    model.toggle("", update); // still asking: no second request
    EXPECT_TRUE(model.isStarting());
    // A stop during the request cannot cancel the pending answer, so the model gives up once
    // access comes: one request, no session.
    model.stop();
    engine->answer(SpeechAccess::granted);
    ASSERT_TRUE(testing::waitUntil([&] { return !model.isStarting(); }));
    EXPECT_FALSE(model.isListening());
    EXPECT_EQ(engine->authorizations, 1);
    EXPECT_EQ(engine->starts, 0);
}

TEST_F(DictationModelTest, ErrorsOfEachWayDictationCannotGoOn)
{
    // Each start needs its own answer, so each case gets the access set just before it.
    engine->holdEachAnswer = true;
    engine->answer(SpeechAccess::denied);
    model.start("x", update);
    ASSERT_TRUE(testing::waitUntil([&] { return model.errorMessage().has_value(); }));
    EXPECT_EQ(model.errorMessage(), DictationModel::deniedMessage);

    engine->answer(SpeechAccess::unavailable);
    model.start("x", update);
    // The error from the denial is still set, so the wait is on the end of starting instead.
    ASSERT_TRUE(testing::waitUntil([&] { return !model.isStarting(); }));
    EXPECT_EQ(model.errorMessage(), DictationModel::unavailableMessage);

    engine->startFailure = "sem áudio";
    engine->answer(SpeechAccess::granted);
    model.start("x", update);
    ASSERT_TRUE(testing::waitUntil([&] { return !model.isStarting(); }));
    // A start failure shows the engine's text after a fixed prefix.
    EXPECT_EQ(model.errorMessage(), "Não foi possível ouvir: sem áudio");
    EXPECT_FALSE(model.isListening());

    engine->startFailure.reset();
    engine->answer(SpeechAccess::granted);
    model.start("x", update);
    ASSERT_TRUE(testing::waitUntil([&] { return model.isListening(); }));
    EXPECT_FALSE(model.errorMessage()); // a new start clears the error
    engine->partial("dito");
    ASSERT_TRUE(testing::waitUntil([&] { return field == "x dito"; }));
    // An end with an error stops listening and shows the error after its own prefix.
    engine->end(std::string("o microfone sumiu"));
    ASSERT_TRUE(testing::waitUntil([&] { return !model.isListening(); }));
    EXPECT_EQ(model.errorMessage(), "O ditado parou: o microfone sumiu");
    EXPECT_EQ(field, "x dito"); // what was written stays
}

// isStartingChanged must fire after the outcome is set: the error in the first start and listening
// in the second are already visible when starting turns false.
TEST_F(DictationModelTest, TheEndOfAStartIsToldAfterItsOutcome)
{
    // What a view sees at each turn of `isStarting`: (starting, listening, has error).
    std::vector<std::tuple<bool, bool, bool>> seen;
    QObject::connect(&model, &DictationModel::isStartingChanged, [&] {
        seen.emplace_back(model.isStarting(), model.isListening(), model.errorMessage().has_value());
    });
    engine->holdEachAnswer = true;
    engine->answer(SpeechAccess::unavailable);
    model.start("x", update);
    ASSERT_TRUE(testing::waitUntil([&] { return !model.isStarting(); }));
    engine->answer(SpeechAccess::granted);
    model.start("x", update);
    ASSERT_TRUE(testing::waitUntil([&] { return !model.isStarting(); }));
    using Seen = std::tuple<bool, bool, bool>;
    EXPECT_EQ(seen, (std::vector<Seen> { { true, false, false }, { false, false, true }, { true, false, false },
                        { false, true, false } }));
}

TEST_F(DictationModelTest, ASuccessfulEndFinishesQuietly)
{
    int listeningChanges = 0;
    QObject::connect(&model, &DictationModel::isListeningChanged, [&] { ++listeningChanges; });
    startListening("");
    engine->end(std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return !model.isListening(); }));
    EXPECT_FALSE(model.errorMessage());
    // Two changes: on at the start and off at the end, with no error.
    EXPECT_EQ(listeningChanges, 2);
}

// The platform's engine reports speech as unavailable, and a start throws an unavailable
// SpeechError with a fixed message.
TEST(DictationModel, TheSystemEngineHereShowsTheUnavailableState)
{
    SystemSpeechEngine engine;
    EXPECT_EQ(engine.authorize({}), SpeechAccess::unavailable);
    try {
        engine.start("pt_BR", {}, {});
        FAIL() << "started";
    } catch (const SystemSpeechEngine::SpeechError& error) {
        EXPECT_EQ(error.kind(), SystemSpeechEngine::SpeechError::Kind::unavailable);
        EXPECT_STREQ(error.what(), "o reconhecimento de fala não está disponível");
    }
    // Each error kind has its own message; this one is for the noMicrophone kind.
    EXPECT_STREQ(SystemSpeechEngine::SpeechError(SystemSpeechEngine::SpeechError::Kind::noMicrophone).what(),
        "não há microfone disponível");

    auto model = DictationModel::system();
    std::string field = "Texto";
    // A toggle from idle starts dictation; the unavailable answer sets the error and leaves the
    // field as it was.
    model->toggle(field, [&](const std::string& text) { field = text; });
    ASSERT_TRUE(testing::waitUntil([&] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(model->errorMessage(), DictationModel::unavailableMessage);
    EXPECT_FALSE(model->isListening());
    EXPECT_EQ(field, "Texto");
}

} // namespace
} // namespace zephra
