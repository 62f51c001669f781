#include "ServiceTestSupport.h"

#include "ZephraModelKit/Service/ZephraAccount.h"
#include "ZephraModelKit/Service/ZephraModelList.h"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

template<typename Decode>
std::string invalidResponseOf(Decode&& decode)
{
    try {
        decode();
    } catch (const ProviderError& error) {
        EXPECT_EQ(error.kind(), ProviderError::Kind::invalidResponse);
        return error.detail();
    }
    ADD_FAILURE() << "did not fail";
    return {};
}

TEST(ZephraModels, DecodesEntriesMemberByMember)
{
    auto list = ZephraModels::decode(R"({"models":[
        {"id":"a","label":"A","provider":"p","group":"g","free":true,"maxOutputTokens":8192.5,"contextTokens":1e30},
        {"id":3,"label":"numeric id"},
        {"id":"nolabel"},
        {"id":"b","label":"B","free":"true","maxOutputTokens":"10"},
        {"id":"a","label":"again"},
        7],
        "defaultId":null,"extra":1})");
    EXPECT_EQ(list.models,
        (std::vector<ZephraModel> { { "a", "A", "p", "g", true, 8193, std::nullopt },
            { "b", "B", "", "", false, std::nullopt, std::nullopt }, { "a", "again", "", "", false, {}, {} } }));
    EXPECT_FALSE(list.defaultID);

    auto empty = ZephraModels::decode(R"({"models":[],"defaultId":"x"})");
    EXPECT_TRUE(empty.models.empty());
    EXPECT_EQ(empty.defaultID, "x");
    EXPECT_FALSE(ZephraModels::decode(R"({"models":[],"defaultId":3})").defaultID);

    for (std::string_view body : { "[]", "not json", "{}", R"({"models":{}})" })
        EXPECT_EQ(invalidResponseOf([&] { ZephraModels::decode(body); }), "the model list is missing") << body;
}

TEST(ZephraModels, FetchesFromTheService)
{
    ZephraServiceStandIn service;
    TokenSource tokens;
    EventLog log;
    auto list = ZephraModels::fetch(accessTo(service, tokens), log.observer());
    ASSERT_EQ(list.models.size(), 2u);
    EXPECT_EQ(list.models[0].contextTokens, 200000);
    EXPECT_EQ(list.defaultID, "zephra-pro");
    EXPECT_EQ(log.records().at(0).path, "/api/v1/agent/models");
}

TEST(ZephraAccount, ReadsTheSummaryLeniently)
{
    auto summary = ZephraAccount::decode(R"({"email":"a@b.c","name":7,"plan":{"code":"c"},"inGuarantee":1,
        "renewsOn":"2027-01-01","unlimited":"yes",
        "usage":[{"label":"no category"},3,{"category":"c","used":"12","limit":10,"available":7.5},
                 {"category":"d","label":"D","used":2.5,"limit":10,"available":7.5}],
        "billingAlert":{"text":"T"}})");
    EXPECT_EQ(summary.email, "a@b.c");
    EXPECT_FALSE(summary.name);
    EXPECT_EQ(summary.plan, (AccountSummary::Plan { "c", "c" }));
    EXPECT_FALSE(summary.inGuarantee);
    EXPECT_FALSE(summary.unlimited);
    EXPECT_EQ(summary.renewsOn, "2027-01-01");
    ASSERT_EQ(summary.usage.size(), 2u);
    EXPECT_EQ(summary.usage[0], (AccountSummary::UsageLine { "c", "c", 0, 10, 8 }));
    EXPECT_EQ(summary.usage[1], (AccountSummary::UsageLine { "d", "D", 3, 10, 8 }));
    EXPECT_DOUBLE_EQ(summary.usage[1].fractionLeft(), 0.8);
    EXPECT_EQ(summary.usage[1].id(), "d");
    EXPECT_EQ(summary.billingAlert, "T");

    EXPECT_EQ(ZephraAccount::decode("[]"), AccountSummary {});
    EXPECT_FALSE(ZephraAccount::decode(R"({"plan":{"name":"n"},"billingAlert":"T"})").plan);
    EXPECT_FALSE(ZephraAccount::decode(R"({"plan":"pro","billingAlert":"T"})").billingAlert);
    EXPECT_EQ(invalidResponseOf([] { ZephraAccount::decode("<html>"); }), "the account is missing");
}

TEST(ZephraUsage, ReadsCountersFromCreditsAndFlagsFromTheTop)
{
    auto balance = ZephraUsage::decode(
        R"({"credits":{"used":10,"limit":100,"available":90,"renewsOn":"R","unlimited":true}})");
    EXPECT_EQ(balance, (CreditBalance { 10, 100, 90, std::nullopt, false }));
    auto top = ZephraUsage::decode(R"({"credits":{"used":1e19,"limit":-0.5},"renewsOn":"R","unlimited":true})");
    EXPECT_EQ(top, (CreditBalance { 0, -1, 0, "R", true }));
    auto none = ZephraUsage::decode("{}");
    EXPECT_EQ(none, CreditBalance {});
    EXPECT_EQ(none.fractionLeft(), 0);
    EXPECT_FALSE(none.isLow());
    EXPECT_EQ(invalidResponseOf([] { ZephraUsage::decode(""); }), "the balance is missing");
}

TEST(CreditBalance, FractionLeftAndIsLow)
{
    struct Case {
        std::int64_t available, limit;
        bool unlimited;
        double fraction;
        bool low;
    };
    const Case cases[] = {
        { 9, 100, false, 0.09, true },
        { 10, 100, false, 0.1, false },
        { 0, 100, false, 0, true },
        { -5, 100, false, 0, true },
        { 0, 100, true, 0, false },
        { 5, 0, false, 0, false },
        { 150, 100, false, 1, false },
        { 5, -1, false, 0, false },
        { std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), false, 1, false },
    };
    for (const Case& c : cases) {
        CreditBalance balance { 0, c.limit, c.available, std::nullopt, c.unlimited };
        EXPECT_DOUBLE_EQ(balance.fractionLeft(), c.fraction) << c.available << "/" << c.limit;
        EXPECT_EQ(balance.isLow(), c.low) << c.available << "/" << c.limit;
    }
}

TEST(ZephraAccount, FetchesAccountAndUsageFromTheService)
{
    ZephraServiceStandIn service;
    TokenSource tokens;
    service.setCredits(80);
    auto summary = ZephraAccount::fetch(accessTo(service, tokens));
    EXPECT_EQ(summary.plan->name, "Pro");
    auto balance = ZephraUsage::fetch(accessTo(service, tokens));
    EXPECT_EQ(balance.available, 80);
    EXPECT_TRUE(balance.isLow());

    service.server().enqueue("/api/v1/agent/usage", gateway::refused(503, "maintenance", "back soon"));
    auto error = providerErrorOf([&] { ZephraUsage::fetch(accessTo(service, tokens)); });
    EXPECT_EQ(error, ProviderError::api(503, "maintenance", "back soon", true));
}

} // namespace
