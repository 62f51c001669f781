// Our side of the provider stream comparison (see provider_stream.sh):
// AnthropicProvider reading a recorded event stream from a local server and
// turning it into model events. The assembler alone over the same recording,
// without the network, shows what the parsing costs.
//
//   ZEPHRA_ANTHROPIC_URL=http://127.0.0.1:<port>/ AnthropicProviderBenchmark

#include "AnthropicRecording.h"
#include "ZephraCodeKit/Providers/AnthropicProvider.h"
#include "ZephraCodeKit/Providers/AnthropicStreamAssembler.h"
#include "ZephraModelKit/ModelReplyStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <vector>

using namespace zephra;

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void ProviderStream(benchmark::State& state)
{
    const char* url = std::getenv("ZEPHRA_ANTHROPIC_URL");
    if (!url) {
        state.SkipWithError("ZEPHRA_ANTHROPIC_URL is not set");
        return;
    }
    // One client for every repetition, as the application keeps one (and as
    // the TypeScript side keeps its client between runs).
    static const auto client = std::make_shared<HTTPClient>();
    AnthropicProvider provider("dummy-key", "claude-sonnet-4-5", *URL::parse(url), std::nullopt, true, client);
    ModelRequest request;
    request.messages = { Message::user("hi") };
    std::size_t events = 0;
    double processSeconds = 0;
    double readerSeconds = 0;
    for (auto _ : state) {
        events = 0;
        double before = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        double readerBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        ModelEventStream stream = provider.stream(request);
        while (auto event = stream.next())
            ++events;
        processSeconds += cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - before;
        readerSeconds += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - readerBefore;
    }
    state.counters["events"] = static_cast<double>(events);
    // The CPU time of every thread of ours, the HTTP client's included: on a
    // busy machine a steadier figure than the wall time.
    state.counters["process_cpu_ms"] = processSeconds * 1000 / static_cast<double>(state.iterations());
    // The reading thread's own share: what bounds the wall time when the
    // HTTP client's thread has a processor of its own.
    state.counters["reader_cpu_ms"] = readerSeconds * 1000 / static_cast<double>(state.iterations());
}

const benchmarks::AnthropicRecording& recording()
{
    static const auto made = benchmarks::makeAnthropicRecording(50 * 1024 * 1024);
    return made;
}

void AssemblerOnly(benchmark::State& state)
{
    const std::string& body = recording().body;
    std::size_t events = 0;
    for (auto _ : state) {
        events = 0;
        AnthropicStreamDecoder decoder;
        ValueQueue<ModelEvent> ready;
        // In parts of a few kilobytes ending after a line feed, as the reply
        // stream hands them over, each event used and dropped as a reader of
        // the stream would.
        constexpr std::size_t part = 4096;
        for (std::size_t at = 0; at < body.size();) {
            std::size_t end = std::min(body.find('\n', at + part - 1), body.size() - 1) + 1;
            decoder.feed(std::string_view(body).substr(at, end - at), ready, false);
            events += ready.size();
            for (auto& event : ready)
                benchmark::DoNotOptimize(event);
            ready.clear();
            at = end;
        }
        decoder.finish(ready);
        events += ready.size();
    }
    if (events != recording().expectedModelEvents())
        state.SkipWithError("unexpected event count");
    state.counters["events"] = static_cast<double>(events);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The stream's whole path on the consumer's thread, from body pieces to the
// events it takes, with the body served from memory in the megabyte pieces
// the HTTP client hands over: what bounds ProviderStream, without the
// network's noise.
class MemoryResponse final : public HTTPResponse {
public:
    // Hands out `pieces` by swapping, as the HTTP client does; what it gets
    // back stays there, so no piece is freed while the stream is timed.
    explicit MemoryResponse(std::vector<std::string>& pieces)
        : m_pieces(pieces)
    {
        m_head.status = 200;
    }
    const HTTPResponseHead& head() const override { return m_head; }
    // As the HTTP client finds it: the recording is UTF-8.
    bool bodyIsUTF8() const override { return true; }
    bool readChunk(std::string& out) override
    {
        if (m_next == m_pieces.size())
            return false;
        out.swap(m_pieces[m_next++]);
        return true;
    }

private:
    HTTPResponseHead m_head;
    std::vector<std::string>& m_pieces;
    std::size_t m_next = 0;
};

void StreamFromMemory(benchmark::State& state)
{
    const std::string& body = recording().body;
    constexpr std::size_t pieceSize = 1024 * 1024;
    std::size_t events = 0;
    std::vector<std::string> pieces;
    for (auto _ : state) {
        state.PauseTiming();
        pieces.clear();
        for (std::size_t at = 0; at < body.size(); at += pieceSize)
            pieces.push_back(body.substr(at, pieceSize));
        state.ResumeTiming();
        events = 0;
        ModelEventStream stream = startProviderStream(
            [&pieces](std::stop_token) { return std::make_unique<MemoryResponse>(pieces); },
            std::make_unique<AnthropicStreamDecoder>());
        while (auto event = stream.next())
            ++events;
    }
    if (events != recording().expectedModelEvents())
        state.SkipWithError("unexpected event count");
    state.counters["events"] = static_cast<double>(events);
}

} // namespace

BENCHMARK(StreamFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(ProviderStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(AssemblerOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
