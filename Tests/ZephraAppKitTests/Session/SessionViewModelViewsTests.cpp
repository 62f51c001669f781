// What the session views call on the session view model, through Qt's
// meta-object system as QML calls it.
#include "ViewModelTestSupport.h"

#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"

#include <QMetaObject>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace zephra {
namespace {

using testing::ScriptedDriver;
using testing::waitUntil;

// Invokes submit by name through the meta-object system, as QML does, and returns its bool, which
// is true when the prompt was taken.
bool submitFromView(SessionViewModel& model, const QString& text)
{
    bool taken = false;
    EXPECT_TRUE(QMetaObject::invokeMethod(&model, "submit", Q_RETURN_ARG(bool, taken), Q_ARG(QString, text)));
    return taken;
}

// Blank input returns false, and a trimmed prompt returns true and reaches the driver. Once the
// session is closed, submit returns false again.
TEST(SessionViewModelViews, ThePromptIsTakenOnlyWhileTheSessionCanTakeIt)
{
    auto driver = std::make_shared<ScriptedDriver>();
    SessionViewModel model(driver, ApprovalBroker::make(), {}, testing::quickOptions());
    EXPECT_FALSE(submitFromView(model, " \n\t"));
    EXPECT_TRUE(submitFromView(model, "  corrija o teste "));
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning() && !driver->calls().empty(); }));
    EXPECT_EQ(driver->calls().front(), "send:corrija o teste");
    model.close();
    EXPECT_FALSE(submitFromView(model, "depois de fechar")) << "a closed session keeps the composer's draft";
}

// answerQuestion takes a QVariant from the view. A map keyed by question text gives answers by
// index, here "Cor" as index 1. A null or invalid variant dismisses the question, and the waiting
// engine receives nullopt.
TEST(SessionViewModelViews, TheCardsAnswersReachTheWaitingEngine)
{
    auto driver = std::make_shared<ScriptedDriver>();
    auto broker = ApprovalBroker::make();
    SessionViewModel model(driver, broker, {}, testing::quickOptions());
    auto ask = broker->asker();
    UserQuestion name;
    name.question = "Nome";
    UserQuestion color;
    color.question = "Cor";

    struct Case {
        QVariant answers;
        std::optional<UserAnswers> expected;
    };
    const Case cases[] = {
        { QVariantMap { { "Cor", "azul" } }, UserAnswers { { 1, "azul" } } },
        { QVariant::fromValue(nullptr), std::nullopt }, // dismissed
        { QVariant(), std::nullopt },
    };
    for (const auto& entry : cases) {
        std::optional<UserAnswers> received;
        // The asker blocks, so it runs on its own thread. join returns once the view's answer has
        // reached it.
        std::jthread engine([&] { received = ask({ name, color }, std::stop_token {}); });
        ASSERT_TRUE(waitUntil([&] { return model.pendingQuestion().has_value(); }));
        auto shown = model.property("pendingQuestion").toMap();
        EXPECT_EQ(shown["questions"].toList().size(), 2);
        ASSERT_TRUE(QMetaObject::invokeMethod(&model, "answerQuestion", Q_ARG(QVariant, entry.answers)));
        engine.join();
        EXPECT_EQ(received, entry.expected);
        ASSERT_TRUE(waitUntil([&] { return !model.pendingQuestion(); }));
    }
}

// resolveApproval takes its scope as a string name such as "once" or "session". In each case the
// engine's result equals the allow flag that was passed.
TEST(SessionViewModelViews, AnApprovalIsAnsweredByItsScopeName)
{
    auto driver = std::make_shared<ScriptedDriver>();
    auto broker = ApprovalBroker::make();
    SessionViewModel model(driver, broker, {}, testing::quickOptions());
    auto request = broker->requester();
    const std::pair<bool, const char*> cases[] = { { true, "once" }, { false, "once" }, { true, "session" } };
    for (const auto& [allow, scope] : cases) {
        std::optional<bool> allowed;
        std::jthread engine([&] {
            allowed = request(ToolCall { "Bash", std::string("make test"), false },
                PermissionDecision(PermissionBehavior::ask, "r"), std::nullopt, std::stop_token {});
        });
        ASSERT_TRUE(waitUntil([&] { return model.pendingApproval().has_value(); }));
        EXPECT_EQ(model.property("pendingApproval").toMap()["detail"].toString(), "make test");
        ASSERT_TRUE(QMetaObject::invokeMethod(&model, "resolveApproval", Q_ARG(bool, allow), Q_ARG(QString, scope)));
        engine.join();
        EXPECT_EQ(allowed, allow) << scope;
        ASSERT_TRUE(waitUntil([&] { return !model.pendingApproval(); }));
    }
}

} // namespace
} // namespace zephra
