// Our side of the gateway stream comparison (see gateway_stream.sh): the
// gateway provider reading a recorded ~50 MB reply from the local gateway
// server and turning it into model events, through the authorised call. Beside
// it, what the parts cost: the HTTP client reading the bytes alone, and the
// line reader over the recording in memory.
//
//   ZEPHRA_GATEWAY_URL=http://127.0.0.1:<port>/ GatewayProviderBenchmark

#include "GatewayRecording.h"
#include "ZephraModelKit/EventStreamLines.h"
#include "ZephraModelKit/Service/GatewayReplyReader.h"
#include "ZephraModelKit/Service/ZephraGatewayProvider.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

using namespace zephra;

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void GatewayStream(benchmark::State& state)
{
    const char* url = std::getenv("ZEPHRA_GATEWAY_URL");
    if (!url) {
        state.SkipWithError("ZEPHRA_GATEWAY_URL is not set");
        return;
    }
    // One client for every repetition, as the application keeps one (and as
    // the Anthropic provider's benchmark does).
    static const auto client = std::make_shared<HTTPClient>();
    ZephraGatewayProvider provider(*URL::parse(url), "zephra-pro", "bench-session", "main", std::nullopt,
        std::nullopt, std::nullopt, [](bool, std::stop_token) { return std::string("bench-token"); }, client,
        std::make_shared<HistoryTrust>(), nullptr);
    ModelRequest request;
    request.messages = { Message::user("escreva muito") };
    std::size_t events = 0;
    double processSeconds = 0;
    double readerSeconds = 0;
    for (auto _ : state) {
        events = 0;
        double before = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        double readerBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        ModelEventStream stream = provider.stream(request);
        try {
            while (auto event = stream.next())
                ++events;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        processSeconds += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before;
        readerSeconds += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - readerBefore;
    }
    state.counters["events"] = static_cast<double>(events);
    // Every thread of ours, the HTTP client's included, and the reading
    // thread's own share.
    state.counters["process_cpu_ms"] = processSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["reader_cpu_ms"] = readerSeconds * 1000 / static_cast<double>(state.iterations());
}

void BytesOnly(benchmark::State& state)
{
    const char* url = std::getenv("ZEPHRA_GATEWAY_URL");
    if (!url) {
        state.SkipWithError("ZEPHRA_GATEWAY_URL is not set");
        return;
    }
    HTTPClient client;
    HTTPRequest request(URL::parse(url)->appendingPathComponent("api/v1/agent/messages"), "POST");
    request.headers = { { "Authorization", "Bearer bench-token" }, { "Content-Type", "application/json" } };
    request.body = "{}";
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        auto response = client.send(request);
        std::string chunk;
        while (response->readChunk(chunk)) {
            bytes += chunk.size();
            chunk.clear();
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void ReaderOnly(benchmark::State& state)
{
    static const auto recording = benchmarks::makeGatewayRecording(50 * 1024 * 1024);
    std::size_t events = 0;
    for (auto _ : state) {
        events = 0;
        GatewayReplyReader reader;
        EventStreamLines lines;
        ValueQueue<ModelEvent> batch;
        constexpr std::size_t chunk = 4 * 1024; // as the provider decodes
        for (std::size_t at = 0; at < recording.body.size(); at += chunk) {
            lines.feed(
                std::string_view(recording.body).substr(at, chunk),
                [&](std::string_view line) { return reader.read(line, batch); },
                [&](std::string_view bytes, std::size_t start) { return reader.claimDelta(bytes, start, batch); });
            events += batch.size();
            batch.clear();
        }
    }
    if (events != recording.events)
        state.SkipWithError("unexpected event count");
    state.counters["events"] = static_cast<double>(events);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.body.size()));
}

} // namespace

BENCHMARK(BytesOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(ReaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(GatewayStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
