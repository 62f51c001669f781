#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/WebFetchTool.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include "Peers/StandInServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

namespace zephra {
namespace {

using testing::ScriptedReply;
using testing::StandInServer;

ScriptedReply page(std::string contentType, std::string body, int status = 200)
{
    ScriptedReply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    reply.chunks = { std::move(body) };
    return reply;
}

// A file holding the text, for a command to read.
class ScratchInput {
public:
    explicit ScratchInput(const std::string& text)
    {
        char pattern[] = "zephra-webfetch-XXXXXX";
        int fd = mkstemp(pattern);
        m_path = pattern;
        if (fd >= 0) {
            [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
            ::close(fd);
        }
    }
    ~ScratchInput() { ::unlink(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

ScriptedReply redirect(std::string location, int status = 302)
{
    ScriptedReply reply = page("text/plain", "moved", status);
    reply.headers = { { "Location", std::move(location) } };
    return reply;
}

class WebFetchToolTest : public ::testing::Test {
protected:
    ToolOutput fetch(const std::string& url, std::stop_token token = {})
    {
        return tool.run(JSONValue::object({ { "url", url } }), context, token);
    }
    std::string address(const std::string& path) const { return server.baseURL() + path; }

    StandInServer server;
    WebFetchTool tool { WebFetchTool::defaultSession(), 100000, 5242880 };
    ToolContext context { "/" };
};

TEST_F(WebFetchToolTest, RefusesWhatIsNotAnAbsoluteHTTPAddress)
{
    for (JSONValue url : { JSONValue("ftp://example.com/x"), JSONValue("mailto:a@b.c"), JSONValue("docs/page.html"),
             JSONValue("http://"), JSONValue(42) }) {
        auto output = tool.run(JSONValue::object({ { "url", url } }), context, {});
        EXPECT_EQ(output, ToolOutput::error("url must be an absolute http(s) URL")) << url.serialized();
    }
    EXPECT_EQ(tool.run(JSONValue::object({}), context, {}), ToolOutput::error("url must be an absolute http(s) URL"));
}

TEST_F(WebFetchToolTest, RendersEachKindOfBody)
{
    server.enqueue("/page", page("text/html; charset=utf-8", "<html><head><title>T</title></head><p>Hi &amp; bye</p></html>"));
    server.enqueue("/data", page("application/json", "{\"a\":1}"));
    server.enqueue("/image.svg", page("image/svg+xml", "<svg/>"));
    server.enqueue("/file.pdf", page("application/pdf", std::string(1234, 'x')));
    server.enqueue("/plain", page("", "<p>not converted</p>"));
    server.enqueue("/upper", page("TEXT/HTML", "<b>bold</b>"));

    EXPECT_EQ(fetch(address("page")), ToolOutput("URL: " + address("page") + "\n\nTitle: T\n\nHi & bye", false));
    EXPECT_EQ(fetch(address("data")), ToolOutput("URL: " + address("data") + "\n\n{\"a\":1}", false));
    EXPECT_EQ(fetch(address("image.svg")), ToolOutput("URL: " + address("image.svg") + "\n\n<svg/>", false));
    EXPECT_EQ(fetch(address("file.pdf")),
        ToolOutput("URL: " + address("file.pdf") + "\n\n[binary content: application/pdf, 1234 bytes — not shown]", false));
    EXPECT_EQ(fetch(address("upper")), ToolOutput("URL: " + address("upper") + "\n\nbold", false));

    auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("User-Agent"), "ZephraCode/0.1 (+https://zephra.app)");
    EXPECT_EQ(requests[0].header("Accept"), "text/html,text/markdown,text/plain,application/json;q=0.9,*/*;q=0.5");
    EXPECT_NE(requests[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}

TEST_F(WebFetchToolTest, ABodyWithoutContentTypeIsShownAsText)
{
    // A reply with no Content-Type at all: a raw socket would be needed to
    // leave the header out, so check the rule through a type-less reply of
    // the stand-in, which sends an empty type.
    server.enqueue("/plain", page("", "<p>as is</p>"));
    auto output = fetch(address("plain"));
    EXPECT_FALSE(output.isError);
    EXPECT_NE(output.text.find("<p>as is</p>"), std::string::npos) << output.text;
}

TEST_F(WebFetchToolTest, FollowsRedirectsOnTheSameHostOnly)
{
    server.enqueue("/start", redirect("/second", 301));
    server.enqueue("/second", redirect(address("third"), 307));
    server.enqueue("/third", page("text/plain", "arrived"));
    EXPECT_EQ(fetch(address("start")), ToolOutput("URL: " + address("third") + "\n\narrived", false));

    std::string elsewhere = "http://127.0.0.2:" + std::to_string(server.port()) + "/x";
    server.enqueue("/away", redirect(elsewhere));
    EXPECT_EQ(fetch(address("away")),
        ToolOutput("The URL redirected to a different host: " + elsewhere
                + "\nCall WebFetch again with that URL if you want to follow it.",
            false));

    server.enqueue("/nowhere", page("text/plain", "moved", 302));
    EXPECT_EQ(fetch(address("nowhere")), ToolOutput::error("HTTP 302 fetching " + address("nowhere")));
    server.enqueue("/missing", page("text/html", "<p>not found page</p>", 404));
    EXPECT_EQ(fetch(address("missing")), ToolOutput::error("HTTP 404 fetching " + address("missing")));
}

TEST_F(WebFetchToolTest, StopsAfterFiveRedirects)
{
    for (int i = 0; i < 5; ++i)
        server.enqueue("/r" + std::to_string(i), redirect("/r" + std::to_string(i + 1)));
    server.enqueue("/r5", page("text/plain", "five hops"));
    EXPECT_EQ(fetch(address("r0")), ToolOutput("URL: " + address("r5") + "\n\nfive hops", false));

    for (int i = 0; i < 6; ++i)
        server.enqueue("/loop", redirect("/loop"));
    std::string written = address("loop");
    EXPECT_EQ(fetch(written),
        ToolOutput::error("Too many redirects (5) fetching " + written + "; this may be a redirect loop"));
}

TEST_F(WebFetchToolTest, CutsBodiesAtTheByteCapAndTextAtTheCharacterCap)
{
    WebFetchTool small(WebFetchTool::defaultSession(), 10, 16);
    server.enqueue("/long", page("text/plain", std::string(100, 'a')));
    EXPECT_EQ(small.run(JSONValue::object({ { "url", address("long") } }), context, {}),
        ToolOutput("URL: " + address("long") + "\n\naaaaaaaaaa\n\n[Content truncated at 10 characters]", false));

    // The 16th byte is the first of a two-byte letter.
    server.enqueue("/split", page("text/plain", "aaaaaaaaaaaaaaa\xC3\xA9tail"));
    WebFetchTool wide(WebFetchTool::defaultSession(), 100, 16);
    EXPECT_EQ(wide.run(JSONValue::object({ { "url", address("split") } }), context, {}),
        ToolOutput("URL: " + address("split") + "\n\naaaaaaaaaaaaaaa\xEF\xBF\xBD", false));

    server.enqueue("/blob", page("application/octet-stream", std::string(100, 'b')));
    EXPECT_EQ(small.run(JSONValue::object({ { "url", address("blob") } }), context, {}),
        ToolOutput("URL: " + address("blob") + "\n\n[binary content: application/octet-stream, 16 bytes — not shown]",
            false));
}

std::string gzipped(const std::string& text)
{
    ScratchInput input(text);
    std::string command = "gzip -c < '" + input.path() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        out.append(buffer, n);
    return out;
}

TEST_F(WebFetchToolTest, CompressedPagesArriveDecoded)
{
    std::string body;
    for (int i = 0; i < 2000; ++i)
        body += "{\"line\": " + std::to_string(i) + "}\n";
    // A type the stand-in never compresses by itself, so the body goes out
    // exactly as compressed here.
    ScriptedReply reply = page("application/x-ndjson", gzipped(body));
    reply.headers = { { "Content-Encoding", "gzip" } };
    ASSERT_LT(reply.chunks[0].size(), body.size() / 4);
    server.enqueue("/big", reply);
    EXPECT_EQ(fetch(address("big")), ToolOutput("URL: " + address("big") + "\n\n" + body, false));
}

TEST_F(WebFetchToolTest, CancellationEndsAWaitingFetchAsAFailure)
{
    ScriptedReply slow = page("text/plain", "first");
    slow.stallAfterChunks = 30;
    server.enqueue("/slow", slow);
    std::stop_source stop;
    std::jthread canceller([&] {
        if (server.waitForRequests(1, 10))
            stop.request_stop();
    });
    auto output = fetch(address("slow"), stop.get_token());
    EXPECT_EQ(output, ToolOutput::error("Failed to fetch " + address("slow") + ": cancelled"));
    server.releaseStalls();
}

TEST_F(WebFetchToolTest, AConnectionThatFailsIsReported)
{
    std::string closed = "http://127.0.0.1:1/x";
    auto output = fetch(closed);
    EXPECT_TRUE(output.isError);
    EXPECT_TRUE(output.text.starts_with("Failed to fetch " + closed + ": ")) << output.text;
}

} // namespace
} // namespace zephra
