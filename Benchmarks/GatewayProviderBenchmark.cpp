// Our side of the gateway stream comparison (see gateway_stream.sh): the
// gateway provider reading a recorded ~50 MB reply from the local gateway
// server and turning it into model events, through the authorised call. Beside
// it, what the parts cost: the HTTP client reading the bytes alone, the line
// reader over the recording in memory, and the reading thread's whole share
// (reader and consumer) without the network.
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
        constexpr std::size_t chunk = 1024; // as the provider decodes
        for (std::size_t at = 0; at < recording.body.size(); at += chunk) {
            lines.feed(
                std::string_view(recording.body).substr(at, chunk),
                [&](std::string_view line) { return reader.read(line, batch); },
                [&](std::string_view bytes, std::size_t start) { return reader.claimDeltas(bytes, start, batch); });
            events += batch.size();
            batch.clear();
        }
    }
    if (events != recording.events)
        state.SkipWithError("unexpected event count");
    state.counters["events"] = static_cast<double>(events);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.body.size()));
}

// The reading thread's whole share without the network: the recording handed
// over in pieces as the HTTP client hands them, decoded a part at a time as
// the provider decodes, and every event taken out of the stream by the
// consumer.
void ReaderAndConsumer(benchmark::State& state)
{
    static const auto recording = benchmarks::makeGatewayRecording(50 * 1024 * 1024);
    class Source final : public Channel<ModelEvent>::Source {
    public:
        bool fill(ValueQueue<ModelEvent>& ready, const std::stop_token&) override
        {
            constexpr std::size_t piece = 256 * 1024; // a network read's worth
            constexpr std::size_t slice = 1024; // as the provider decodes
            const std::string& body = recording.body;
            if (m_at == body.size())
                return false;
            std::size_t end = std::min(body.size(), m_at + slice);
            if (end < body.size()) {
                std::size_t lineFeed = body.find('\n', end - 1);
                end = lineFeed == std::string::npos ? body.size() : lineFeed + 1;
            }
            // Where a piece of the HTTP client would end.
            std::size_t pieceEnd = (m_at / piece + 1) * piece;
            if (end > pieceEnd)
                end = std::min(end, pieceEnd);
            m_lines.feed(
                std::string_view(body).substr(m_at, end - m_at),
                [&](std::string_view line) { return m_reader.read(line, ready); },
                [&](std::string_view bytes, std::size_t start) { return m_reader.claimDeltas(bytes, start, ready, true); });
            m_at = end;
            return true;
        }

    private:
        std::size_t m_at = 0;
        GatewayReplyReader m_reader;
        EventStreamLines m_lines;
    };
    std::size_t events = 0;
    for (auto _ : state) {
        events = 0;
        auto stream = Channel<ModelEvent>::pull(std::make_unique<Source>());
        while (auto event = stream.next())
            ++events;
    }
    if (events != recording.events)
        state.SkipWithError("unexpected event count");
    state.counters["events"] = static_cast<double>(events);
    state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(events) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BytesOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(ReaderOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(ReaderAndConsumer)->Unit(benchmark::kMillisecond);
BENCHMARK(GatewayStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
