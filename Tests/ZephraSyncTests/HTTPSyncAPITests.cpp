/*
 * Drives HTTPSyncAPI against a local server that replays queued replies per path and records each
 * request. The tests pin how the client authenticates, with a bearer token refreshed once with
 * force after a 401. They also pin how HTTP status and JSON error bodies become SyncAPIError
 * values, how ids are escaped into single path segments, how 32- and 64-bit numbers cross the
 * wire, and that replies of the wrong shape are refused as invalid responses.
 */
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraSync/HTTPSyncAPI.h"
#include "ZephraSync/SyncCryptoError.h"

#include "Peers/StandInServer.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace zephra;
using zephra::testing::RecordedRequest;
using zephra::testing::ScriptedReply;
using zephra::testing::StandInServer;

namespace {

// An empty body leaves chunks empty, so the reply carries no body chunks at all.
ScriptedReply json(int status, std::string body)
{
    ScriptedReply reply;
    reply.status = status;
    reply.contentType = "application/json";
    if (!body.empty())
        reply.chunks = { std::move(body) };
    return reply;
}

struct ClientFixture : ::testing::Test {
    StandInServer server;
    std::atomic<int> tokenCalls { 0 };
    std::vector<bool> refreshFlags;
    std::mutex flagsLock;
    // The token callback records each force flag and answers "fresh" only when forced, so the
    // Authorization header shows whether a refreshed token was used. The base URL ends in a slash,
    // so the routes land under /base/.
    HTTPSyncAPI api { URL::parse(server.baseURL() + "base/").value(), [this](bool force, std::stop_token) {
                         std::lock_guard lock(flagsLock);
                         refreshFlags.push_back(force);
                         ++tokenCalls;
                         return std::string(force ? "fresh" : "stale");
                     } };
    const std::string prefix = "/base/api/v1/sync/";

    template<typename F>
    std::optional<SyncAPIError> apiError(F&& body)
    {
        try {
            body();
        } catch (const SyncAPIError& error) {
            return error;
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(ClientFixture, OneRetryWithAForcedRefreshAfter401)
{
    // The first reply is a 401, which makes the client fetch a token with force true and repeat
    // the request once.
    server.enqueue(prefix + "state", json(401, ""));
    server.enqueue(prefix + "state", json(200, R"({"accountId":"a","deviceId":"d","keyVersion":2,"rosterVersion":3,
        "devices":[{"id":"d","lastSeenAt":"2026-01-02T03:04:05Z"},{"id":"x","lastSeenAt":"nope"}]})"));
    const auto state = api.state("d", {});
    EXPECT_EQ(state.keyVersion, 2u);
    EXPECT_EQ(state.rosterVersion, 3u);
    // Only one of the two devices is counted: the entry whose timestamp cannot be parsed is
    // dropped, and the reply still succeeds.
    EXPECT_EQ(state.lastSeen.size(), 1u);
    EXPECT_EQ(refreshFlags, (std::vector<bool> { false, true }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer fresh");
    EXPECT_EQ(requests[1].header("X-Zephra-Device"), "d");
    // The state request carries no body and so no Content-Type header.
    EXPECT_FALSE(requests[1].header("Content-Type"));

    server.enqueue(prefix + "state", json(401, ""));
    server.enqueue(prefix + "state", json(401, R"({"error":"x","message":"y"})"));
    // A second 401 after the forced refresh is not retried again and becomes unauthorized,
    // whatever the error body says.
    EXPECT_EQ(apiError([&] { api.state("d", {}); }), SyncAPIError::unauthorized());
}

TEST_F(ClientFixture, TokenFailures)
{
    // A token callback that throws a plain exception counts as signed out. A ProviderError network
    // failure keeps its kind and message. In both cases no request reaches the server.
    HTTPSyncAPI signedOut(URL::parse(server.baseURL()).value(),
        [](bool, std::stop_token) -> std::string { throw std::runtime_error("not signed in"); });
    EXPECT_EQ(apiError([&] { signedOut.state("d", {}); }), SyncAPIError::unauthorized());
    HTTPSyncAPI offline(URL::parse(server.baseURL()).value(),
        [](bool, std::stop_token) -> std::string { throw ProviderError::network("offline"); });
    const auto error = apiError([&] { offline.state("d", {}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), SyncAPIError::Kind::network);
    EXPECT_EQ(error->message(), "offline");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientFixture, StatusMapping)
{
    server.enqueue(prefix + "pairings/p/reject", json(500, ""));
    server.enqueue(prefix + "pairings/p/reject", json(409, R"({"error":"roster_conflict","message":"mudou"})"));
    // A non-string error field falls back to the http_<status> code but keeps the message.
    server.enqueue(prefix + "pairings/p/reject", json(409, R"({"error":5,"message":"mudou"})"));
    server.enqueue(prefix + "pairings/p/reject", json(200, ""));
    server.enqueue(prefix + "pairings/p/reject", json(200, "[]"));
    server.enqueue(prefix + "pairings/p/reject", json(204, ""));
    server.enqueue(prefix + "pairings/p/reject", json(200, "{}"));
    const auto reject = [&] { api.rejectPairing("d", "p", {}); };
    EXPECT_EQ(apiError(reject), SyncAPIError::server(500, "http_500", "HTTP 500"));
    EXPECT_EQ(apiError(reject), SyncAPIError::server(409, "roster_conflict", "mudou"));
    EXPECT_EQ(apiError(reject), SyncAPIError::server(409, "http_409", "mudou"));
    // A 200 with an empty body, a 200 with a JSON array and a 204 are all refused: a success reply
    // here must be a JSON object.
    EXPECT_EQ(apiError(reject), SyncAPIError::invalidResponse());
    EXPECT_EQ(apiError(reject), SyncAPIError::invalidResponse());
    EXPECT_EQ(apiError(reject), SyncAPIError::invalidResponse());
    EXPECT_EQ(apiError(reject), std::nullopt);
    const auto request = server.requests().back();
    // rejectPairing posts an empty JSON object with a JSON Content-Type.
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
}

TEST_F(ClientFixture, IdsAreOnePathSegment)
{
    // Slashes, ?, # and space are percent-encoded, so any id stays one segment and cannot reach a
    // different route.
    EXPECT_EQ(HTTPSyncAPI::routePath({ "pairings", "x/../../devices/Y/revoke", "answer" }),
        "pairings/x%2F..%2F..%2Fdevices%2FY%2Frevoke/answer");
    EXPECT_EQ(HTTPSyncAPI::routePath({ "sessions", "a?b#c d" }), "sessions/a%3Fb%23c%20d");
    // Empty, . and .. ids are refused locally with SyncCryptoError before any request is sent.
    for (const char* bad : { "", ".", ".." })
        EXPECT_THROW(api.pairingResult("d", bad, {}), SyncCryptoError) << bad;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientFixture, QueriesAndLargeNumbers)
{
    // 4294967295 is the largest uint32 and is accepted; 4294967296 is one past it and makes the
    // reply invalid. "AAE=" decodes to the bytes 00 01.
    server.enqueue(prefix + "keys", json(200, R"({"keys":[{"keyVersion":4294967295,"wrapped":"AAE=","senderDeviceId":"m"}]})"));
    server.enqueue(prefix + "keys", json(200, R"({"keys":[{"keyVersion":4294967296,"wrapped":"","senderDeviceId":"m"}]})"));
    // A negative roster version is refused; a null rosters array reads as empty.
    server.enqueue(prefix + "rosters", json(200, R"({"rosters":[{"version":-1,"ct":""}]})"));
    server.enqueue(prefix + "rosters", json(200, R"({"rosters":null})"));
    EXPECT_EQ(api.keys("d", 4294967295u, {}), (std::vector<WrappedKeyRow> { { 4294967295u, std::string("\0\x01", 2), "m" } }));
    EXPECT_EQ(apiError([&] { api.keys("d", 0, {}); }), SyncAPIError::invalidResponse());
    EXPECT_EQ(apiError([&] { api.rosters("d", 18446744073709551615ull, {}); }), SyncAPIError::invalidResponse());
    EXPECT_TRUE(api.rosters("d", 0, {}).empty());
    const auto requests = server.requests();
    EXPECT_EQ(requests[0].query, "after=4294967295");
    // The after cursor is written as a plain decimal, up to and including the full uint64 maximum.
    EXPECT_EQ(requests[2].query, "after=18446744073709551615");
}

TEST_F(ClientFixture, BootstrapAndAnswerCarryNoDeviceHeader)
{
    // Bootstrap returns the account id only when the reply echoes the device id that was sent; any
    // other id makes the reply invalid.
    server.enqueue(prefix + "bootstrap", json(200, R"({"deviceId":"d1","accountId":"acct"})"));
    server.enqueue(prefix + "bootstrap", json(200, R"({"deviceId":"other","accountId":"acct"})"));
    EXPECT_EQ(api.bootstrap("d1", "A", "S", RosterDevice::Platform::mac, "W", "R", {}), "acct");
    EXPECT_EQ(apiError([&] { api.bootstrap("d1", "A", "S", RosterDevice::Platform::mac, "W", "R", {}); }),
        SyncAPIError::invalidResponse());
    const auto request = server.requests().front();
    // Bootstrap carries no device header. Binary fields such as wrappedKey travel as base64, and
    // the platform travels as a lowercase name.
    EXPECT_FALSE(request.header("X-Zephra-Device"));
    const auto body = request.json();
    EXPECT_EQ(body["platform"]->stringValue(), "mac");
    EXPECT_EQ(body["wrappedKey"]->stringValue(), base64::encode("W"));
}

TEST_F(ClientFixture, PairingReplies)
{
    server.enqueue(prefix + "pairings/p", json(200, R"({"status":"open"})"));
    server.enqueue(prefix + "pairings/p", json(200, R"({"status":"open","responder":null})"));
    // open with no responder, or a null one, means no answer yet. answered with empty key and tag
    // fields is invalid, and so is an unknown status.
    server.enqueue(prefix + "pairings/p", json(200, R"({"status":"answered","responder":{"platform":"android","deviceId":"x",
        "agreementKey":"","signingKey":"","sealedName":"","tag":""}})"));
    server.enqueue(prefix + "pairings/p", json(200, R"({"status":"later"})"));
    EXPECT_FALSE(api.pairingStatus("d", "p", {}).answer);
    EXPECT_FALSE(api.pairingStatus("d", "p", {}).answer);
    EXPECT_EQ(apiError([&] { api.pairingStatus("d", "p", {}); }), SyncAPIError::invalidResponse());
    EXPECT_EQ(apiError([&] { api.pairingStatus("d", "p", {}); }), SyncAPIError::invalidResponse());

    server.enqueue(prefix + "pairings/p/result", json(200, R"({"status":"waiting","accountId":"a"})"));
    // waiting yields a default-constructed result; completed with an empty wrappedKey is refused.
    server.enqueue(prefix + "pairings/p/result", json(200, R"({"status":"completed","accountId":"a","keyVersion":1,"wrappedKey":""})"));
    EXPECT_EQ(api.pairingResult("d", "p", {}), PairingResultReply {});
    EXPECT_EQ(apiError([&] { api.pairingResult("d", "p", {}); }), SyncAPIError::invalidResponse());
}

TEST_F(ClientFixture, SessionRoutes)
{
    server.enqueue(prefix + "sessions/s1", json(404, R"({"error":"not_found","message":"x"})"));
    server.enqueue(prefix + "sessions/s1", json(200, R"({})"));
    server.enqueue(prefix + "sessions/s1", json(500, ""));
    // A 404 on a single session means it does not exist and returns nullopt; other errors still
    // throw.
    EXPECT_EQ(api.session("d", "s1", {}), std::nullopt);
    EXPECT_EQ(apiError([&] { api.session("d", "s1", {}); }), SyncAPIError::invalidResponse());
    EXPECT_EQ(apiError([&] { api.session("d", "s1", {}); }), SyncAPIError::server(500, "http_500", "HTTP 500"));

    // cmdNo travels as a decimal string so that the full uint64 range survives JSON. A bare number
    // is refused, and so is a string past 18446744073709551615.
    server.enqueue(prefix + "commands", json(200, R"({"commands":[{"cmdNo":"18446744073709551615","sessionId":"s","fromDeviceId":"p","keyVersion":1,"ct":""}]})"));
    server.enqueue(prefix + "commands", json(200, R"({"commands":[{"cmdNo":7,"sessionId":"s","fromDeviceId":"p","keyVersion":1,"ct":""}]})"));
    server.enqueue(prefix + "commands", json(200, R"({"commands":[{"cmdNo":"18446744073709551616","sessionId":"s","fromDeviceId":"p","keyVersion":1,"ct":""}]})"));
    EXPECT_EQ(api.pendingCommands("d", 0, {}).at(0).cmdNo, 18446744073709551615ull);
    EXPECT_EQ(apiError([&] { api.pendingCommands("d", 0, {}); }), SyncAPIError::invalidResponse());
    EXPECT_EQ(apiError([&] { api.pendingCommands("d", 0, {}); }), SyncAPIError::invalidResponse());

    server.enqueue(prefix + "sessions/s1/events", json(200, "{}"));
    server.enqueue(prefix + "push/token", json(200, "{}"));
    server.enqueue(prefix + "commands/consume", json(200, "{}"));
    api.addEvents("d", "s1", {}, {});
    api.registerPushToken("d", "\x0a\xff", "production", {});
    api.consumeCommands("d", { { "s", "p", 18446744073709551615ull } }, {});
    const auto requests = server.requests();
    const auto n = requests.size();
    EXPECT_EQ(requests[n - 3].body, R"({"events":[]})");
    // The push token's bytes are sent as lowercase hex. Consumed command numbers are written back
    // as strings, the same way pendingCommands reads them.
    EXPECT_EQ(requests[n - 2].json()["token"]->stringValue(), "0aff");
    EXPECT_EQ(requests[n - 1].body, R"({"items":[{"sessionId":"s","fromDeviceId":"p","cmdNo":"18446744073709551615"}]})");
}
