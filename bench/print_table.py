#!/usr/bin/env python3
"""Prints the figures of Google Benchmark JSON result files (one run of
bench/run, repetitions interleaved) as Markdown: a table of every measure
with the min and the median of its repetitions, then the goals, each as a
ratio to its floor or against its limit, taken within this one run.

    print_table.py RESULT.json...
"""
import json
import re
import statistics
import sys

SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# (benchmark, what to show: "time" or a counter, label, unit)
ROWS = [
    ("BM_InterruptInProcess", "time", "interrupt round trip, in-process", "ns"),
    ("BM_InterruptHostLoop", "time", "interrupt round trip, door process through the host's loop (pinned)", "us"),
    ("BM_BareSocketpairRoundTrip", "time", "bare socketpair round trip, same frames (pinned)", "us"),
    ("BM_DoorStart", "time", "door start: vindel-host play spawned to the door's first text", "ms"),
    ("BM_DoorStartUnconfined", "time", "the same door start with --no-sandbox", "ms"),
    ("BM_HostStartLeastDoor", "time", "the same host with a door that only attaches and greets", "ms"),
    ("BM_SpawnFloor", "time", "floor: two bare spawns and one frame", "ms"),
    ("BM_DoorStartToFirstText", "time", "door start inside the host: start_door() to the first text", "ms"),
]
for records in ("10", "1725", "100000", "1000000"):
    shown = f"{int(records):,}"
    ROWS += [
        (f"BM_StandingsSave/{records}", "time", f"standings save at {shown} records", "ms"),
        (f"BM_DiskFloor/{records}", "time", f"floor: the same bytes read, written, fsynced, renamed, dir fsynced ({shown})", "ms"),
        (f"BM_DiskFloorWithList/{records}", "time", f"the same floor with a list file beside it, both fsynced and renamed ({shown})", "ms"),
        (f"BM_StandingsSave/{records}", "peak_kib", f"standings save's peak memory at {shown} records", "KiB"),
        (f"BM_StandingsSave/{records}", "file_kib", f"player file at {shown} records", "KiB"),
    ]
ROWS += [
    ("BM_PerRecordBaseline/flush", "time", "per-record open/seek/read/close procedure at 1,725 records, flushed", "ms"),
    ("BM_PerRecordBaseline/no_flush", "time", "the same, no flush", "ms"),
]
for which in ("now", "baseline"):
    host = "this host" if which == "now" else "baseline host"
    ROWS.append((f"BM_LoginsAtOnce/{which}/64", "host_peak_mib", f"{host}: peak memory, 64 callers logging in at once", "MiB"))
    for callers in ("1", "16", "64"):
        name = f"BM_ServeLoad/{which}/{callers}"
        ROWS += [
            (name, "hands_per_s", f"{host}, {callers} telnet callers flat out: hands a second", "/s"),
            (name, "p50_ms", f"{host}, {callers} callers: line latency p50", "ms"),
            (name, "p99_ms", f"{host}, {callers} callers: line latency p99", "ms"),
            (name, "deal_p99_ms", f"{host}, {callers} callers: p99 of the line that deals (P)", "ms"),
            (name, "bet_p99_ms", f"{host}, {callers} callers: p99 of the line that bets (B)", "ms"),
            (name, "host_cpu_us_per_hand", f"{host}, {callers} callers: host CPU per hand", "us"),
            (name, "host_cpu", f"{host}, {callers} callers: host CPU, share of one core", ""),
            (name, "doors_cpu_us_per_hand", f"{host}, {callers} callers: the doors' CPU per hand", "us"),
            (name, "callers_cpu_us_per_hand", f"{host}, {callers} callers: the callers' CPU per hand", "us"),
            (name, "lines_per_hand", f"{host}, {callers} callers: lines per hand", ""),
        ]
# A board of several machines (bench/on_cluster): the save on the shared
# volume, and hands a second through HAProxy; cluster_rows() adds the load's
# rows for the callers' count the run used.
for records in ("10", "1725", "100000"):
    shown = f"{int(records):,}"
    ROWS += [
        (f"BM_VolumeSave/{records}", "time", f"standings save on the shared volume at {shown} records", "ms"),
        (f"BM_VolumeFloor/{records}", "time", "the volume's floor: the lock, the same bytes read, written, fsynced, "
         f"renamed, dir fsynced, through the mount ({shown})", "ms"),
        (f"BM_VolumeFloorWithList/{records}", "time", "the same volume floor with a list file beside it, both "
         f"fsynced and renamed ({shown})", "ms"),
    ]
ROWS += [
    ("BM_IdleNodes/64", "host_cpu_ms", "host CPU, 64 idle nodes over 10 s", "ms"),
    ("BM_IdleNodes/64", "doors_cpu_ms", "CPU of the 64 idle doors together over 10 s", "ms"),
    ("BM_IdleNodes/64", "door_rss_kib", "resident memory of one door process", "KiB"),
    ("BM_IdleNodes/64", "host_rss_kib_per_node", "resident memory of the host per node", "KiB"),
    ("BM_IdleNodes/64", "host_rss_kib", "resident memory of the host with 64 nodes", "KiB"),
    ("BM_CallersWhoNeverRead/64", "host_rss_kib", "resident memory of the host with 64 callers who never read", "KiB"),
    ("BM_RedialledGuesses", "wrong_answers_per_minute", "password guesses per minute by redialling (3 calls at once)", "guesses"),
]


CLUSTER_LOAD = re.compile(r"^BM_ClusterLoad/(one_host|two_hosts)/(\d+)$")


def cluster_callers(runs):
    """The callers' counts of the cluster's load benchmarks in these runs."""
    return sorted({int(m.group(2)) for m in map(CLUSTER_LOAD.match, runs) if m})


def cluster_rows(runs):
    rows = []
    for callers in cluster_callers(runs):
        for which, shown in (("one_host", "one host"), ("two_hosts", "two hosts")):
            name = f"BM_ClusterLoad/{which}/{callers}"
            rows += [
                (name, "hands_per_s", f"a board of {shown} behind HAProxy, {callers} callers flat out: hands a second",
                 "/s"),
                (name, "p50_ms", f"a board of {shown}, {callers} callers: line latency p50", "ms"),
                (name, "p99_ms", f"a board of {shown}, {callers} callers: line latency p99", "ms"),
            ]
    return rows


def base_name(name):
    """The benchmark's name without Google Benchmark's suffixes."""
    return re.sub(r"/(iterations:\d+|repeats:\d+|manual_time|real_time)", "", name)


def load(paths):
    """{base name: [each repetition's run]}"""
    runs = {}
    for path in paths:
        with open(path) as f:
            try:
                found = json.load(f)["benchmarks"]
            except ValueError:  # a program whose benchmarks the filter left out writes nothing
                continue
            for run in found:
                if run.get("run_type", "iteration") != "iteration" or run.get("error_occurred"):
                    continue
                runs.setdefault(base_name(run["run_name"] if "run_name" in run else run["name"]), []).append(run)
    return runs


def values(runs, name, what, unit):
    out = []
    for run in runs.get(name, []):
        if what == "time":
            out.append(run["real_time"] * SCALE[run.get("time_unit", "ns")] / SCALE[unit])
        elif what in run:
            out.append(run[what])
    return out


def number(value):
    """Three significant digits, or whole numbers from 100 up."""
    if abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.3g}"


def summary(runs, name, what, unit):
    """(min, median) of the repetitions, or None."""
    found = values(runs, name, what, unit)
    return (min(found), statistics.median(found)) if found else None


def goal_rows(runs):
    rows = []

    def ratio(label, top, bottom, limit, higher_is_better=False):
        a, b = summary(runs, *top), summary(runs, *bottom)
        if a is None or b is None or b[1] == 0 or b[0] == 0:
            return
        median, least = a[1] / b[1], a[0] / b[0]
        met = median >= limit if higher_is_better else median <= limit
        sign = ">=" if higher_is_better else "<="
        rows.append((label, f"{number(a[1])} / {number(b[1])}", f"{median:.2f}x (mins: {least:.2f}x)",
                     f"{sign} {limit}x", "met" if met else "NOT met"))

    def limit(label, top, most, unit, lower_is_better=True):
        a = summary(runs, *top)
        if a is None:
            return
        met = a[1] <= most if lower_is_better else a[1] >= most
        rows.append((label, f"{number(a[1])} {unit} (min {number(a[0])})", "", f"<= {most} {unit}",
                     "met" if met else "NOT met"))

    ratio("1. door start / two bare spawns and a frame", ("BM_DoorStart", "time", "ms"),
          ("BM_SpawnFloor", "time", "ms"), 3)
    ratio("1. door start confined / unconfined", ("BM_DoorStart", "time", "ms"),
          ("BM_DoorStartUnconfined", "time", "ms"), 1.5)
    for callers in ("16", "64"):
        ratio(f"2. hands a second at {callers} callers, this host / baseline",
              (f"BM_ServeLoad/now/{callers}", "hands_per_s", "/s"),
              (f"BM_ServeLoad/baseline/{callers}", "hands_per_s", "/s"), 3, higher_is_better=True)
    limit("2. line latency p99 at 64 callers", ("BM_ServeLoad/now/64", "p99_ms", "ms"), 5, "ms")
    bound_row(runs, rows)
    for records in ("10", "1725", "100000", "1000000"):
        ratio(f"3. standings save / disk floor at {int(records):,} records",
              (f"BM_StandingsSave/{records}", "time", "ms"), (f"BM_DiskFloor/{records}", "time", "ms"), 1.25)
    for records in ("100000", "1000000"):
        ratio(f"3. save's peak memory / file size at {int(records):,} records",
              (f"BM_StandingsSave/{records}", "peak_kib", "KiB"), (f"BM_StandingsSave/{records}", "file_kib", "KiB"),
              1.25)
    limit("4. host's peak memory, 64 callers logging in at once", ("BM_LoginsAtOnce/now/64", "host_peak_mib", "MiB"),
          160, "MiB")
    ratio("5. interrupt through the host's loop / bare socketpair", ("BM_InterruptHostLoop", "time", "us"),
          ("BM_BareSocketpairRoundTrip", "time", "us"), 1.5)
    for callers in cluster_callers(runs):
        ratio(f"6. two hosts >= 1.8x one host: hands a second at {callers} callers through HAProxy",
              (f"BM_ClusterLoad/two_hosts/{callers}", "hands_per_s", "/s"),
              (f"BM_ClusterLoad/one_host/{callers}", "hands_per_s", "/s"), 1.8, higher_is_better=True)
    for records in ("10", "1725", "100000"):
        ratio(f"6. save on volume <= 1.25x floor: standings save on the shared volume / its floor at "
              f"{int(records):,} records",
              (f"BM_VolumeSave/{records}", "time", "ms"), (f"BM_VolumeFloor/{records}", "time", "ms"), 1.25)
    return rows


def bound_row(runs, rows):
    """What a p99 of 5 ms at 64 callers asks of the machine. Every caller
    always has one line in flight, so by Little's law the mean line latency
    is 64 / (lines a second): a mean of 5 ms needs 64 lines every 5 ms. The
    most hands a second the machine can play is its cores over the CPU
    that one hand costs the host, the doors and the callers together."""
    name = "BM_ServeLoad/now/64"
    found = {what: summary(runs, name, what, "") for what in
             ("host_cpu_us_per_hand", "doors_cpu_us_per_hand", "callers_cpu_us_per_hand", "lines_per_hand", "cores")}
    if any(value is None for value in found.values()):
        return
    per_hand_us = sum(found[what][1] for what in ("host_cpu_us_per_hand", "doors_cpu_us_per_hand",
                                                   "callers_cpu_us_per_hand"))
    cores = found["cores"][1]
    if per_hand_us <= 0 or found["lines_per_hand"][1] <= 0:
        return
    most = cores * 1e6 / per_hand_us
    needed = 64 / 0.005 / found["lines_per_hand"][1]
    rows.append(("2. bound: hands a second that a mean line latency of 5 ms at 64 callers needs / "
                 f"the most {cores:.0f} cores can play at {number(per_hand_us)} us of CPU a hand",
                 f"{number(needed)} / {number(most)}", f"{needed / most:.2f}x", "<= 1x",
                 "within the machine" if needed <= most else "beyond the machine"))


def main(paths):
    runs = load(paths)
    repetitions = max((len(r) for r in runs.values()), default=0)
    print(f"| measure | min | median |  ({repetitions} repetitions, interleaved)")
    print("|---|---|---|")
    shown = set()
    for name, what, label, unit in ROWS + cluster_rows(runs):
        found = summary(runs, name, what, unit)
        if found is None:
            continue
        shown.add(name)
        print(f"| {label} | {number(found[0])} {unit} | {number(found[1])} {unit} |")
    for name in runs:
        if name not in shown:
            found = summary(runs, name, "time", "us")
            print(f"| {name} | {number(found[0])} us | {number(found[1])} us |")
    rows = goal_rows(runs)
    if rows:
        print()
        print("| goal | medians | ratio | target | |")
        print("|---|---|---|---|---|")
        for row in rows:
            print("| " + " | ".join(row) + " |")


if __name__ == "__main__":
    main(sys.argv[1:])
