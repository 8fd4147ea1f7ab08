#!/usr/bin/env python3
"""Prints the figures of Google Benchmark JSON result files as one Markdown
table, in a fixed order with plain labels; benchmarks it has no label for
follow under their own names.   print_table.py RESULT.json..."""
import json
import sys

IDLE = "BM_IdleNodes/64/iterations:1/manual_time"
NEVER_READ = "BM_CallersWhoNeverRead/64/iterations:1/manual_time"
GUESSES = "BM_RedialledGuesses/iterations:1/manual_time"

# (benchmark run name, what to show: "time" or a counter, label, unit)
ROWS = [
    ("BM_InterruptInProcess", "time", "interrupt round trip, in-process", "ns"),
    ("BM_InterruptAcrossProcesses/real_time", "time", "interrupt round trip, across processes", "us"),
    ("BM_BareSocketpairRoundTrip/real_time", "time", "bare socketpair round trip (same frames, no host)", "us"),
    ("BM_StandingsUpdate/flush/real_time", "time", "standings update at 1,725 records, flushed to disk", "ms"),
    ("BM_StandingsUpdate/no_flush/real_time", "time", "standings update at 1,725 records, no flush", "ms"),
    ("BM_PerRecordBaseline/flush/real_time", "time", "per-record open/seek/read/close baseline at 1,725 records, flushed", "ms"),
    ("BM_PerRecordBaseline/no_flush/real_time", "time", "per-record open/seek/read/close baseline at 1,725 records, no flush", "ms"),
    ("BM_DoorStartToFirstText/iterations:200/manual_time", "time", "start of a door to its first text", "ms"),
    (IDLE, "host_cpu_ms", "host CPU, 64 idle nodes over 10 s", "ms"),
    (IDLE, "doors_cpu_ms", "CPU of the 64 idle doors together over 10 s", "ms"),
    (IDLE, "door_rss_kib", "resident memory of one door process", "KiB"),
    (IDLE, "host_rss_kib_per_node", "resident memory of the host per node", "KiB"),
    (IDLE, "host_rss_kib", "resident memory of the host with 64 nodes", "KiB"),
    (NEVER_READ, "host_rss_kib", "resident memory of the host with 64 callers who never read", "KiB"),
    (GUESSES, "wrong_answers_per_minute", "password guesses per minute by redialling (3 calls at once)", "guesses"),
]

SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def nanoseconds(run):
    return run["real_time"] * SCALE[run.get("time_unit", "ns")]


def figure(run, what, unit):
    if what == "time":
        return nanoseconds(run) / SCALE[unit]
    return run[what]


def number(value):
    """Three significant digits, or whole numbers from 100 up."""
    if abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.3g}"


def main(paths):
    runs = {}
    for path in paths:
        with open(path) as f:
            for run in json.load(f)["benchmarks"]:
                runs[run["name"]] = run
    print("| measure | figure |")
    print("|---|---|")
    shown = set()
    for name, what, label, unit in ROWS:
        if name in runs:
            shown.add(name)
            print(f"| {label} | {number(figure(runs[name], what, unit))} {unit} |")
    for name, run in runs.items():
        if name not in shown:
            print(f"| {name} | {nanoseconds(run) / 1e3:.3g} us |")


if __name__ == "__main__":
    main(sys.argv[1:])
