"""Next fire times from croniter, for the cron expression tests.

Reads JSON lines {"cron", "zone", "after" (Unix seconds), "dayOr"} on standard
input and writes one JSON line per case: {"next": Unix seconds or null,
"error": text or null, "nearChange": whether the start or croniter's answer
lies within three hours of a change of the zone's offset}.

croniter 1.3.5 given an aware start is off by the change of offset whenever
its search crosses one, so it is asked in local wall-clock time (naive) and
its answer is placed in the zone by zoneinfo. Near a change that placement is
ambiguous; such cases are flagged.
Run with Debian's /usr/bin/python3, which has python3-croniter.
"""
import json
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

from croniter import croniter


def near_change(zone, moment):
    before = (moment - timedelta(hours=3)).astimezone(zone).utcoffset()
    after = (moment + timedelta(hours=3)).astimezone(zone).utcoffset()
    return before != after


def answer(case):
    zone = ZoneInfo(case["zone"])
    start = datetime.fromtimestamp(case["after"], tz=timezone.utc).astimezone(zone)
    near = near_change(zone, start)
    try:
        wall = start.replace(tzinfo=None)
        found = croniter(case["cron"], wall, day_or=case["dayOr"]).get_next(datetime).replace(tzinfo=zone)
    except Exception as error:  # croniter's own refusals are answers here
        return {"next": None, "error": f"{type(error).__name__}: {error}", "nearChange": near}
    return {
        "next": found.timestamp(),
        "error": None,
        "nearChange": near or near_change(zone, found),
    }


def main():
    for line in sys.stdin:
        if line.strip():
            sys.stdout.write(json.dumps(answer(json.loads(line))) + "\n")


if __name__ == "__main__":
    main()
