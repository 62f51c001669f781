#include "ZephraModelKit/Support/HTTPClient.h"

#include "Peers/StandInServer.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <thread>

namespace zephra {
namespace {

using testing::ScriptedReply;
using testing::StandInServer;

// Long enough that a test only ends through the behaviour under test; the
// server's destructor releases it.
constexpr double forever = 3600;

HTTPRequest requestTo(const StandInServer& server, std::string_view path, std::string method = "GET")
{
    return HTTPRequest(URL::parse(server.baseURL())->appendingPathComponent(path), std::move(method));
}

ScriptedReply replyWith(std::vector<std::string> chunks)
{
    ScriptedReply reply;
    reply.contentType = "text/plain";
    reply.chunks = std::move(chunks);
    return reply;
}

HTTPError::Kind failureKind(const std::function<void()>& body)
{
    try {
        body();
    } catch (const HTTPError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no HTTPError was thrown";
    return HTTPError::Kind::invalidRequest;
}

// Requests stop from another thread once `delay` has passed.
class DelayedStop {
public:
    explicit DelayedStop(std::stop_source& source, double delay = 0.1)
        : m_thread([&source, delay] {
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            source.request_stop();
        })
    {
    }
    ~DelayedStop() { m_thread.join(); }

private:
    std::thread m_thread;
};

// A loopback server for byte-exact checks: takes one connection, records the
// raw request (head and Content-Length body), writes `reply` and closes.
class RawServer {
public:
    explicit RawServer(std::string reply)
        : m_reply(std::move(reply))
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_listener, 1) != 0
            || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("raw server could not listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serveOne(); });
    }
    ~RawServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/raw"; }
    // Waits until the exchange is over.
    std::string request()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_request;
    }

private:
    void serveOne()
    {
        pollfd waiting { m_listener, POLLIN, 0 };
        if (poll(&waiting, 1, 30000) != 1)
            return;
        int connection = accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        char buffer[65536];
        std::size_t wanted = std::string::npos;
        while (m_request.size() < wanted) {
            ssize_t count = recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0)
                break;
            m_request.append(buffer, static_cast<std::size_t>(count));
            auto headEnd = m_request.find("\r\n\r\n");
            if (wanted == std::string::npos && headEnd != std::string::npos) {
                auto field = m_request.find("Content-Length: ");
                std::size_t bodyLength = field < headEnd ? std::stoul(m_request.substr(field + 16)) : 0;
                wanted = headEnd + 4 + bodyLength;
            }
        }
        send(connection, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        shutdown(connection, SHUT_RDWR);
        close(connection);
    }

    std::string m_reply;
    std::string m_request;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
};

TEST(HTTPClientTests, HeadersGoOutInOrderAndVerbatim)
{
    RawServer server("HTTP/1.1 204 No Content\r\n\r\n");
    HTTPClient client;
    HTTPRequest request(*URL::parse(server.url()), "POST");
    request.headers = { { "Zeta", "1" }, { "Alpha", "two words" }, { "X-Empty", "" }, { "Content-Type", "application/json" } };
    request.body = "{}";
    EXPECT_EQ(client.send(request)->status(), 204);
    std::string raw = server.request();
    EXPECT_NE(raw.find("POST /raw HTTP/1.1\r\n"), std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\nZeta: 1\r\nAlpha: two words\r\nX-Empty:\r\nContent-Type: application/json\r\n"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("Expect:"), std::string::npos) << raw;
    EXPECT_TRUE(raw.ends_with("\r\n\r\n{}")) << raw;
}

TEST(HTTPClientTests, OnlyTheFinalHeadIsKept)
{
    RawServer server("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                     "HTTP/1.1 200 OK\r\nX-Final: yes\r\nX-Folded: a\r\n b\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "2\r\nok\r\n0\r\nX-Trailer: late\r\n\r\n");
    HTTPClient client;
    auto response = client.send(HTTPRequest(*URL::parse(server.url())));
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->readAll(), "ok");
    auto& head = response->head();
    EXPECT_EQ(head.header("X-Interim"), std::nullopt);
    EXPECT_EQ(head.header("X-Trailer"), std::nullopt);
    EXPECT_EQ(head.header("x-final"), "yes");
    EXPECT_EQ(head.header("X-Folded"), "a b");
    EXPECT_EQ(head.headers.front(), (std::pair<std::string, std::string> { "X-Final", "yes" }));
}

TEST(HTTPClientTests, BrokenRepliesAreTransportErrors)
{
    {
        RawServer silent("");
        HTTPClient client;
        EXPECT_THROW(client.send(HTTPRequest(*URL::parse(silent.url()))), HTTPError);
    }
    {
        RawServer shortBody("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        HTTPClient client;
        auto response = client.send(HTTPRequest(*URL::parse(shortBody.url())));
        EXPECT_EQ(failureKind([&] { response->readAll(); }), HTTPError::Kind::transfer);
    }
}

TEST(HTTPClientTests, SendReturnsWithTheHeadWhileTheBodyIsHeldBack)
{
    StandInServer server;
    HTTPClient client;
    auto reply = replyWith({ "", "body" }); // nothing goes out before the pause
    reply.headers = { { "X-Trace", "abc" } };
    reply.pauseBetweenChunks = forever;
    server.enqueue("/slow", reply);

    auto response = client.send(requestTo(server, "slow"));
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->head().header("x-trace"), "abc");
    EXPECT_EQ(response->head().header("Content-Type"), "text/plain");
    server.releaseStalls();
    EXPECT_EQ(response->readAll(), "body");
}

TEST(HTTPClientTests, BodyArrivesPieceByPiece)
{
    StandInServer server;
    HTTPClient client;
    auto reply = replyWith({ "alpha", "beta", "gamma" });
    reply.pauseBetweenChunks = forever;
    server.enqueue("/pieces", reply);

    auto response = client.send(requestTo(server, "pieces"));
    std::string first;
    ASSERT_TRUE(response->readChunk(first));
    EXPECT_EQ(first, "alpha");
    server.releaseStalls();
    std::string rest;
    while (response->readChunk(rest)) { }
    EXPECT_EQ(rest, "betagamma");
    EXPECT_FALSE(response->readChunk(rest));
}

// Bytes are handed to a waiting reader in batches, never held back for more:
// whatever came before the server stalls reaches the reader, at every size
// around the batching thresholds.
TEST(HTTPClientTests, AWaitingReaderGetsWhatCameBeforeAStall)
{
    const std::size_t sizes[] = { 1, 16 * 1024 - 1, 64 * 1024 - 1, 64 * 1024 + 1, 300 * 1024 };
    for (std::size_t size : sizes) {
        StandInServer server;
        HTTPClient client;
        auto reply = replyWith({ std::string(size, 'p'), "end" });
        reply.pauseBetweenChunks = forever;
        server.enqueue("/stall", reply);
        auto request = requestTo(server, "stall");
        request.idleTimeout = 20; // a held-back piece fails the read instead of hanging
        auto response = client.send(request);
        std::string body;
        while (body.size() < size)
            ASSERT_TRUE(response->readChunk(body)) << size;
        EXPECT_EQ(body, std::string(size, 'p'));
        server.releaseStalls();
        while (response->readChunk(body)) { }
        EXPECT_EQ(body.size(), size + 3) << size;
    }
}

TEST(HTTPClientTests, BodyIsCheckedForUTF8WhenAsked)
{
    struct Case {
        std::string first, rest; // the server stalls between them
        bool checked;
        bool afterFirst, atEnd;
    };
    const Case cases[] = {
        { "caf\xC3", "\xA9 ok", true, true, true }, // a sequence cut between pieces
        { "caf\xC3", "x", true, true, false }, // ...that never finishes
        { "ok", "\xE6\xB5", true, true, false }, // the body ends inside one
        { "\xFF", "ok", true, false, false },
        { "caf\xC3\xA9", "", false, false, false }, // not asked
    };
    for (const auto& c : cases) {
        StandInServer server;
        HTTPClient client;
        auto reply = replyWith({ c.first, c.rest });
        reply.pauseBetweenChunks = forever;
        server.enqueue("/text", reply);
        auto request = requestTo(server, "text");
        request.checkUTF8 = c.checked;
        auto response = client.send(request);
        std::string body;
        while (body.size() < c.first.size() && response->readChunk(body)) { }
        EXPECT_EQ(response->bodyIsUTF8(), c.afterFirst) << ::testing::PrintToString(c.first + c.rest);
        server.releaseStalls();
        while (response->readChunk(body)) { }
        EXPECT_EQ(body, c.first + c.rest);
        EXPECT_EQ(response->bodyIsUTF8(), c.atEnd) << ::testing::PrintToString(c.first + c.rest);
    }
}

TEST(HTTPClientTests, ErrorStatusesArePassedThrough)
{
    StandInServer server;
    HTTPClient client;
    for (int status : { 201, 400, 404, 429, 500, 503 }) {
        auto reply = replyWith({ "status " + std::to_string(status) });
        reply.status = status;
        server.enqueue("/status", reply);
        auto response = client.send(requestTo(server, "status"));
        EXPECT_EQ(response->status(), status);
        EXPECT_EQ(response->readAll(), "status " + std::to_string(status));
    }
    EXPECT_EQ(client.send(requestTo(server, "unscripted"))->status(), 404);
}

TEST(HTTPClientTests, RequestGoesOutAsGiven)
{
    StandInServer server;
    HTTPClient client;
    // Large enough that curl would otherwise ask for "100-continue".
    std::string body(2 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 % 256);
    server.enqueue("/v1/upload", replyWith({ "ok" }));
    auto request = requestTo(server, "v1/upload", "POST");
    request.headers = { { "Content-Type", "application/octet-stream" }, { "X-Multi", "one" }, { "Authorization", "Bearer k" },
        { "X-Multi", "two" } };
    request.body = body;

    EXPECT_EQ(client.send(request)->readAll(), "ok");
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].path, "/v1/upload");
    EXPECT_TRUE(recorded[0].body == body);
    EXPECT_EQ(recorded[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(recorded[0].header("Authorization"), "Bearer k");
    EXPECT_EQ(recorded[0].header("Expect"), std::nullopt);
    std::vector<std::string> multi;
    for (auto& [name, value] : recorded[0].headers) {
        if (name == "X-Multi")
            multi.push_back(value);
    }
    EXPECT_EQ(multi, (std::vector<std::string> { "one", "two" }));
}

TEST(HTTPClientTests, MethodsAndBodies)
{
    struct Case {
        std::string method;
        std::string body;
    };
    Case cases[] = { { "GET", "" }, { "POST", "" }, { "PUT", "{\"a\":1}" }, { "PATCH", "x" }, { "DELETE", "" },
        { "DELETE", "gone" } };
    StandInServer server;
    HTTPClient client;
    for (auto& c : cases) {
        server.enqueue("/m", replyWith({ "done" }));
        auto request = requestTo(server, "m", c.method);
        request.body = c.body;
        EXPECT_EQ(client.send(request)->readAll(), "done") << c.method;
        auto recorded = server.requests().back();
        EXPECT_EQ(recorded.method, c.method);
        EXPECT_EQ(recorded.body, c.body) << c.method;
    }
}

TEST(HTTPClientTests, MalformedRequestsAreRefused)
{
    StandInServer server;
    HTTPClient client;
    auto injected = requestTo(server, "x");
    injected.headers = { { "X-Bad", "a\r\nX-Injected: 1" } };
    auto badName = requestTo(server, "x");
    badName.headers = { { "Bad Name", "v" } };
    auto badMethod = requestTo(server, "x", "GET /other");
    auto wrongScheme = HTTPRequest(*URL::parse("ftp://127.0.0.1:" + std::to_string(server.port()) + "/"));
    for (auto* request : { &injected, &badName, &badMethod, &wrongScheme })
        EXPECT_EQ(failureKind([&] { client.send(*request); }), HTTPError::Kind::invalidRequest);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HTTPClientTests, ConnectionDroppedMidBodyIsATransportError)
{
    StandInServer server;
    HTTPClient client;
    auto reply = replyWith({ "partial" });
    reply.dropAfterChunks = true;
    server.enqueue("/drop", reply);

    auto response = client.send(requestTo(server, "drop"));
    std::string body;
    EXPECT_EQ(failureKind([&] {
        while (response->readChunk(body)) { }
    }),
        HTTPError::Kind::transfer);
    EXPECT_EQ(body, "partial");
    // The failure stays.
    EXPECT_THROW(response->readChunk(body), HTTPError);
}

TEST(HTTPClientTests, StalledBodyEndsWithAnIdleTimeout)
{
    StandInServer server;
    HTTPClient client;
    // One byte: curl averages speed over a few seconds, so a larger start
    // would only postpone the time-out.
    auto reply = replyWith({ "s" });
    reply.stallAfterChunks = forever;
    server.enqueue("/stall", reply);
    auto request = requestTo(server, "stall");
    request.idleTimeout = 1;

    auto response = client.send(request);
    EXPECT_EQ(failureKind([&] { response->readAll(); }), HTTPError::Kind::timeout);
}

TEST(HTTPClientTests, StalledHeadEndsWithAnIdleTimeout)
{
    StandInServer server;
    HTTPClient client;
    auto reply = replyWith({ "late" });
    reply.delayBeforeHead = forever;
    server.enqueue("/late", reply);
    auto request = requestTo(server, "late");
    request.idleTimeout = 1;

    EXPECT_EQ(failureKind([&] { client.send(request); }), HTTPError::Kind::timeout);
}

TEST(HTTPClientTests, TricklingBodyOutlastsTheIdleLimit)
{
    StandInServer server;
    HTTPClient client;
    auto reply = replyWith({ "1", "2", "3", "4", "5", "6", "7", "8" });
    reply.pauseBetweenChunks = 0.4; // 2.8 s in all, each gap well under the limit
    server.enqueue("/trickle", reply);
    auto request = requestTo(server, "trickle");
    request.idleTimeout = 1;

    EXPECT_EQ(client.send(request)->readAll(), "12345678");
}

TEST(HTTPClientTests, TotalTimeoutCutsEvenAMovingBody)
{
    StandInServer server;
    HTTPClient client;
    auto reply = replyWith({ "1", "2", "3", "4", "5", "6", "7", "8" });
    reply.pauseBetweenChunks = 0.4;
    server.enqueue("/trickle", reply);
    auto request = requestTo(server, "trickle");
    request.totalTimeout = 1;

    auto response = client.send(request);
    EXPECT_EQ(failureKind([&] { response->readAll(); }), HTTPError::Kind::timeout);
}

TEST(HTTPClientTests, CancellingWhileWaitingForTheHead)
{
    StandInServer server;
    HTTPClient client;
    auto reply = replyWith({ "never" });
    reply.delayBeforeHead = forever;
    server.enqueue("/wait", reply);

    std::stop_source stop;
    DelayedStop stopper(stop);
    EXPECT_THROW(client.send(requestTo(server, "wait"), stop.get_token()), CancellationError);
}

TEST(HTTPClientTests, CancellingWhileReadingTheBody)
{
    StandInServer server;
    HTTPClient client;
    auto reply = replyWith({ "first" });
    reply.stallAfterChunks = forever;
    server.enqueue("/body", reply);

    std::stop_source stop;
    auto response = client.send(requestTo(server, "body"), stop.get_token());
    std::string body;
    ASSERT_TRUE(response->readChunk(body));
    {
        DelayedStop stopper(stop);
        EXPECT_THROW(while (response->readChunk(body)) { }, CancellationError);
    }
    EXPECT_THROW(response->readChunk(body), CancellationError);
}

TEST(HTTPClientTests, AStoppedTokenSendsNothing)
{
    StandInServer server;
    HTTPClient client;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(client.send(requestTo(server, "x"), stop.get_token()), CancellationError);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HTTPClientTests, RedirectsAreFollowedOnlyWhenAsked)
{
    StandInServer server;
    HTTPClient client;
    auto redirect = replyWith({});
    redirect.status = 302;
    redirect.headers = { { "Location", "/new" } };

    server.enqueue("/old", redirect);
    auto response = client.send(requestTo(server, "old"));
    EXPECT_EQ(response->status(), 302);
    EXPECT_EQ(response->head().header("Location"), "/new");
    EXPECT_EQ(response->readAll(), "");

    server.enqueue("/old", redirect);
    server.enqueue("/new", replyWith({ "arrived" }));
    auto request = requestTo(server, "old");
    request.followRedirects = true;
    response = client.send(request);
    EXPECT_EQ(response->status(), 200);
    EXPECT_EQ(response->readAll(), "arrived");
    EXPECT_EQ(server.requests().back().path, "/new");
}

TEST(HTTPClientTests, RedirectsLeadOnlyToHTTP)
{
    StandInServer server;
    HTTPClient client;
    auto redirect = replyWith({});
    redirect.status = 301;
    redirect.headers = { { "Location", "file:///etc/passwd" } };
    server.enqueue("/old", redirect);
    auto request = requestTo(server, "old");
    request.followRedirects = true;
    EXPECT_THROW(client.send(request), HTTPError);
}

TEST(HTTPClientTests, ConnectionRefusedIsAConnectError)
{
    int port = 0;
    {
        StandInServer closed;
        port = closed.port();
    }
    HTTPClient client;
    HTTPRequest request(*URL::parse("http://127.0.0.1:" + std::to_string(port) + "/"));
    try {
        client.send(request);
        FAIL() << "connected to a closed port";
    } catch (const HTTPError& error) {
        EXPECT_EQ(error.kind(), HTTPError::Kind::connect);
        EXPECT_NE(std::string(error.what()).find("connect"), std::string::npos) << error.what();
    }
}

TEST(HTTPClientTests, SequentialRequestsReuseOneConnection)
{
    StandInServer server;
    HTTPClient client;
    for (int i = 0; i < 3; ++i) {
        server.enqueue("/again", replyWith({ "reply" }));
        EXPECT_EQ(client.send(requestTo(server, "again"))->readAll(), "reply");
    }
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[1].remotePort, recorded[0].remotePort);
    EXPECT_EQ(recorded[2].remotePort, recorded[0].remotePort);
}

TEST(HTTPClientTests, DroppingAnUnreadResponseAbortsItsTransfer)
{
    StandInServer server;
    HTTPClient client;
    auto stalled = replyWith({ "some" });
    stalled.stallAfterChunks = forever;
    server.enqueue("/abandoned", stalled);
    server.enqueue("/next", replyWith({ "fine" }));

    client.send(requestTo(server, "abandoned")).reset();
    EXPECT_EQ(client.send(requestTo(server, "next"))->readAll(), "fine");
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_NE(recorded[1].remotePort, recorded[0].remotePort); // the half-read connection is not reused
}

TEST(HTTPClientTests, ResponsesOutliveTheirClient)
{
    StandInServer server;
    auto reply = replyWith({ "a", "b" });
    reply.pauseBetweenChunks = forever;
    server.enqueue("/late", reply);
    std::unique_ptr<HTTPResponse> response;
    {
        HTTPClient client;
        response = client.send(requestTo(server, "late"));
    }
    server.releaseStalls();
    EXPECT_EQ(response->readAll(), "ab");
}

TEST(HTTPClientTests, ConcurrentRequestsFromManyThreads)
{
    StandInServer server;
    // A client of its own: idle connections of the shared one would keep the
    // server's workers waiting at shutdown.
    auto client = std::make_shared<HTTPClient>();
    EXPECT_EQ(HTTPClient::shared(), HTTPClient::shared());
    constexpr int threads = 8;
    constexpr int perThread = 6;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            auto reply = replyWith({ "thread " + std::to_string(t), " request " + std::to_string(i) });
            server.enqueue("/t" + std::to_string(t), reply);
        }
    }
    std::atomic<int> matches = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                auto request = requestTo(server, "t" + std::to_string(t), "POST");
                request.body = std::to_string(t * 100 + i);
                auto body = client->send(request)->readAll();
                if (body == "thread " + std::to_string(t) + " request " + std::to_string(i))
                    ++matches;
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(matches, threads * perThread);
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(threads * perThread));
}

TEST(HTTPClientTests, LargeBodyArrivesWhole)
{
    StandInServer server;
    HTTPClient client;
    constexpr std::size_t chunkSize = 1024 * 1024;
    constexpr int chunkCount = 50;
    std::vector<std::string> chunks;
    for (int i = 0; i < chunkCount; ++i)
        chunks.emplace_back(chunkSize, static_cast<char>('a' + i % 26));
    server.enqueue("/large", replyWith(chunks));

    auto response = client.send(requestTo(server, "large"));
    std::size_t total = 0;
    std::size_t mismatches = 0;
    std::string piece;
    while (true) {
        piece.clear();
        if (!response->readChunk(piece))
            break;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] != static_cast<char>('a' + (total + i) / chunkSize % 26))
                ++mismatches;
        }
        total += piece.size();
    }
    EXPECT_EQ(total, chunkSize * chunkCount);
    EXPECT_EQ(mismatches, 0u);
}

// Fresh buffers would fault in every page of each large body anew.
TEST(HTTPClientTests, LargeBodiesReuseTheRoomOfEarlierOnes)
{
    StandInServer server;
    HTTPClient client;
    std::vector<std::string> chunks(6, std::string(1024 * 1024, 'b'));
    server.enqueue("/first", replyWith(chunks));
    server.enqueue("/second", replyWith(chunks));

    // The start of every large piece handed over, read as a stream reader
    // does: each piece emptied before the next is read.
    auto largePieces = [&](std::string_view path) {
        std::set<const char*> starts;
        auto response = client.send(requestTo(server, path));
        std::string piece;
        std::size_t total = 0;
        for (;;) {
            piece.clear();
            if (!response->readChunk(piece))
                break;
            total += piece.size();
            if (piece.capacity() >= 1024 * 1024)
                starts.insert(piece.data());
        }
        EXPECT_EQ(total, chunks.size() * chunks[0].size());
        return starts;
    };
    auto first = largePieces("first");
    auto second = largePieces("second");
    ASSERT_FALSE(second.empty());
    for (const char* start : second)
        EXPECT_TRUE(first.contains(start)) << "the second body came in a buffer of its own";
}

TEST(HTTPClientTests, SlowReaderHoldsTheServerBackAndGetsTheWholeBody)
{
    StandInServer server;
    HTTPClient client;
    // Far more than the client holds for a reader before it pauses the
    // transfer, plus what the kernel buffers on both sides of the connection.
    constexpr std::size_t chunkCount = 40;
    std::vector<std::string> chunks(chunkCount, std::string(1024 * 1024, 'z'));
    server.enqueue("/large", replyWith(chunks));

    auto response = client.send(requestTo(server, "large"));
    // Unread, the body must stop coming; a client that kept receiving would
    // let the server write it all in a moment. (The server gives up on a
    // write after 5 s, so the wait stays well below that.)
    EXPECT_FALSE(server.waitForChunksWritten(chunkCount, 2.0)) << "the transfer never paused";
    EXPECT_LT(server.chunksWritten(), chunkCount);

    std::string body = response->readAll();
    EXPECT_EQ(body.size(), chunkCount * 1024 * 1024);
    EXPECT_EQ(body.find_first_not_of('z'), std::string::npos);
    EXPECT_TRUE(server.waitForChunksWritten(chunkCount, 30));
}

// The worker holds a reader's unread bytes up to a bound and then pauses the
// transfer; a stop must still end the read at once, bytes held or not, and
// leave the client free for the next request.
TEST(HTTPClientTests, AStopEndsAReadHeldAtTheBound)
{
    StandInServer server;
    HTTPClient client;
    constexpr std::size_t chunkCount = 40;
    std::vector<std::string> chunks(chunkCount, std::string(1024 * 1024, 'q'));
    server.enqueue("/large", replyWith(chunks));
    server.enqueue("/next", replyWith({ "fine" }));

    std::stop_source stop;
    auto response = client.send(requestTo(server, "large"), stop.get_token());
    // More than the bound has gone out; the reader has taken none of it.
    ASSERT_TRUE(server.waitForChunksWritten(3, 30));
    stop.request_stop();
    std::string body;
    EXPECT_THROW(response->readChunk(body), CancellationError);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(client.send(requestTo(server, "next"))->readAll(), "fine");
}

TEST(HTTPClientTests, ReadAllStopsPastTheLimit)
{
    StandInServer server;
    HTTPClient client;
    auto reply = replyWith({ "0123456789", "more" });
    reply.pauseBetweenChunks = forever;
    server.enqueue("/big", reply);
    EXPECT_EQ(client.send(requestTo(server, "big"))->readAll(4), "0123456789");
}

} // namespace
} // namespace zephra
