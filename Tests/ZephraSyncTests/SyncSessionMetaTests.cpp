/*
 * Checks how SyncSessionMeta moves to and from JSON through SyncJSON: the members of the plain
 * session form against the control form, date flooring at construction but not at decoding, and
 * absent against empty model lists.
 */
#include "ZephraSync/SyncJSON.h"
#include "ZephraSync/SyncSessionMeta.h"

#include <gtest/gtest.h>

using namespace zephra;

TEST(SyncSessionMeta, SessionAndControlFormsKeepTheirMembers)
{
    // Thirty-two zero bytes give a head of 43 'A' characters and one '=' pad, the base64 length
    // for 32 bytes. Members come out in alphabetical key order.
    const auto session = SyncSessionMeta::make("T", "p", "m", false, false, Date::fromUnixSeconds(10), 0, std::string(32, '\0'));
    EXPECT_EQ(SyncJSON::encode(session.json()), R"({"head":")" + std::string(43, 'A')
            + R"(=","lastSeq":0,"model":"m","needsAttention":false,"project":"p","running":false,"title":"T","updatedAt":10})");
    const auto control = SyncSessionMeta::make("Mac", "", "", false, false, Date::fromUnixSeconds(10), 0,
        std::string(32, '\0'), std::nullopt, std::vector<SyncModelChoice> {}, true, std::vector<SyncProject> {});
    const std::string text = SyncJSON::encode(control.json());
    // In the control form "control" leads the object. Empty models and projects are still written,
    // and no "mode" member appears.
    EXPECT_EQ(text.find(R"({"control":true,)"), 0u);
    EXPECT_NE(text.find(R"("models":[])"), std::string::npos);
    EXPECT_NE(text.find(R"("projects":[])"), std::string::npos);
    EXPECT_EQ(text.find("mode\""), std::string::npos);
    EXPECT_EQ(SyncJSON::decode<SyncSessionMeta>(text), control);
}

TEST(SyncSessionMeta, ConstructionFloorsTheDateAndDecodingKeepsFractions)
{
    struct Case {
        double given, stored;
    };
    // Construction floors toward negative infinity rather than truncating: -0.5 becomes -1, while
    // 1700000000.9 becomes 1700000000.
    for (const auto& c : { Case { 1700000000.9, 1700000000 }, Case { -0.5, -1 }, Case { 42, 42 } }) {
        const auto meta = SyncSessionMeta::make("", "", "", false, false, Date::fromUnixSeconds(c.given), 0, "");
        EXPECT_EQ(meta.updatedAt.unixSeconds(), c.stored) << c.given;
    }
    // Decoding keeps 5.25 as given, keeps an unrecognised mode text, and reads a null models
    // member as absent.
    const auto decoded = SyncJSON::decode<SyncSessionMeta>(
        R"({"head":"","lastSeq":0,"model":"","needsAttention":false,"project":"","running":false,"title":"","updatedAt":5.25,"mode":"weird","control":false,"models":null})");
    EXPECT_EQ(decoded.updatedAt.unixSeconds(), 5.25);
    EXPECT_EQ(decoded.mode, "weird");
    EXPECT_EQ(decoded.control, false);
    EXPECT_FALSE(decoded.models);
    // A model entry with only an "id" is rejected with a JSONError.
    EXPECT_THROW(SyncJSON::decode<SyncSessionMeta>(
                     R"({"head":"","lastSeq":0,"model":"","needsAttention":false,"project":"","running":false,"title":"","updatedAt":5,"models":[{"id":"x"}]})"),
        JSONError);
}

TEST(SyncSessionMeta, AbsentModelsDifferFromEmptyOnes)
{
    auto a = SyncSessionMeta::make("", "", "", false, false, Date::fromUnixSeconds(1), 0, "");
    auto b = a;
    b.models = std::vector<SyncModelChoice> {};
    EXPECT_NE(a, b);
}
