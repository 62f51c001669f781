// The event-stream parser and round trips to remote MCP servers through our
// HTTP transports.
//
//   MCPRemoteBenchmark parse <MiB>            parser throughput, median MB/s of 5 runs
//   MCPRemoteBenchmark echo <url> <calls>     "echo" round trips over streamable HTTP,
//   MCPRemoteBenchmark sse <url> <calls>      or over the event-stream transport:
//                                             median and p90, µs
//
// Used by Benchmarks/mcp_remote.sh, which starts server-everything in both modes.
#include "ZephraCodeKit/MCP/MCPClient.h"
#include "ZephraCodeKit/MCP/SSEParser.h"
#include "ZephraCodeKit/MCP/SSETransport.h"
#include "ZephraCodeKit/MCP/StreamableHTTPTransport.h"
#include "Percentile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zephra;
using Clock = std::chrono::steady_clock;

namespace {

using benchmarks::percentile;

// Measures the parser alone: a stream of identical events of roughly 1 KB, built up to the
// requested size, rounded up to a whole event.
int parse(int mebibytes)
{
    // Each event has event, id and data fields and ends with the blank line that closes it.
    std::string event = "event: message\nid: 42\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{\"data\":\""
        + std::string(900, 'x') + "\"}}\n\n";
    std::string stream;
    while (stream.size() < static_cast<std::size_t>(mebibytes) * 1024 * 1024)
        stream += event;
    std::vector<double> rates;
    std::size_t total = 0;
    // Each run uses a fresh parser so no partial event carries over from the previous run.
    for (int run = 0; run < 5; ++run) {
        SSEParser parser;
        std::vector<SSEEvent> events;
        auto start = Clock::now();
        for (std::size_t offset = 0; offset < stream.size(); offset += 16384) {
            // Feeding 16 KB slices makes events straddle slice boundaries, so the parser's
            // buffering of incomplete lines is exercised.
            parser.feed(std::string_view(stream).substr(offset, 16384), events);
            // The total counts all five runs and is divided by 5 when printed.
            total += events.size();
            events.clear();
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // The rate is in decimal megabytes (1e6), while the stream size is given in mebibytes.
        rates.push_back(static_cast<double>(stream.size()) / seconds / 1e6);
    }
    std::printf("parse %d MiB: median %.0f MB/s (%zu events)\n", mebibytes, percentile(rates, 0.5), total / 5);
    return 0;
}

// Both transports share one HTTPClient. The event-stream transport must be started before
// MCPClient::connect takes it.
int echo(const std::string& text, int calls, bool sse)
{
    auto url = URL::parse(text);
    // An unparsable URL exits with 2, as a usage error does.
    if (!url)
        return 2;
    auto client = std::make_shared<HTTPClient>();
    std::unique_ptr<MCPTransport> transport;
    if (sse) {
        auto events = std::make_unique<SSETransport>(*url, std::map<std::string, std::string> {}, nullptr, client);
        events->start(30, {});
        transport = std::move(events);
    } else {
        transport = std::make_unique<StreamableHTTPTransport>(*url, std::map<std::string, std::string> {}, nullptr, client);
    }
    auto mcp = MCPClient::connect(std::move(transport), 60);
    auto arguments = JSONValue::object({ { "message", "hello from the benchmark" } });
    // Fifty untimed calls warm up the connection and the server before timing.
    for (int i = 0; i < 50; ++i)
        mcp->callTool("echo", arguments);
    std::vector<double> micros;
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        // Only the time is kept; the answer is not checked.
        mcp->callTool("echo", arguments);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf("%s echo, %d calls: median %.0f µs, p90 %.0f µs\n", sse ? "sse" : "streamable HTTP", calls,
        percentile(micros, 0.5), percentile(micros, 0.9));
    mcp->close();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // With no arguments the mode is empty and falls through to the usage message.
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "parse" && argc == 3)
        return parse(std::atoi(argv[2]));
    // The "echo" and "sse" modes share one function, told apart by the flag.
    if ((mode == "echo" || mode == "sse") && argc == 4)
        return echo(argv[2], std::atoi(argv[3]), mode == "sse");
    std::fprintf(stderr, "usage: MCPRemoteBenchmark parse <MiB> | echo <url> <calls> | sse <url> <calls>\n");
    return 2;
}
