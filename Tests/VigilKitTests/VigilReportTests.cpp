#include "VigilKit/SecretRedaction.h"
#include "VigilKit/StableUUID.h"
#include "VigilKit/VigilReport.h"
#include "VigilKit/VigilText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zephra {
namespace {

VigilReport sampleReport(std::vector<std::string> logs = {})
{
    return VigilReport("ABC-ID", "linux", VigilReport::Kind::hang, "2026-12-17T01:02:03Z", VigilReport::App("1.0", "7", "abcdef1"),
        "install", std::nullopt, VigilReport::ErrorInfo("Hang", "Tela travada por 5 s", {}), std::nullopt, logs);
}

TEST(Clipped, CountsUTF16UnitsAndNeverSplitsASurrogatePair)
{
    EXPECT_EQ(clipped(std::string(2001, 'a'), 2000).size(), 2000u);
    std::string emojiAtTheEdge = std::string(1999, 'a') + "\xF0\x9F\x98\x80"; // U+1F600 takes units 2000 and 2001
    EXPECT_EQ(clipped(emojiAtTheEdge, 2000), std::string(1999, 'a'));
    EXPECT_EQ(clipped("ação", 3), "açã");
    EXPECT_EQ(clipped("short", 100), "short");
}

TEST(VigilReport, ConstructorsNormalise)
{
    VigilReport::App app("", "", "abcdeg1");
    EXPECT_EQ(app.version, "unknown");
    EXPECT_EQ(app.build, "unknown");
    EXPECT_EQ(app.commit, "0000000");
    EXPECT_EQ(VigilReport::App("1", "2", "abcdef").commit, "0000000");
    EXPECT_EQ(VigilReport::App("1", "2", std::string(41, 'a')).commit, "0000000");
    EXPECT_EQ(VigilReport::App("1", "2", std::string(40, 'A')).commit, std::string(40, 'A'));

    struct StatusCase {
        std::int64_t status;
        bool kept;
    };
    for (auto [status, kept] : { StatusCase { 99, false }, { 100, true }, { 599, true }, { 600, false } })
        EXPECT_EQ(VigilReport::Context(std::nullopt, std::nullopt, status, std::nullopt, std::nullopt).status.has_value(), kept) << status;
    for (double duration : { -1.0, std::numeric_limits<double>::infinity(), std::nan("") })
        EXPECT_FALSE(VigilReport::Context(std::nullopt, std::nullopt, std::nullopt, duration, std::nullopt).durationMs);
    EXPECT_EQ(VigilReport::Context(std::nullopt, std::nullopt, std::nullopt, 0.0, std::nullopt).durationMs, 0.0);

    VigilFrame frame(false, "m", "f", std::nullopt, -1, std::nullopt, "ab-cd", 0);
    EXPECT_FALSE(frame.line);
    EXPECT_EQ(frame.offset, 0);
    EXPECT_EQ(frame.binaryUUID, "AB-CD");

    EXPECT_EQ(VigilReport::ErrorInfo("", "", std::vector<VigilFrame>(250)).type, "Error");
    EXPECT_EQ(VigilReport::ErrorInfo("", "", std::vector<VigilFrame>(250)).frames.size(), 200u);

    std::vector<std::string> lines;
    for (int i = 0; i < 600; ++i)
        lines.push_back("line " + std::to_string(i));
    auto report = sampleReport(lines);
    ASSERT_EQ(report.logs.size(), 500u);
    EXPECT_EQ(report.logs.front(), "line 100");
    EXPECT_EQ(report.id, "abc-id");
    EXPECT_EQ(VigilReport("x", "o", VigilReport::Kind::crash, "t", app, "", std::nullopt, {}, std::nullopt, {}).install, "unknown");
}

TEST(VigilReport, EncodesWithoutAbsentMembersAndDecodesBack)
{
    auto report = sampleReport({ "a" });
    std::string json = report.encoded();
    EXPECT_EQ(json,
        R"({"v":1,"id":"abc-id","origin":"linux","kind":"hang","occurredAt":"2026-12-17T01:02:03Z","app":{"version":"1.0","build":"7","commit":"abcdef1"},"install":"install","error":{"type":"Hang","message":"Tela travada por 5 s","frames":[]},"logs":["a"]})");
    EXPECT_EQ(VigilReport::decode(json), report);

    report.device = VigilReport::Device("Linux", "PC", "pt_BR");
    report.context = VigilReport::Context("/a", "GET", 500, 12.5, "code");
    report.error.frames.emplace_back(true, "zephra-one", "main", std::nullopt, 3, std::nullopt, "ABC", 16);
    EXPECT_EQ(VigilReport::decode(report.encoded()), report);
}

TEST(VigilReport, DecodingIsStrict)
{
    std::string good = sampleReport().encoded();
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>> { { "\"kind\":\"hang\"", "\"kind\":\"freeze\"" },
             { "\"v\":1,", "" }, { "\"logs\":[]", "\"logs\":[1]" }, { "\"install\":\"install\"", "\"install\":3" },
             { "\"frames\":[]", "\"frames\":[{}]" } }) {
        std::string broken = good;
        auto at = broken.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        broken.replace(at, from.size(), to);
        EXPECT_FALSE(VigilReport::decode(broken)) << broken;
    }
    EXPECT_TRUE(VigilReport::decode(good.substr(0, good.size() - 1) + ",\"extra\":true}"));
}

TEST(VigilReport, FitDropsTheOldestLinesUntilItFits)
{
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i)
        lines.push_back(std::to_string(i) + std::string(100, 'x'));
    auto report = sampleReport(lines);
    std::size_t full = report.encoded().size();
    EXPECT_EQ(report.fit(full), report);
    auto fitted = report.fit(full - 500);
    EXPECT_LE(fitted.encoded().size(), full - 500);
    EXPECT_LT(fitted.logs.size(), 100u);
    EXPECT_EQ(fitted.logs.back(), lines.back());
    EXPECT_EQ(fitted.logs.front().substr(0, 1), std::to_string(100 - fitted.logs.size()).substr(0, 1));
    auto withoutLogs = sampleReport();
    EXPECT_EQ(withoutLogs.fit(10), withoutLogs);
}

TEST(StableUUID, IsStableAndStrict)
{
    std::string id = StableUUID::make("incident");
    EXPECT_EQ(id, StableUUID::make("incident"));
    EXPECT_EQ(id[14], '5');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_TRUE(StableUUID::isStrictUUID(id));
    EXPECT_TRUE(StableUUID::isStrictUUID("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    for (const char* text : { "E621E1F8C36C495A93FC0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
             "E621E1F8-C36C-095A-93FC-0C247A3E6E5F", "E621E1F8-C36C-995A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-C3FC-0C247A3E6E5F" })
        EXPECT_FALSE(StableUUID::isStrictUUID(text)) << text;
}

TEST(VigilText, HasTheSwitchTexts)
{
    EXPECT_STREQ(VigilText::toggleTitle, "Enviar relatórios de erro");
}

TEST(SecretRedaction, RemovesCredentialsAndKeepsTheRest)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto [in, out] : std::vector<Case> {
             { "Authorization: Bearer eyJhbGciOi.abc-def", "Authorization: Bearer [redacted]" },
             { "calling with bearer abc123", "calling with bearer [redacted]" },
             { "key sk-ant-api03-abcdefghijklmnopqrstuvwxyz failed", "key [redacted] failed" },
             { "x-api-key: 12345abcdef", "x-api-key: [redacted]" },
             { "apikey=zzz&page=2", "apikey=[redacted]&page=2" },
             { R"({"password":"hunter2","user":"ana"})", R"({"password":"[redacted]","user":"ana"})" },
             { R"({"access_token": "a\"b", "n": 1})", R"({"access_token": "[redacted]", "n": 1})" },
             { "GET /a?refresh_token=abc&x=1 200", "GET /a?refresh_token=[redacted]&x=1 200" },
             { "client_secret: s3cr3t, next", "client_secret: [redacted], next" },
             { "Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [redacted]" },
             { "input_tokens: 1234", "input_tokens: 1234" },
             { "http GET /api/v1/agent/account 200 134 ms", "http GET /api/v1/agent/account 200 134 ms" },
             { "sk-short is fine", "sk-short is fine" },
             { "token: [redacted]", "token: [redacted]" },
         })
        EXPECT_EQ(redactSecrets(in), out) << in;
}

TEST(SecretRedaction, ReportsAreClearedAsTheyAreMade)
{
    auto report = sampleReport({ "Authorization: Bearer abc" });
    EXPECT_EQ(report.logs[0], "Authorization: Bearer [redacted]");
    VigilReport::ErrorInfo error("HTTP 500", "password=hunter2", {});
    EXPECT_EQ(error.message, "password=[redacted]");
    VigilReport::Context context("/a?token=abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(context.route, "/a?token=[redacted]");
}

} // namespace
} // namespace zephra
