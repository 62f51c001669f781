// Round trips and start-up of MCP servers over stdio through our client.
//
//   MCPBenchmark echo <server.js> <calls>     median and p90 of "echo" round trips, µs
//   MCPBenchmark startup <server.js> <servers> <rounds>
//       start-up plus tool listing: one server alone (the median of every start) and
//       all of them at once through the server manager, median ms of the rounds
//
// Used by Benchmarks/mcp_stdio.sh, which runs the official TypeScript client
// beside it.
#include "ZephraCodeKit/MCP/MCPClient.h"
#include "ZephraCodeKit/MCP/MCPManager.h"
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

int echo(const std::string& server, int calls)
{
    auto client = MCPClient::connectStdio("node", { server, "stdio" }, {}, std::filesystem::current_path(), 60);
    auto arguments = JSONValue::object({ { "message", "hello from the benchmark" } });
    for (int i = 0; i < 50; ++i) // warm-up: the server's JIT, our first allocations
        client->callTool("echo", arguments);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        auto start = Clock::now();
        auto result = client->callTool("echo", arguments);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (result.text != "Echo: hello from the benchmark") {
            std::fprintf(stderr, "unexpected answer: %s\n", result.text.c_str());
            return 1;
        }
    }
    client->close();
    std::printf("ours  echo round trip over %d calls: median %.1f us, p90 %.1f us\n", calls, percentile(micros, 0.5),
        percentile(micros, 0.9));
    return 0;
}

double startManager(const std::string& server, int count)
{
    std::map<std::string, MCPServerConfig> servers;
    for (int i = 0; i < count; ++i)
        servers["s" + std::to_string(i)]
            = MCPServerConfig { MCPServerConfig::Stdio { "node", { server, "stdio" }, {} }, {}, true };
    MCPManager::StartOptions options;
    options.workingDirectory = std::filesystem::current_path();
    auto start = Clock::now();
    auto manager = MCPManager::start(servers, options);
    double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (const auto& [name, status] : manager->statuses())
        if (status.kind != MCPServerStatus::Kind::connected) {
            std::fprintf(stderr, "%s did not connect: %s\n", name.c_str(), status.text.c_str());
            std::exit(1);
        }
    manager->shutdown();
    return elapsed;
}

int startup(const std::string& server, int count, int rounds)
{
    // The servers are alike, so the floor is one server alone: the median of
    // every single start, not the slowest of a handful (a maximum of noisy
    // samples would flatter the ratio). Alone and together alternate.
    std::vector<double> alone, together;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < count; ++i)
            alone.push_back(startManager(server, 1));
        together.push_back(startManager(server, count));
    }
    double one = percentile(alone, 0.5);
    double all = percentile(together, 0.5);
    std::printf("start-up and tool listing, medians over %d rounds: one server alone %.0f ms (%zu starts), %d at once "
                "%.0f ms (%.2fx; goal at most 1.20x)\n",
        rounds, one, alone.size(), count, all, all / one);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "echo")
        return echo(argv[2], std::atoi(argv[3]));
    if (argc >= 5 && std::string(argv[1]) == "startup")
        return startup(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: MCPBenchmark echo <server.js> <calls> | startup <server.js> <servers> <rounds>\n");
    return 2;
}
