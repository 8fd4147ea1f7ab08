#!/usr/bin/env python3
"""One board on two hosts behind HAProxy, the data directory on a
replica-3 GlusterFS volume (board_cluster.py makes the machines):

1. The door's own save (tests/cluster/door_saves.cpp), made again and
   again from both hosts at once on one record, loses none of them.
2. Callers dial the board through HAProxy and land on both hosts; each
   plays hands on its host, all at once, and all leave at the same moment
   (both hosts' doors save to the volume together); then they dial again,
   land on both hosts again and play on.
3. A second login of an account that is on a node of hostA, made on
   hostB, is refused with "You are already on node N of hostA.\\r\\n".
4. `vindel-host nodes --all` lists the nodes of both hosts.
5. Each host's log names the caller machine's address for its calls, not
   HAProxy's.
6. hostA is killed (SIGKILL) in the middle of its callers' visits, after
   some hands settled; they dial the board again and are playing on hostB
   within 35 s of the kill, play on and leave.
7. Every hand a caller saw settle is in the player file exactly once: the
   deck is all Fives, so every hand is a bet of 5 that wins 15, and each
   record holds its caller's hands and 100 + 15 per hand; no visit is left
   pending.

Steps 3-5, and the shared accounts and presence that step 6 then relies
on, need host features that a build may lack (PostgreSQL accounts,
--host-name, nodes --all, --proxy-protocol): a step whose feature is
missing says "feature X not in this build" and the test fails; the other
steps run in any case, with accounts in an SQLite file on each host and
HAProxy relaying plain TCP.

    cluster_test.py BUILD_DIR      # exit 0 passed, 1 failed, 77 skipped (the one line says why)
"""
import concurrent.futures
import contextlib
import json
import os
import signal
import subprocess
import sys
import time

# The harness's modules lie beside this file; nothing is written into the
# checkout (no bytecode cache).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import board_cluster  # noqa: E402
import door_files  # noqa: E402
from telnet_caller import TelnetCaller  # noqa: E402

PLAYERS = [f"Cluster Player {i}" for i in range(1, 5)]
TWICE = "Cluster Twice"
SAVER = "Cluster Saver"
SAVES_EACH = 50
PASSWORD = "cluster-pw-2027"
START_BALANCE = 100
HANDS_IN_THE_FIRST_VISIT = 2
HANDS_BEFORE_THE_KILL = 1
HANDS_AFTER_THE_KILL = 2
BACK_WITHIN_S = 35
DEADLINE_S = 540  # the test's own, under CTest's TIMEOUT, so that the teardown runs


class Outcome:
    def __init__(self):
        self.failures = []

    def ok(self, what):
        print(f"ok: {what}", flush=True)

    def fail(self, what):
        print(f"FAIL: {what}", flush=True)
        self.failures.append(what)

    def missing(self, feature, step):
        print(f"FAIL: feature {feature} not in this build: {step}", flush=True)
        self.failures.append(f"feature {feature} not in this build")

    def expect(self, condition, what, detail=""):
        if condition:
            self.ok(what)
        else:
            self.fail(f"{what}: {detail}" if detail else what)
        return condition


class Player:
    def __init__(self, name, address):
        self.name = name
        self.address = address
        self.caller = None
        self.host = None
        self.settled = 0
        self.failure = ""

    def play(self, hands):
        """`hands` hands from the menu; `failure` says what went wrong."""
        for _ in range(hands):
            settled, failure = self.caller.play_hand()
            self.settled += 1 if settled else 0
            if failure:
                self.failure = f"{self.name} on {self.host.name}: {failure}"
                return self
            if not settled:
                self.failure = f"{self.name} on {self.host.name}: a hand came back to the menu unsettled"
                return self
        return self


def logins(board, name):
    return [host.log().count(f"{name} logged in") for host in board.hosts]


def dial(board, address, port):
    return TelnetCaller(board.caller, address, board.proxy.address, port)


def all_at_once(work, items):
    """`work` of every item, each on a thread of its own. An interruption
    does not wait for the threads: the teardown that follows hangs up their
    calls."""
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(items)))
    try:
        return list(pool.map(work, items))
    finally:
        pool.shutdown(wait=False, cancel_futures=True)


def log_in(board, player, before, timeout=90):
    """Logs the dialled player in, to the menu, and finds the host whose log
    has one login of it more than `before`. "" or what went wrong."""
    failure = player.caller.log_in(player.name, PASSWORD, timeout=timeout)
    if failure:
        return f"{player.name}: {failure}"
    failure = player.caller.walk_to_menu()
    if failure:
        return f"{player.name}: {failure}"
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        grown = [host for host, now, then in zip(board.hosts, logins(board, player.name), before) if now > then]
        if grown:
            player.host = grown[0]
            return ""
        time.sleep(0.1)
    return f"{player.name}: no host logged the login"


def visits(board, players, hands, outcome, what):
    """Every player dials the board (one after the other, so that round
    robin shares them out), logs in and plays `hands` hands, all at once.
    True when all did so and both hosts have callers."""
    before = {player.name: logins(board, player.name) for player in players}
    for player in players:
        player.host = None
        player.caller = dial(board, player.address, board.proxy.port)
    failures = [f for f in all_at_once(lambda p: log_in(board, p, before[p.name]), players) if f]
    on_a_node = [player for player in players if player.host is not None]
    failures += [p.failure for p in all_at_once(lambda p: p.play(hands), on_a_node) if p.failure]
    spread = {host.name: [p.name for p in players if p.host is host] for host in board.hosts}
    return outcome.expect(not failures and all(spread.values()),
                          f"{what}: {len(players)} callers through HAProxy played {hands} hands each, "
                          f"on both hosts at once: {spread}", "; ".join(failures) or "a host got no caller")


def leave_all(players):
    """E for every player at the same moment: the doors of both hosts store
    their visits together, each under the volume's lock. Failures."""
    return [f"{p.name}: {f}" for p, f in zip(players, all_at_once(lambda p: p.caller.leave(), players)) if f]


def double_login(board, outcome):
    """Step 3: the refusal across hosts, byte for byte."""
    step = "a second login on another host refused"
    if not board.features.shared_board():
        outcome.missing("--users postgresql:// with --host-name", step)
        return None
    first = dial(board, board.caller.addresses[-1], board.proxy.port_of("hostA"))
    failure = first.log_in(TWICE, PASSWORD) or first.walk_to_menu()
    if not outcome.expect(not failure, f"{TWICE} logged in on hostA", failure):
        return first
    with dial(board, board.caller.addresses[-2], board.proxy.port_of("hostB")) as second:
        refused = second.log_in(TWICE, PASSWORD)
        expected = b"*" * len(PASSWORD) + f"\r\nYou are already on node {first.node} of hostA.\r\n".encode()
        outcome.expect(refused.startswith("refused: ") and second.refusal.startswith(expected),
                       f"{step}: {expected!r}", f"the caller saw {second.refusal or second.shown()!r}")
    return first


def nodes_all(board, players, outcome):
    """Step 4: every host's nodes in one listing."""
    step = "nodes --all lists both hosts"
    if not board.features.nodes_all or not board.features.shared_board():
        outcome.missing("nodes --all (with --users postgresql:// and --host-name)", step)
        return
    host = board.hosts[1]
    listed = host.machine.run([str(board.program), "nodes", "--all", "--users", board.accounts.users_of(1), "--json"],
                              check=False)
    try:
        nodes = json.loads(listed.stdout)["nodes"]
    except (ValueError, KeyError, TypeError):
        outcome.fail(f"{step}: no JSON listing ({listed.returncode}): {listed.stdout!r} {listed.stderr!r}")
        return

    def caller_of(node):
        caller = node.get("caller")
        return caller.get("name") if isinstance(caller, dict) else caller

    seen = {(node.get("host"), caller_of(node)) for node in nodes}
    expected = {(player.host.name, player.name) for player in players}
    outcome.expect(expected <= seen and {"hostA", "hostB"} <= {node.get("host") for node in nodes},
                   f"{step}, each caller under its host", f"expected {sorted(expected)} in {sorted(seen, key=str)}")
    table = host.machine.run([str(board.program), "nodes", "--all", "--users", board.accounts.users_of(1)], check=False)
    outcome.expect(table.returncode == 0 and "HOST" in table.stdout.split("\n", 1)[0],
                   "nodes --all has a HOST column", repr(table.stdout[:300]))


def caller_addresses_logged(board, players, outcome):
    """Step 5: the proxy protocol's point, in the log of the host served."""
    step = "the host's log names the caller's address, not HAProxy's"
    if not board.features.proxy_protocol:
        outcome.missing("--proxy-protocol --trusted-proxy", step)
        return
    wrong = []
    for player in players:
        calls = [line for line in player.host.log().splitlines() if "a call from" in line]
        if not any(f"{player.address}:" in line for line in calls):
            wrong.append(f"{player.name} ({player.address}) on {player.host.name}: {calls[-3:]}")
    outcome.expect(not wrong, step, "; ".join(wrong))


def back_after_the_kill(board, player, killed_at):
    """Step 6 for one caller of the killed host: dials the board again
    until it is on a node (of the other host, the only one left)."""
    player.caller.wait_closed(15)
    player.caller.close()
    before = logins(board, player.name)
    last = ""
    while time.monotonic() - killed_at < BACK_WITHIN_S:
        try:
            player.caller = dial(board, player.address, board.proxy.port)
        except OSError as error:
            last = f"cannot dial the board: {error}"
            time.sleep(0.5)
            continue
        last = player.caller.log_in(player.name, PASSWORD, timeout=BACK_WITHIN_S)
        if not last:
            break
        player.caller.close()
        time.sleep(1)
    else:
        return f"{player.name} not back within {BACK_WITHIN_S} s: {last}"
    took = time.monotonic() - killed_at
    failure = player.caller.walk_to_menu()
    if failure:
        return f"{player.name}: {failure}"
    if not board.hosts[1].wait_for_log(f"{player.name} logged in", 10) or \
            logins(board, player.name)[1] <= before[1]:
        return f"{player.name} logged in again, but not on hostB"
    player.host = board.hosts[1]
    print(f"    {player.name} on hostB {took:.1f} s after the kill", flush=True)
    return ""


def stored_exactly_once(board, players, outcome):
    """Step 7."""
    stopped = board.hosts[1].stop()
    outcome.expect(stopped == 0, "hostB ended on SIGTERM", f"exit status {stopped}")
    for host in board.hosts:
        deadline = time.monotonic() + 40
        while host.doors_left() and time.monotonic() < deadline:
            time.sleep(0.2)
        outcome.expect(not host.doors_left(), f"no door of {host.name} is left running", str(host.doors_left()))
    data_dir = board.data_dirs[1]
    try:
        stored = door_files.read_players(data_dir)
    except (OSError, ValueError) as error:
        outcome.fail(f"the player file cannot be read: {error}")
        return
    wrong = []
    for player in players:
        expected = (START_BALANCE + door_files.WIN_PER_HAND * player.settled, player.settled)
        if stored.get(player.name) != expected:
            wrong.append(f"{player.name}: saw {player.settled} hands settle, stored (balance, hands) "
                         f"{stored.get(player.name)}, expected {expected}")
    outcome.expect(not wrong, "every settled hand is stored exactly once "
                   f"({sum(p.settled for p in players)} hands)", "; ".join(wrong))
    outcome.expect(not door_files.pending_visits(data_dir), "no visit is left pending",
                   str(door_files.pending_visits(data_dir)))
    checked = subprocess.run([str(board.players_tool), "check", str(data_dir / "player.dat")],
                             capture_output=True, text=True)
    outcome.expect(checked.returncode == 0, "talvo-players check finds the player file sound",
                   checked.stdout + checked.stderr)


def saves_from_both_hosts(board, outcome):
    """Step 1: the door's own save, again and again from both hosts at
    once, on one record: every save is in it only if the volume keeps the
    door's lock, O_EXCL, fsync and rename sound between the machines."""
    program = board.build_dir / "bin" / "door_saves"
    if not program.exists():
        outcome.fail(f"{program} is missing: build the default preset")
        return
    runs = all_at_once(lambda index: board.hosts[index].machine.run(
        [str(program), f"{board.data_dirs[index]}/", SAVER, str(SAVES_EACH)], check=False, timeout=300),
        range(len(board.hosts)))
    failures = [f"{host.name}: {run.stderr.strip()}" for host, run in zip(board.hosts, runs) if run.returncode != 0]
    stored = door_files.read_players(board.data_dirs[0]).get(SAVER)
    total = SAVES_EACH * len(board.hosts)
    outcome.expect(not failures and stored == (door_files.WIN_PER_HAND * total, total),
                   f"{total} saves of the door from both hosts at once are all stored",
                   "; ".join(failures) or f"stored (balance, hands) {stored}, expected "
                   f"{(door_files.WIN_PER_HAND * total, total)}")


def play_the_board(board, outcome):
    saves_from_both_hosts(board, outcome)
    players = [Player(name, board.caller.addresses[1 + i]) for i, name in enumerate(PLAYERS)]
    if not visits(board, players, HANDS_IN_THE_FIRST_VISIT, outcome, "first visits"):
        return
    failures = leave_all(players)
    if not outcome.expect(not failures, "every caller left with E, saving on both hosts at once", "; ".join(failures)):
        return
    if not visits(board, players, HANDS_BEFORE_THE_KILL, outcome, "second visits"):
        return
    twice = double_login(board, outcome)
    nodes_all(board, players, outcome)
    caller_addresses_logged(board, players, outcome)

    victims = [player for player in players if player.host is board.hosts[0]]
    board.hosts[0].kill()
    killed_at = time.monotonic()
    outcome.ok(f"hostA killed (SIGKILL) with {len(victims)} callers in their visits")
    if twice is not None:
        twice.close()
    failures = [failure for failure in all_at_once(lambda p: back_after_the_kill(board, p, killed_at), victims)
                if failure]
    if not outcome.expect(not failures, f"hostA's callers play on hostB within {BACK_WITHIN_S} s of the kill",
                          "; ".join(failures)):
        return
    failures = [p.failure for p in all_at_once(lambda p: p.play(HANDS_AFTER_THE_KILL), players) if p.failure]
    failures += leave_all(players)
    if not outcome.expect(not failures, f"every caller played {HANDS_AFTER_THE_KILL} more hands on hostB and left",
                          "; ".join(failures)):
        return
    stored_exactly_once(board, players, outcome)


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build")
    missing = board_cluster.missing_prerequisite()
    if missing:
        print(f"cluster test skipped: {missing}")
        return board_cluster.SKIP
    outcome = Outcome()
    calm = board_cluster.raise_on_signals()
    signal.alarm(DEADLINE_S)
    try:
        with contextlib.ExitStack() as teardown:
            teardown.callback(calm)
            board = board_cluster.BoardCluster(
                build_dir, teardown, deck=door_files.FIVES,
                players=[(name, START_BALANCE, 0) for name in PLAYERS], callers=PLAYERS + [TWICE],
                password=PASSWORD, nodes=8, host_options=["--per-address", "0", "--idle", "0"])
            features = board.features
            outcome.ok(f"the board is up in {board.workdir}: a replica-3 volume on three storage machines, "
                       f"PostgreSQL at {board.database.uri}, two hosts behind HAProxy; "
                       f"accounts in {'PostgreSQL' if features.postgres_accounts else 'SQLite on each host'}, "
                       f"HAProxy {'with' if features.proxy_protocol else 'without'} the PROXY protocol")
            play_the_board(board, outcome)
    except board_cluster.Interrupted as stop:
        outcome.fail(f"the test was {stop}")
    except (RuntimeError, OSError) as error:
        outcome.fail(f"the board could not be made or run: {error}")
    finally:
        signal.alarm(0)
    if outcome.failures:
        print(f"{len(outcome.failures)} failed: " + "; ".join(outcome.failures), flush=True)
        return 1
    print("passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
