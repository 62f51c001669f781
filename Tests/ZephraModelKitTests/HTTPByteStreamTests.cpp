#include "ZephraModelKit/HTTPByteStream.h"

#include "Peers/StandInServer.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zephra {
namespace {

using testing::ScriptedReply;
using testing::StandInServer;

constexpr double forever = 3600;

HTTPRequest requestTo(const StandInServer& server, std::string_view path)
{
    return HTTPRequest(URL::parse(server.baseURL())->appendingPathComponent(path));
}

ScriptedReply replyWith(std::vector<std::string> chunks)
{
    ScriptedReply reply;
    reply.contentType = "text/plain";
    reply.chunks = std::move(chunks);
    return reply;
}

std::vector<std::string> allLines(HTTPByteStream stream)
{
    auto lines = std::move(stream).lines();
    std::vector<std::string> result;
    while (auto line = lines.next())
        result.push_back(*line);
    EXPECT_EQ(lines.next(), std::nullopt); // stays done
    return result;
}

class HTTPByteStreamTests : public ::testing::Test {
protected:
    StandInServer server;
    HTTPClient client;
};

TEST_F(HTTPByteStreamTests, BytesComeInOrderAcrossChunks)
{
    auto reply = replyWith({ "ab", "", "c", "", "d" });
    reply.pauseBetweenChunks = 0.01;
    reply.headers = { { "X-Kind", "bytes" } };
    server.enqueue("/bytes", reply);

    auto [stream, head] = streamedBytes(client, requestTo(server, "bytes"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("X-Kind"), "bytes");
    std::string bytes;
    while (auto byte = stream.next())
        bytes += static_cast<char>(*byte);
    EXPECT_EQ(bytes, "abcd");
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST_F(HTTPByteStreamTests, HeadComesBeforeTheBody)
{
    auto reply = replyWith({ "", "late\n" });
    reply.pauseBetweenChunks = forever;
    server.enqueue("/late", reply);

    auto [stream, head] = streamedBytes(client, requestTo(server, "late"));
    EXPECT_EQ(head.status, 200);
    server.releaseStalls();
    EXPECT_EQ(allLines(std::move(stream)), (std::vector<std::string> { "late" }));
}

TEST_F(HTTPByteStreamTests, LinesAcrossChunkBoundaries)
{
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    Case cases[] = {
        { { "one\r", "\ntw", "o\n\nthree" }, { "one", "two", "three" } },
        { { "ends with a feed\n" }, { "ends with a feed" } },
        { { "caf\xC3", "\xA9\xE2\x80", "\xA8" "next" }, { "caf\xC3\xA9", "next" } },
        { { "bad \xFF\n" }, { "bad \xEF\xBF\xBD" } },
        { { "\n\r\n" }, {} },
        { {}, {} },
    };
    for (auto& c : cases) {
        server.enqueue("/lines", replyWith(c.chunks));
        auto [stream, head] = streamedBytes(client, requestTo(server, "lines"));
        EXPECT_EQ(allLines(std::move(stream)), c.lines) << ::testing::PrintToString(c.chunks);
    }
}

TEST_F(HTTPByteStreamTests, FailureAfterTheHeadReachesTheReader)
{
    auto reply = replyWith({ "line one\npart" });
    reply.dropAfterChunks = true;
    server.enqueue("/drop", reply);

    auto [stream, head] = streamedBytes(client, requestTo(server, "drop"));
    EXPECT_EQ(head.status, 200);
    auto lines = std::move(stream).lines();
    EXPECT_EQ(lines.next(), "line one");
    EXPECT_THROW(lines.next(), HTTPError);
}

TEST_F(HTTPByteStreamTests, FailureBeforeTheHeadReachesTheCaller)
{
    int port = 0;
    {
        StandInServer closed;
        port = closed.port();
    }
    HTTPRequest request(*URL::parse("http://127.0.0.1:" + std::to_string(port) + "/"));
    EXPECT_THROW(streamedBytes(client, request), HTTPError);
}

TEST_F(HTTPByteStreamTests, CancellationWhileWaitingForTheHead)
{
    auto reply = replyWith({ "never" });
    reply.delayBeforeHead = forever;
    server.enqueue("/wait", reply);
    std::stop_source stop;
    std::jthread stopper([&] {
        server.waitForRequests(1, 30);
        stop.request_stop();
    });
    EXPECT_THROW(streamedBytes(client, requestTo(server, "wait"), stop.get_token()), CancellationError);
}

TEST_F(HTTPByteStreamTests, CancellationWhileReadingBytes)
{
    auto reply = replyWith({ "x" });
    reply.stallAfterChunks = forever;
    server.enqueue("/stall", reply);
    std::stop_source stop;
    auto [stream, head] = streamedBytes(client, requestTo(server, "stall"), stop.get_token());
    EXPECT_EQ(stream.next(), 'x');
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    EXPECT_THROW(stream.next(), CancellationError);
}

} // namespace
} // namespace zephra
