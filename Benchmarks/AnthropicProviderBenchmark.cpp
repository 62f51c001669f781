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

#include <cstdlib>
#include <stdexcept>

using namespace zephra;

namespace {

void ProviderStream(benchmark::State& state)
{
    const char* url = std::getenv("ZEPHRA_ANTHROPIC_URL");
    if (!url) {
        state.SkipWithError("ZEPHRA_ANTHROPIC_URL is not set");
        return;
    }
    AnthropicProvider provider("dummy-key", "claude-sonnet-4-5", *URL::parse(url), std::nullopt, true,
        std::make_shared<HTTPClient>());
    ModelRequest request;
    request.messages = { Message::user("hi") };
    std::size_t events = 0;
    for (auto _ : state) {
        events = 0;
        ModelEventStream stream = provider.stream(request);
        while (auto event = stream.next())
            ++events;
    }
    state.counters["events"] = static_cast<double>(events);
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
        AnthropicStreamAssembler assembler;
        EventStreamLines lines;
        lines.feed(body, [&](std::string_view line) {
            if (auto payload = eventStreamData(line)) {
                if (auto event = assembler.consumePayload(*payload)) {
                    benchmark::DoNotOptimize(*event);
                    ++events;
                }
            }
            return true;
        });
        if (assembler.endOfStream())
            ++events;
    }
    if (events != recording().expectedModelEvents())
        state.SkipWithError("unexpected event count");
    state.counters["events"] = static_cast<double>(events);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

} // namespace

BENCHMARK(ProviderStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(AssemblerOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
