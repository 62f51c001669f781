#include "VigilKit/ReportQueue.h"
#include "VigilKit/ReportSender.h"
#include "VigilKit/VigilEngine.h"

#include "Peers/ScratchFolder.h"
#include "Peers/StandInServer.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/Text.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScriptedReply;
using testing::StandInServer;

VigilReport report(const std::string& id, std::vector<std::string> logs = {})
{
    return VigilReport(id, "linux", VigilReport::Kind::error, "2026-12-17T00:00:00Z", VigilReport::App("1", "2", "abcdef1"),
        "install", std::nullopt, VigilReport::ErrorInfo("E", "m", {}), std::nullopt, logs);
}

// Every scripted reply is JSON, with optional extra headers such as Location.
ScriptedReply reply(int status, std::vector<std::pair<std::string, std::string>> headers = {})
{
    ScriptedReply scripted;
    scripted.status = status;
    scripted.contentType = "application/json";
    scripted.headers = std::move(headers);
    return scripted;
}

class ReportSenderTest : public ::testing::Test {
protected:
    ReportSender sender(double timeout = 5)
    {
        return ReportSender(*URL::parse(server.baseURL() + "ingest"), client, { timeout, true });
    }
    StandInServer server;
    std::shared_ptr<HTTPClient> client = std::make_shared<HTTPClient>();
};

TEST_F(ReportSenderTest, ClassifiesEveryAnswer)
{
    struct Case {
        int status;
        SendOutcome outcome;
    };
    // Each case enqueues one reply: 2xx is delivered, 404 and 413 are dropped, 408 and 429 are
    // retried, and 5xx is a server error.
    for (auto [status, outcome] : std::vector<Case> { { 204, SendOutcome::delivered }, { 404, SendOutcome::dropped },
             { 413, SendOutcome::dropped }, { 408, SendOutcome::retry }, { 429, SendOutcome::retry },
             { 500, SendOutcome::serverError }, { 503, SendOutcome::serverError } }) {
        server.enqueue("/ingest", reply(status));
        EXPECT_EQ(sender().send(report("a"), "tok"), outcome) << status;
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    // The body sent is exactly the report's encoded form.
    EXPECT_EQ(requests[0].body, report("a").encoded());
}

TEST_F(ReportSenderTest, ARedirectIsNotFollowed)
{
    server.enqueue("/ingest", reply(302, { { "Location", server.baseURL() + "elsewhere" } }));
    server.enqueue("/elsewhere", reply(200));
    // The 302 is taken as a retry, and /elsewhere is never requested.
    EXPECT_EQ(sender().send(report("a"), "tok"), SendOutcome::retry);
    ASSERT_EQ(server.requests().size(), 1u);
}

TEST_F(ReportSenderTest, PlainHTTPIsRefusedWithoutARequest)
{
    server.enqueue("/ingest", reply(200));
    // With the flag false, the plain-HTTP URL gives a retry without any request going out.
    ReportSender plain(*URL::parse(server.baseURL() + "ingest"), client, { 5, false });
    EXPECT_EQ(plain.send(report("a"), "tok"), SendOutcome::retry);
    EXPECT_TRUE(server.requests().empty());
    // Plain http to example.com is refused even with the flag passed as true.
    EXPECT_FALSE(ReportSender::isAcceptableIngestURL(*URL::parse("http://example.com/x"), true));
    EXPECT_TRUE(ReportSender::isAcceptableIngestURL(*URL::parse("https://example.com/x")));
}

TEST_F(ReportSenderTest, A401WithATokenIsTriedOnceMoreWithoutIt)
{
    server.enqueue("/ingest", reply(401));
    server.enqueue("/ingest", reply(401));
    // The first 401 carried the token, so the request is sent again without it. The second 401
    // then drops the report.
    EXPECT_EQ(sender().send(report("a"), "tok"), SendOutcome::dropped);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].header("Authorization"));
    EXPECT_FALSE(requests[1].header("Authorization"));
    server.enqueue("/ingest", reply(401));
    // Without a token, a 401 drops the report after one request, making the total three.
    EXPECT_EQ(sender().send(report("a"), std::nullopt), SendOutcome::dropped);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ReportSenderTest, AnEmptyTokenStillSendsTheHeader)
{
    server.enqueue("/ingest", reply(200));
    EXPECT_EQ(sender().send(report("a"), ""), SendOutcome::delivered);
    auto header = server.requests().at(0).header("Authorization");
    ASSERT_TRUE(header);
    // An empty token still sends the header. Trimmed, it reads just "Bearer".
    EXPECT_EQ(text::trimmingWhitespace(*header), "Bearer");
}

TEST_F(ReportSenderTest, AnOversizedReportLosesItsOldestLines)
{
    server.enqueue("/ingest", reply(200));
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i)
        lines.push_back(std::to_string(i) + std::string(1990, 'x'));
    auto big = report("big", lines);
    EXPECT_EQ(sender().send(big, std::nullopt), SendOutcome::delivered);
    auto body = server.requests().at(0).body;
    EXPECT_LE(body.size(), ReportSender::maxBodyBytes);
    auto sent = VigilReport::decode(body);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->logs.back(), lines.back());
    // Trimming works on the copy that is sent; the caller's report still has all 500 lines.
    EXPECT_EQ(big.logs.size(), 500u);
}

TEST_F(ReportSenderTest, NoAnswerIsARetry)
{
    // Nothing answers on port 1 of the loopback address, so with no reply the result is retry.
    ReportSender nowhere(*URL::parse("http://127.0.0.1:1/ingest"), client, { 5, true });
    EXPECT_EQ(nowhere.send(report("a"), std::nullopt), SendOutcome::retry);
}

// The engine against the stand-in: a 429 pauses uploads for a minute, a 5xx
// keeps the report for the next flush after the pause.
TEST_F(ReportSenderTest, TheEnginePausesAfterThrottlingAndServerErrors)
{
    testing::ScratchFolder scratch;
    double seconds = 0;
    // The clock reads the captured seconds, so setting seconds moves time for the queue and the
    // engine together.
    Clock clock = [&] { return Date::fromSecondsSinceReferenceDate(800'000'000 + seconds); };
    auto queue = std::make_shared<ReportQueue>(scratch / "queue", 20, 5'000'000, clock);
    auto logs = std::make_shared<LogBuffer>(500, std::nullopt);
    auto upload = std::make_shared<ReportSender>(*URL::parse(server.baseURL() + "ingest"), client, ReportSender::Options { 5, true });
    VigilEngine engine({ "linux", "1", "2", "abcdef1", "install", std::nullopt, nullptr }, queue, upload, logs, clock);

    server.enqueue("/ingest", reply(429));
    VigilProblem problem;
    problem.type = "E";
    problem.message = "first";
    // report sends at once. The 429 leaves the report in the queue and starts a 60-second pause.
    engine.report(problem);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(queue->pending().size(), 1u);

    seconds = 30;
    engine.flush();
    EXPECT_EQ(server.requests().size(), 1u) << "paused for 60 s";

    // 61 s is past the pause. The 503 keeps the report and starts another 60-second pause, which
    // ends at 121.
    seconds = 61;
    server.enqueue("/ingest", reply(503));
    engine.flush();
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(queue->pending().size(), 1u);

    seconds = 122;
    // At 122 the 202 counts as delivered, so the queue empties. The two pauses each left one log
    // line.
    server.enqueue("/ingest", reply(202));
    engine.flush();
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_TRUE(queue->pending().empty());
    auto lines = logs->snapshot();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("failed, trying again in 60 s"), std::string::npos);
    EXPECT_NE(lines[1].find("the server failed 1 report(s), trying again in 60 s"), std::string::npos);
}

} // namespace
} // namespace zephra
