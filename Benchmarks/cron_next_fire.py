"""croniter on the cases of CronBenchmark, beside our medians.

Usage: CronBenchmark --cases | /usr/bin/python3 cron_next_fire.py ours.json
"""
import json
import statistics
import sys
import timeit
from datetime import datetime
from zoneinfo import ZoneInfo

from croniter import croniter

ours = {}
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("aggregate_name") == "median":
        ours[run["run_name"]] = run["real_time"]

print(f"{'case':<18} {'cron':<16} {'zone':<18} {'ours µs':>9} {'+parse µs':>10} {'croniter µs':>12} {'ratio':>7}")
for line in sys.stdin:
    case = json.loads(line)
    start = datetime.fromisoformat(case["after"].replace("Z", "+00:00")).astimezone(ZoneInfo(case["zone"]))

    def once():
        try:
            croniter(case["cron"], start).get_next(float)
        except Exception:  # croniter gives up on some; its time still counts
            pass

    once()
    number = max(1, int(0.2 / max(1e-6, timeit.timeit(once, number=1))))
    theirs = statistics.median(timeit.repeat(once, number=number, repeat=5)) / number * 1e6
    mine = ours["NextFire/" + case["name"]]
    parsed = ours["ParseAndNextFire/" + case["name"]]
    print(f"{case['name']:<18} {case['cron']:<16} {case['zone']:<18} {mine:>9.2f} {parsed:>10.2f} "
          f"{theirs:>12.1f} {theirs / parsed:>6.0f}x")
