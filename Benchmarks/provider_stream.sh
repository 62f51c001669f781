#!/usr/bin/env bash
# Reading one recorded ~50 MB Anthropic event stream from a local server, side
# by side: (a) curl, (b) our AnthropicProvider turning it into model events,
# (c) the official TypeScript client iterating its events. Each round runs the
# three in turn, so a change of load touches all alike; each is timed from its
# request to its last event (curl's time_total, the others in process, after a
# warm-up read of their own). Prints the medians and the ratios (b)/(a) and
# (c)/(b).
#
#   Benchmarks/provider_stream.sh            RUNS=9 MEGABYTES=50 BUILD_DIR=build/bench
#
# On a shared machine pin the server and the readers to separate CPUs, e.g.
# SERVER_CPUS=6 CLIENT_CPUS=7; the load average is printed with the results.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-7}
megabytes=${MEGABYTES:-50}
build=${BUILD_DIR:-build/bench}

source Benchmarks/stream_server.sh AnthropicProviderBenchmark
if [ ! -d Benchmarks/node_modules/@anthropic-ai/sdk ]; then
  (cd Benchmarks && npm ci --no-audit --no-fund --loglevel=error)
fi
start_stream_server anthropic "$megabytes" "the stream server"
echo "stream: $bytes bytes, $events model events expected, $runs runs each"

# A request with a body, as the clients send one (a POST without a length
# would leave the server waiting for one).
request='{"model":"claude-sonnet-4-5","max_tokens":32000,"stream":true,"messages":[{"role":"user","content":"hi"}]}'
read_with_curl() {
  "${client_pin[@]}" curl -N -s -o /dev/null -X POST -H 'content-type: application/json' --data-binary "$request" "$@" "$url/v1/messages"
}

read_with_curl # warm-up, not counted
for round in $(seq "$runs"); do
  read_with_curl -w '%{time_total}\n' >>"$work/curl"
  ZEPHRA_ANTHROPIC_URL="$url/" "${client_pin[@]}" "$build/Benchmarks/AnthropicProviderBenchmark" \
    --benchmark_filter='^ProviderStream' --benchmark_repetitions=2 \
    --benchmark_format=json >"$work/ours-$round.json"
  (cd Benchmarks && "${client_pin[@]}" node anthropic_sdk_stream.mjs "$url" 2) | tail -n 1 >>"$work/sdk"
done

python3 - "$work" "$events" <<'PY'
import json, statistics, sys
work, expected = sys.argv[1], int(sys.argv[2])
curl = [float(line) for line in open(f"{work}/curl")]
import glob
runs, ours = [], []
for name in sorted(glob.glob(f"{work}/ours-*.json")):
    rounds = [b for b in json.load(open(name))["benchmarks"] if b.get("run_type") == "iteration"]
    runs += rounds
    ours.append(rounds[-1]["real_time"] / 1000)  # the first read of each process warms it
our_events = {int(b["events"]) for b in runs}
sdk_lines = [line.split() for line in open(f"{work}/sdk")]
sdk = [float(seconds) for seconds, _ in sdk_lines]
if our_events != {expected}:
    sys.exit(f"our provider delivered {our_events} events, expected {expected}")
a, b, c = (statistics.median(xs) for xs in (curl, ours, sdk))
print(f"(a) curl                      median {a * 1000:8.1f} ms")
print(f"(b) AnthropicProvider         median {b * 1000:8.1f} ms   ({expected} model events)")
print(f"(c) @anthropic-ai/sdk (node)  median {c * 1000:8.1f} ms   ({sdk_lines[0][1]} stream events)")
print(f"(b)/(a) = {b / a:.2f}   goal <= 1.5")
print(f"(c)/(b) = {c / b:.2f}   goal >= 5")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs; server CPUs ${SERVER_CPUS:-any}, readers ${CLIENT_CPUS:-any}"
