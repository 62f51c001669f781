#include "ServiceTestSupport.h"

#include "ZephraModelKit/Service/ZephraCredits.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

class CreditsTest : public ::testing::Test {
protected:
    ZephraServiceStandIn service;
    TokenSource tokens;
    EventLog log;

    ZephraCredits credits()
    {
        return ZephraCredits(*URL::parse(service.baseURL()), tokens.provider(), std::make_shared<HTTPClient>(),
            log.observer());
    }
    // Replies always carry status 200, so any failure that follows comes from decoding the body,
    // not from the HTTP status.
    void reply(const std::string& path, std::string body) { service.server().enqueue(path, gateway::raw(200, body)); }
    // Runs the call, expects a provider error of kind invalidResponse, and returns its detail so
    // the caller can compare the exact wording.
    std::string invalid(std::function<void()> call)
    {
        auto error = providerErrorOf(call);
        EXPECT_EQ(error.kind(), ProviderError::Kind::invalidResponse);
        return error.detail();
    }
};

TEST_F(CreditsTest, OfferBalanceUsedIsLimitMinusAvailable)
{
    auto offer = ZephraCredits::decodeOffer(JSONValue::parse(
        R"({"balance":{"limit":100,"available":30,"used":5,"renewsOn":"R"},"canBuy":"true","reason":"no_plan"})"));
    // Used is derived as limit minus available, 100 - 30 = 70, and the sent "used":5 is ignored.
    // The string "true" for canBuy reads as false, so only a JSON boolean counts.
    EXPECT_EQ(offer.balance, (CreditBalance { 70, 100, 30, "R", false }));
    EXPECT_FALSE(offer.canBuy);
    EXPECT_EQ(offer.reason, "no_plan");

    // Available 130 exceeds the limit of 100, so used is clamped to 0 and the fraction left is 1
    // rather than above 1.
    auto over = ZephraCredits::decodeOffer(JSONValue::parse(R"({"balance":{"limit":100,"available":130}})"));
    EXPECT_EQ(over.balance.used, 0);
    EXPECT_EQ(over.balance.fractionLeft(), 1);

    // Counters at the ends of the 64-bit range do not overflow.
    auto extreme = ZephraCredits::decodeOffer(
        JSONValue::parse(R"({"balance":{"limit":9.2e18,"available":-9.2e18}})"));
    // The difference here, about 1.84e19, is beyond the signed 64-bit range; the expected result
    // is the clamped 0.
    EXPECT_EQ(extreme.balance.used, 0);

    // A null JSON value decodes to a default offer instead of failing.
    EXPECT_EQ(ZephraCredits::decodeOffer(JSONValue()), CreditOffer {});
}

TEST_F(CreditsTest, PacksAndToken)
{
    auto offer = ZephraCredits::decodeOffer(JSONValue::parse(R"({"packs":[
        3,
        {"code":"only"},
        {"code":"c","appleProductId":"p"},
        {"code":"d","appleProductId":"q","credits":12.5,"priceCents":1999.5,"label":"D","category":"image","units":"x"},
        {"code":"e","appleProductId":"r","credits":10,"units":4}],
        "canBuy":true,"appAccountToken":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})"));
    // Of five entries, the bare number and the entry without appleProductId are dropped, so three
    // packs remain.
    ASSERT_EQ(offer.packs.size(), 3u);
    // With only code and product id given, the label falls back to the code, credits and price are
    // 0, and the category is "credit".
    EXPECT_EQ(offer.packs[0], CreditPack("c", "c", 0, 0, "p", "credit"));
    EXPECT_EQ(offer.packs[0].units, 0);
    // The price 1999.5 rounds to 2000 cents, credits keep their fraction, and the given label
    // replaces the code.
    EXPECT_EQ(offer.packs[1], CreditPack("d", "D", 12.5, 2000, "q", "image", 12.5));
    EXPECT_EQ(offer.packs[2].units, 4);
    EXPECT_TRUE(offer.canBuy);
    // The token in the body is upper case but equals the lower-case parse, so UUID parsing ignores
    // case.
    EXPECT_EQ(offer.appAccountToken, UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    // An unparseable token leaves the field empty rather than failing the whole offer.
    EXPECT_FALSE(ZephraCredits::decodeOffer(JSONValue::parse(R"({"appAccountToken":"nope"})")).appAccountToken);
}

TEST_F(CreditsTest, OfferFromTheService)
{
    auto offer = credits().offer();
    EXPECT_EQ(offer.packs.size(), 1u);
    EXPECT_TRUE(offer.appAccountToken);
    // An HTML maintenance page is not JSON and is reported as such.
    reply("/api/v1/agent/credits", "<html>maintenance</html>");
    EXPECT_EQ(invalid([&] { credits().offer(); }), "not JSON");
    // A JSON null body is accepted and yields the empty default offer.
    reply("/api/v1/agent/credits", "null");
    EXPECT_EQ(credits().offer(), CreditOffer {});
}

TEST_F(CreditsTest, CheckoutSendsPackAndMethodAndNeedsAnHTTPSPage)
{
    auto checkout = credits().checkout("pack-500", CreditPaymentMethod::card);
    EXPECT_EQ(checkout.url.scheme(), "https");
    EXPECT_TRUE(checkout.expiresAt);
    credits().checkout("pack-500", CreditPaymentMethod::pix);
    auto sent = service.requests("/api/v1/agent/credits/checkout");
    ASSERT_EQ(sent.size(), 2u);
    // The body holds exactly the pack code and the method's raw text, with no other keys.
    EXPECT_EQ(sent[0].json(), JSONValue::object({ { "pack", "pack-500" }, { "method", "card" } }));
    EXPECT_EQ(sent[1].json()["method"], JSONValue("pix"));

    // Full timestamps with Z, fractional seconds or a numeric offset decode. A date alone leaves
    // expiresAt empty and does not reject the checkout.
    const std::pair<const char*, bool> expiries[] = {
        { "2026-12-16T12:30:00Z", true },
        { "2026-12-16T12:30:00.250Z", true },
        { "2026-12-16T12:30:00+02:00", true },
        { "2026-12-16", false },
    };
    for (auto& [text, present] : expiries) {
        auto read = ZephraCredits::decodeCheckout(JSONValue::object(
            { { "orderId", "o" }, { "url", "https://pay.example.com/o" }, { "expiresAt", text } }));
        EXPECT_EQ(read.expiresAt.has_value(), present) << text;
    }
    // The offset is folded into the instant: +02:00 at 12:30 equals 10:30 in UTC.
    EXPECT_EQ(*ZephraCredits::decodeCheckout(JSONValue::object({ { "orderId", "o" }, { "url", "https://p.example/o" },
                  { "expiresAt", "2026-12-16T12:30:00+02:00" } }))
                   .expiresAt,
        *parseISO8601("2026-12-16T10:30:00Z"));

    // Each body lacks something the checkout needs: an https URL, an orderId, a URL scheme at all,
    // or a string URL. All four give the same detail.
    for (auto body : { R"({"orderId":"o","url":"http://pay.example.com/o"})", R"({"url":"https://pay.example.com/o"})",
             R"({"orderId":"o","url":"pay.example.com/o"})", R"({"orderId":"o","url":7})" }) {
        reply("/api/v1/agent/credits/checkout", body);
        EXPECT_EQ(invalid([&] { credits().checkout("pack-500", CreditPaymentMethod::pix); }), "the checkout is missing")
            << body;
    }
}

TEST_F(CreditsTest, OrderIdIsCheckedAndReportedUnderTheTemplate)
{
    for (std::string_view bad : { "", "a_b", "a b", "pedido-ç", "../x", "a/b" })
        EXPECT_EQ(invalid([&] { credits().status(bad); }), "invalid order id") << bad;
    EXPECT_TRUE(service.requests().empty());

    EXPECT_EQ(credits().status("ord-7B"), CreditOrderStatus::paid);
    EXPECT_EQ(service.requests().back().path, "/api/v1/agent/credits/orders/ord-7B");
    // The log records the templated path, so the order id reaches the request but not the logged
    // path.
    EXPECT_EQ(log.records().back().path, "/api/v1/agent/credits/orders/:id");

    // Status text is case-sensitive: "PAID" is not read as paid and counts as missing.
    reply("/api/v1/agent/credits/orders/ord-1", R"({"status":"PAID"})");
    EXPECT_EQ(invalid([&] { credits().status("ord-1"); }), "the order status is missing");
    reply("/api/v1/agent/credits/orders/ord-1", R"({"status":"refunded"})");
    EXPECT_EQ(credits().status("ord-1"), CreditOrderStatus::refunded);
}

TEST_F(CreditsTest, RedeemApple)
{
    auto grant = credits().redeemApple("signed.jws.text");
    EXPECT_EQ(grant.orderID, "apple-1");
    EXPECT_EQ(service.requests().back().json(), JSONValue::object({ { "signedTransaction", "signed.jws.text" } }));
    // Only orderId and alreadyGranted are given, so credits default to 0 and the last field is
    // empty.
    reply("/api/v1/agent/credits/apple", R"({"orderId":"o","alreadyGranted":true})");
    EXPECT_EQ(credits().redeemApple("t"), (AppleCreditGrant { "o", 0, true, std::nullopt }));
    reply("/api/v1/agent/credits/apple", R"({"credits":5})");
    // A grant without an orderId is rejected even when it carries credits.
    EXPECT_EQ(invalid([&] { credits().redeemApple("t"); }), "the grant is missing");
}

// Text conversions for payment methods and order statuses match exact lower-case raw values only.
TEST(CreditPaymentMethod, RawValues)
{
    EXPECT_EQ(creditPaymentMethodFromText("pix"), CreditPaymentMethod::pix);
    EXPECT_EQ(creditPaymentMethodFromText("card"), CreditPaymentMethod::card);
    EXPECT_FALSE(creditPaymentMethodFromText("Card"));
    EXPECT_FALSE(creditOrderStatusFromText("Paid"));
    EXPECT_EQ(toText(CreditOrderStatus::canceled), "canceled");
}

} // namespace
