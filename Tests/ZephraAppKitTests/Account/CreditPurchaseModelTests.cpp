#include "AccountTestSupport.h"

#include "../Terminal/TerminalTestSupport.h"
#include "Peers/ZephraServiceStandIn.h"
#include "ZephraAppKit/Account/CreditPurchaseModel.h"
#include "ZephraModelKit/ProviderError.h"

#include <deque>
#include <mutex>
#include <variant>

namespace zephra {
namespace {

// The service's side, scripted: statuses (or failures) in order, then pending.
class ScriptedCheckout final : public CreditCheckoutService {
public:
    using Answer = std::variant<CreditOrderStatus, std::exception_ptr>;

    // A set failure is rethrown before counting, so `offers` counts only loads that succeeded.
    CreditOffer offer(std::stop_token) override
    {
        std::lock_guard guard(lock);
        if (offerFailure)
            std::rethrow_exception(offerFailure);
        ++offers;
        return currentOffer;
    }
    // Order ids follow the number of checkouts made so far (ord-1, ord-2, ...), each with the same
    // payment URL and the expiry set by the test, which is none by default.
    CreditCheckout checkout(const std::string& pack, CreditPaymentMethod method, std::stop_token) override
    {
        std::lock_guard guard(lock);
        checkouts.emplace_back(pack, method);
        return { "ord-" + std::to_string(checkouts.size()), *URL::parse("https://pay.example.com/o"), expiresAt };
    }
    // Every order asked about is recorded. When the queue runs out the order stays pending
    // forever, and a queued exception is rethrown as the service's failure.
    CreditOrderStatus status(const std::string& order, std::stop_token) override
    {
        std::lock_guard guard(lock);
        asked.push_back(order);
        if (answers.empty())
            return CreditOrderStatus::pending;
        Answer answer = answers.front();
        answers.pop_front();
        if (auto* failure = std::get_if<std::exception_ptr>(&answer))
            std::rethrow_exception(*failure);
        return std::get<CreditOrderStatus>(answer);
    }

    std::mutex lock;
    // One pack, "p500" for 500 credits, and a balance whose available amount the tests expect to
    // read as 40; buying is allowed.
    CreditOffer currentOffer { { 0, 1000, 40, std::nullopt, false },
        { CreditPack("p500", "500 créditos", 500, 4990, "", "agent") }, true, std::nullopt, std::nullopt };
    std::exception_ptr offerFailure;
    std::optional<Date> expiresAt;
    std::deque<Answer> answers;
    std::vector<std::pair<std::string, CreditPaymentMethod>> checkouts;
    std::vector<std::string> asked;
    int offers = 0;
};

template<typename Operation>
void finish(Operation operation)
{
    bool finished = false;
    operation([&finished] { finished = true; });
    // Half the account tests' limit, since nothing here waits on a real browser.
    ASSERT_TRUE(testing::waitUntil([&] { return finished; }, std::chrono::seconds(60)));
}

class CreditPurchaseModelTest : public ::testing::Test {
protected:
    std::unique_ptr<CreditPurchaseModel> makeModel()
    {
        // Each pause moves the clock on by the pause's length instead of waiting.
        auto pause = [this](std::stop_token) {
            ++pauses;
            clock.advance(CreditPurchaseModel::defaultPauseSeconds);
        };
        return std::make_unique<CreditPurchaseModel>(
            service, pause, [this] { ++paid; }, [this](const URL& url) { opened.push_back(url.text()); }, clock.clock());
    }

    std::shared_ptr<ScriptedCheckout> service = std::make_shared<ScriptedCheckout>();
    testing::ManualClock clock;
    // Atomic because one test polls it while a watch it did not wait for is still pausing.
    std::atomic<int> pauses = 0;
    // Counts the model's paid callback; the last constructor argument after the pause is this
    // callback, then the URL opener and the clock.
    int paid = 0;
    std::vector<std::string> opened;
};

TEST(CreditPurchaseText, ReasonsAndErrors)
{
    // An unknown or missing reason falls back to the same general sentence.
    EXPECT_EQ(CreditPurchaseModel::describeReason("no_plan"), "Assine um plano para comprar créditos.");
    EXPECT_EQ(CreditPurchaseModel::describeReason("pack_in_guarantee"),
        "Pacotes ficam disponíveis depois da garantia de 7 dias.");
    EXPECT_EQ(CreditPurchaseModel::describeReason("other"), "Não dá para comprar créditos agora.");
    EXPECT_EQ(CreditPurchaseModel::describeReason(std::nullopt), "Não dá para comprar créditos agora.");
    // A provider error's own message is shown when it has one; when it is empty, the error's
    // userMessage is used instead.
    EXPECT_EQ(CreditPurchaseModel::describe(std::make_exception_ptr(ProviderError::api(400, "x", "Pacote esgotado.", false))),
        "Pacote esgotado.");
    auto empty = ProviderError::api(500, "x", "", false);
    EXPECT_EQ(CreditPurchaseModel::describe(std::make_exception_ptr(empty)), empty.userMessage());
}

TEST_F(CreditPurchaseModelTest, OfferPackAndMethodOpenTheCheckoutAndAPaidOrderEnds)
{
    auto model = makeModel();
    finish([&](auto done) { model->load(done); });
    ASSERT_EQ(model->packs().size(), 1u);
    EXPECT_EQ(model->balance()->available, 40);
    EXPECT_FALSE(model->unavailableReason());

    model->setMethod(CreditPaymentMethod::card);
    finish([&](auto done) { model->start(model->packs()[0], done); });
    ASSERT_TRUE(model->paying());
    EXPECT_EQ(service->checkouts, (std::vector<std::pair<std::string, CreditPaymentMethod>> { { "p500", CreditPaymentMethod::card } }));
    EXPECT_EQ(opened, (std::vector<std::string> { "https://pay.example.com/o" }));

    // Pending, then a transient network failure, then paid. Neither non-final answer ends the
    // watch, so each one is followed by a pause.
    service->answers = { CreditOrderStatus::pending, std::make_exception_ptr(ProviderError::network("down")),
        CreditOrderStatus::paid };
    finish([&](auto done) { model->watch(done); });
    EXPECT_EQ(pauses.load(), 2); // after the pending answer and after the failure
    EXPECT_FALSE(model->paying());
    // The done message comes from the pack's label, the paid callback runs once, and the offer is
    // loaded again.
    EXPECT_EQ(model->doneMessage(), "Pronto: 500 créditos na sua conta.");
    EXPECT_EQ(paid, 1);
    EXPECT_EQ(service->offers, 2); // reloaded after the purchase
}

TEST_F(CreditPurchaseModelTest, FinalStatusesEndTheWatch)
{
    struct Case {
        ScriptedCheckout::Answer answer;
        std::optional<std::string> error;
    } cases[] = {
        { CreditOrderStatus::expired, "O prazo para pagar acabou. Escolha o pacote de novo." },
        { CreditOrderStatus::failed, "O pagamento não foi concluído. Escolha o pacote de novo." },
        { CreditOrderStatus::canceled, "O pagamento não foi concluído. Escolha o pacote de novo." },
        { CreditOrderStatus::refunded, "O pagamento não foi concluído. Escolha o pacote de novo." },
        // Signed out: asking again cannot help, so the watch ends quietly.
        { std::make_exception_ptr(AccessTokenError("signed out")), std::nullopt },
        { std::make_exception_ptr(ProviderError::api(401, "unauthorized", "Sign in to Tessaly to use the agent.", false)),
            std::nullopt },
    };
    for (const auto& c : cases) {
        // A new model for each case, but one shared service, so its checkouts add up over the
        // loop.
        auto model = makeModel();
        finish([&](auto done) { model->load(done); });
        finish([&](auto done) { model->start(model->packs()[0], done); });
        service->answers = { c.answer };
        finish([&](auto done) { model->watch(done); });
        EXPECT_FALSE(model->paying());
        EXPECT_EQ(model->errorMessage(), c.error);
        EXPECT_FALSE(model->doneMessage());
    }
    EXPECT_EQ(paid, 0);
}

TEST_F(CreditPurchaseModelTest, TheWatchEndsAtTheCheckoutsExpiry)
{
    // Worked case: status is asked at t=0, 2, 4, 6 and 8 seconds, and each pause moves the clock
    // on, to 10 at last. The expiry is checked after the pause, so at 10, past 9, the watch ends
    // without a sixth request.
    service->expiresAt = clock.now().adding(9);
    auto model = makeModel();
    finish([&](auto done) { model->load(done); });
    finish([&](auto done) { model->start(model->packs()[0], done); });
    finish([&](auto done) { model->watch(done); }); // pending forever
    EXPECT_EQ(pauses.load(), 5); // 2 s apiece: 10 s passed the 9 s expiry
    EXPECT_EQ(service->asked.size(), 5u);
    EXPECT_FALSE(model->paying());
    EXPECT_EQ(model->errorMessage(), "O prazo para pagar acabou. Escolha o pacote de novo.");
}

TEST_F(CreditPurchaseModelTest, CancelAndSignOutStopTheWatch)
{
    auto model = makeModel();
    finish([&](auto done) { model->load(done); });
    finish([&](auto done) { model->start(model->packs()[0], done); });
    bool ended = false;
    // This watch is left running on purpose so that signing out can stop it part-way through.
    model->watch([&] { ended = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return pauses.load() >= 3; }));
    // Signing out ends the watch and drops the paying order.
    model->signedOut();
    ASSERT_TRUE(testing::waitUntil([&] { return ended; }));
    EXPECT_FALSE(model->paying());
    // A paid answer that arrives after the checkout was dropped changes nothing.
    service->answers = { CreditOrderStatus::paid };
    // With no order being paid, the new watch asks nothing useful and ends without a done message.
    finish([&](auto done) { model->watch(done); });
    EXPECT_FALSE(model->doneMessage());
    EXPECT_EQ(paid, 0);
}

TEST_F(CreditPurchaseModelTest, StartIsRefusedWhileBuyingIsNotPossible)
{
    service->currentOffer.canBuy = false;
    service->currentOffer.reason = "no_plan";
    auto model = makeModel();
    finish([&](auto done) { model->load(done); });
    // The reason comes from the offer's code, and start does nothing while buying is not possible.
    EXPECT_EQ(model->unavailableReason(), "Assine um plano para comprar créditos.");
    finish([&](auto done) { model->start(model->packs()[0], done); });
    EXPECT_TRUE(service->checkouts.empty());
    service->currentOffer.canBuy = true;
    // Loading again picks up the changed offer and clears the reason.
    finish([&](auto done) { model->load(done); });
    EXPECT_FALSE(model->unavailableReason());
    finish([&](auto done) { model->start(model->packs()[0], done); });
    // A second start while an order is being paid is ignored, so only one checkout exists.
    finish([&](auto done) { model->start(model->packs()[0], done); }); // already paying
    EXPECT_EQ(service->checkouts.size(), 1u);
}

TEST_F(CreditPurchaseModelTest, ThroughTheServiceClient)
{
    testing::ZephraServiceStandIn stand;
    stand.acceptToken("token-1");
    auto http = std::make_shared<HTTPClient>();
    auto credits = std::make_shared<ZephraCreditsCheckout>(
        ZephraCredits(*URL::parse(stand.baseURL()), [](bool, std::stop_token) { return std::string("token-1"); },
            http, {}));
    // Before the stand-in's checkout expires.
    Clock beforeExpiry = [] { return *parseISO8601("2026-12-16T12:00:00Z"); };
    CreditPurchaseModel model(
        credits, [](std::stop_token) {}, {}, [&](const URL& url) { opened.push_back(url.text()); }, beforeExpiry);
    finish([&](auto done) { model.load(done); });
    ASSERT_FALSE(model.packs().empty());
    finish([&](auto done) { model.start(model.packs()[0], done); });
    ASSERT_TRUE(model.paying());
    finish([&](auto done) { model.watch(done); });
    EXPECT_EQ(model.doneMessage(), "Pronto: 500 créditos na sua conta.");
    EXPECT_EQ(opened, (std::vector<std::string> { "https://pay.example.com/ord-1" }));
}

} // namespace
} // namespace zephra
