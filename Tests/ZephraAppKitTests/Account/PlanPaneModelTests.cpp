#include "../Terminal/TerminalTestSupport.h"
#include "Peers/ZephraServiceStandIn.h"
#include "ZephraAppKit/Account/PlanPaneModel.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

class PlanPaneModelTest : public ::testing::Test {
protected:
    PlanPaneModelTest() { stand.acceptToken("token-1"); }

    std::optional<ZephraAccess> access() const
    {
        if (!signedIn)
            return std::nullopt;
        // The token callback ignores its flag and stop token and always answers "token-1".
        return ZephraAccess { *URL::parse(stand.baseURL()), [](bool, std::stop_token) { return std::string("token-1"); } };
    }
    // Runs one request of the model to its end.
    template<typename Start>
    void settle(PlanPaneModel& model, Start start)
    {
        bool settled = false;
        auto connection = QObject::connect(&model, &PlanPaneModel::settled, [&] { settled = true; });
        start();
        ASSERT_TRUE(testing::waitUntil([&] { return settled; }));
        // The lambda captures a local flag by reference, so the connection must be dropped before
        // that flag goes out of scope.
        QObject::disconnect(connection);
    }

    testing::ZephraServiceStandIn stand;
    std::shared_ptr<HTTPClient> http = std::make_shared<HTTPClient>();
    bool signedIn = true;
};

TEST_F(PlanPaneModelTest, LoadsTheSummaryAndOpensTheAccountPage)
{
    PlanPaneModel model([this] { return access(); }, http);
    EXPECT_TRUE(model.hasAccess());
    // A change of access starts a summary load.
    settle(model, [&] { model.accessChanged(); });
    ASSERT_TRUE(model.summary());
    EXPECT_EQ(model.summary()->plan->name, "Pro");
    auto map = model.summaryMap();
    EXPECT_EQ(map["planName"], "Pro");
    EXPECT_EQ(map["usage"].toList().size(), 1);

    settle(model, [&] { model.open("/conta"); });
    EXPECT_TRUE(model.pageText().startsWith("https://")) << model.pageText().toStdString();
    EXPECT_FALSE(model.isOpening());
    auto requests = stand.requests("/api/v1/agent/web-session");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json()["next"]->stringValue(), "/conta");
    // Closing the page clears its text and reloads the summary, which brings the account requests
    // to two.
    settle(model, [&] { model.closePage(); }); // closing reloads
    EXPECT_TRUE(model.pageText().isEmpty());
    EXPECT_EQ(stand.requests("/api/v1/agent/account").size(), 2u);
}

TEST_F(PlanPaneModelTest, FailuresShowThePanesOwnTextAndKeepTheSummary)
{
    PlanPaneModel model([this] { return access(); }, http);
    settle(model, [&] { model.load(); });
    ASSERT_TRUE(model.summary());
    stand.acceptToken("another");
    settle(model, [&] { model.load(); });
    // A failed load shows the pane's own fixed text but keeps the summary loaded earlier.
    EXPECT_EQ(model.errorMessage(), PlanPaneModel::loadFailed);
    EXPECT_TRUE(model.summary());
    settle(model, [&] { model.open("/conta"); });
    EXPECT_EQ(model.errorMessage(), PlanPaneModel::openFailed);
    EXPECT_TRUE(model.pageText().isEmpty());
}

TEST_F(PlanPaneModelTest, NoCallsWithoutAnAccountOrInASnapshot)
{
    signedIn = false;
    PlanPaneModel model([this] { return access(); }, http);
    EXPECT_FALSE(model.hasAccess());
    model.load();
    model.open("/conta");
    signedIn = true;
    // Built with a ready summary and the flag set to true, this model is expected to make no
    // request, even with access available.
    PlanPaneModel still([this] { return access(); }, http, AccountSummary {}, true);
    still.load();
    QCoreApplication::processEvents();
    EXPECT_TRUE(stand.requests().empty());
}

} // namespace
} // namespace zephra
