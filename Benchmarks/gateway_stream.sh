#!/usr/bin/env bash
# Reading one recorded ~50 MB gateway reply (newline-delimited JSON) from a
# local stand-in of the message gateway, side by side in one run: (a) curl -N,
# (b) our ZephraGatewayProvider turning it into model events through the
# authorised call. Round by round, each timed from its request to its last
# byte or event (curl's time_total; ours in process, the second read of each
# process, with the client kept as the application keeps it). Prints the
# median wall time of each with its CPU time (every thread of ours; for curl
# its whole process less that of a curl refused at once, which is what its
# start and exit cost), the ratios (b)/(a) and the load.
#
#   Benchmarks/gateway_stream.sh            RUNS=7 MEGABYTES=50 BUILD_DIR=build/bench
#
# On a shared machine pin the server and the readers to separate CPUs, e.g.
# SERVER_CPUS=6 CLIENT_CPUS=7; the load average is printed with the results.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-7}
megabytes=${MEGABYTES:-50}
build=${BUILD_DIR:-build/bench}

source Benchmarks/stream_server.sh GatewayProviderBenchmark
start_stream_server gateway "$megabytes" "the gateway server"
echo "stream: $bytes bytes, $events model events expected, $runs runs each"

request='{"modelId":"zephra-pro","messages":[{"role":"user","content":[{"type":"text","text":"escreva muito"}]}],"tools":[],"meta":{"sessionId":"bench-session","clientRequestId":"00000000-0000-4000-8000-000000000000","kind":"main"}}'
timed=() # set to /usr/bin/time for the counted reads
token=bench-token
read_with_curl() {
  "${client_pin[@]}" "${timed[@]}" curl -N -s -o /dev/null -X POST -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' -H 'Accept: application/x-ndjson' --data-binary "$request" "$@" \
    "$url/api/v1/agent/messages"
}

# In turn, round by round, so a change of load touches both alike; ours
# reads twice per process and the second read counts.
read_with_curl # warm-up, not counted
for round in $(seq "$runs"); do
  timed=(/usr/bin/time -f '%U %S' -a -o "$work/curl-cpu")
  read_with_curl -w '%{time_total}\n' >>"$work/curl"
  timed=(/usr/bin/time -f '%U %S' -a -o "$work/curl-start-cpu")
  token=refused read_with_curl
  timed=()
  ZEPHRA_GATEWAY_URL="$url/" "${client_pin[@]}" "$build/Benchmarks/GatewayProviderBenchmark" \
    --benchmark_filter='^GatewayStream' --benchmark_repetitions=2 \
    --benchmark_format=json >"$work/ours-$round.json"
done

python3 - "$work" "$events" <<'PY'
import json, statistics, sys
work, expected = sys.argv[1], int(sys.argv[2])
curl = [float(line) for line in open(f"{work}/curl")]
import glob
runs, ours, ours_cpu, reader_cpu = [], [], [], []
cpu = lambda name: statistics.median(sum(map(float, line.split())) for line in open(f"{work}/{name}"))
curl_cpu = cpu("curl-cpu") - cpu("curl-start-cpu")
for name in sorted(glob.glob(f"{work}/ours-*.json")):
    rounds = [b for b in json.load(open(name))["benchmarks"] if b.get("run_type") == "iteration"]
    runs += rounds
    if rounds and not rounds[-1].get("error_occurred"):
        ours.append(rounds[-1]["real_time"] / 1000)
        ours_cpu.append(rounds[-1]["process_cpu_ms"] / 1000)
        reader_cpu.append(rounds[-1]["reader_cpu_ms"] / 1000)
if any(b.get("error_occurred") for b in runs):
    sys.exit("the provider failed: " + next(b for b in runs if b.get("error_occurred")).get("error_message", ""))
our_events = {int(b["events"]) for b in runs}
if our_events != {expected}:
    sys.exit(f"our provider delivered {our_events} events, expected {expected}")
a, b = statistics.median(curl), statistics.median(ours)
ms = lambda xs: statistics.median(xs) * 1000
print(f"(a) curl -N                   median {a * 1000:8.1f} ms wall   {curl_cpu * 1000:6.1f} ms CPU (less its start and exit)   (min wall {min(curl) * 1000:.1f})")
print(f"(b) ZephraGatewayProvider     median {b * 1000:8.1f} ms wall   {ms(ours_cpu):6.1f} ms CPU (all threads; reader {ms(reader_cpu):.1f})   (min wall {min(ours) * 1000:.1f}, {expected} model events)")
print(f"(b)/(a) = {b / a:.2f} wall, {statistics.median(ours_cpu) / curl_cpu:.2f} CPU   goal <= 1.5")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) CPUs; server CPUs ${SERVER_CPUS:-any}, readers ${CLIENT_CPUS:-any}"
