#!/usr/bin/env python3
"""One board on several machines, made on this computer out of network
namespaces, for the cluster test and the cluster benchmarks:

    store1..3  10.77.0.11-13  glusterd, a brick each of the replica-3 volume
    database   10.77.0.20     PostgreSQL (the accounts, when the host takes them)
    hostA, B   10.77.0.31-32  the volume mounted, vindel-host serve on it
    proxy      10.77.0.40     HAProxy in front of both hosts
    caller     10.77.0.50-69  where callers dial from

    with contextlib.ExitStack() as teardown:
        board = BoardCluster(build_dir, teardown, deck=door_files.FIVES, callers=[...])
        caller = TelnetCaller(board.caller, board.caller.addresses[1], board.proxy.address, board.proxy.port)
        board.hosts[0].kill()

As a program:

    board_cluster.py check                 # exit 0, or 77 and one line on what is missing
    board_cluster.py run [--callers N] [--nodes N] [--deck standard|fives] [--host-options "WORDS"] \
                         [--build DIR] -- COMMAND...

`run` makes the board (accounts "Cluster Caller 1" to N, with the password
in CLUSTER_PASSWORD), runs COMMAND with the board described in the
environment (CLUSTER_* in BoardCluster.environment()) and takes everything
down again, whatever COMMAND did; its exit status is COMMAND's (77 when the
board cannot be made here). Ctrl-C meanwhile goes to COMMAND alone.

Everything is taken down on the way out, also after a failure, SIGINT,
SIGTERM or SIGHUP (the harness's own deadline raises SIGALRM the same way):
the hosts stopped, the volume unmounted, every process in the namespaces
killed, the namespaces deleted and the work directory removed. A run
killed outright (SIGKILL) leaves its namespaces and mounts; the next run
sweeps those whose run is gone (their names carry the run's process id).
"""
import argparse
import contextlib
import os
import pathlib
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

# The harness's modules lie beside this file; nothing is written into the
# checkout (no bytecode cache).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import door_files  # noqa: E402
from database import Database, server_programs  # noqa: E402
from hosts import Accounts, Features, Host  # noqa: E402
from machines import NAMESPACE_PREFIX, PREFIX_LENGTH, SUBNET, Network, run_alive, sweep_dead_runs  # noqa: E402
from proxy import Proxy  # noqa: E402
from storage import Storage, mounts_under, unmount  # noqa: E402

SKIP = 77
WORKDIR_PREFIX = "vindel-cluster-"
PASSWORD = "cluster-caller-pw"
CALLER_ADDRESSES = [f"{SUBNET}.{50 + i}" for i in range(20)]
HOST_NAMES = ["hostA", "hostB"]


def caller_name(index):
    """The account of the bench's and `run`'s caller `index` (from 0)."""
    return f"Cluster Caller {index + 1}"


def missing_prerequisite():
    """What this computer lacks to make the board, as one line; None when
    nothing is missing."""
    if os.geteuid() != 0:
        return "needs root (network namespaces, mounts, glusterd)"
    if not os.path.exists("/dev/fuse"):
        return "needs /dev/fuse (the volume's mounts)"
    if shutil.which("ip") is None or subprocess.run(["ip", "netns", "list"], capture_output=True).returncode != 0:
        return "needs `ip netns` (iproute2)"
    probe = f"{NAMESPACE_PREFIX}{os.getpid()}-probe"
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        return f"cannot make a network namespace here: {made.stderr.strip()}"
    subprocess.run(["ip", "netns", "delete", probe], capture_output=True)
    programs = {"glusterd": "glusterfs-server", "gluster": "glusterfs-server", "glusterfs": "glusterfs-client",
                "haproxy": "haproxy", "nsenter": "util-linux", "unshare": "util-linux", "setpriv": "util-linux",
                "ss": "iproute2"}
    lacking = sorted({package for program, package in programs.items() if shutil.which(program) is None})
    if server_programs() is None:
        lacking.append("postgresql")
    if shutil.which("psql") is None and server_programs() is None:
        lacking.append("postgresql-client")
    if lacking:
        return "needs the packages " + ", ".join(lacking) + " (scripts/setup installs them)"
    return None


def sweep_leftovers():
    """Earlier runs that were killed outright: their namespaces (processes
    first), mounts and work directories."""
    sweep_dead_runs()
    root = pathlib.Path(tempfile.gettempdir())
    for workdir in root.glob(WORKDIR_PREFIX + "*"):
        run_id = workdir.name[len(WORKDIR_PREFIX):].split("-")[0]
        if not run_id.isdigit() or run_alive(run_id):
            continue
        for mountpoint in mounts_under(workdir):
            unmount(mountpoint)
        if not mounts_under(workdir):
            shutil.rmtree(workdir, ignore_errors=True)


def remove_workdir(workdir):
    """Removes the work directory unless a mount is still in it (then it
    says so, and leaves it: removing through a mount would empty it)."""
    stuck = mounts_under(workdir)
    if stuck:
        print(f"board_cluster: left {workdir}: still mounted: {', '.join(stuck)}", file=sys.stderr)
        return
    shutil.rmtree(workdir, ignore_errors=True)


class BoardCluster:
    def __init__(self, build_dir, teardown, deck=door_files.STANDARD, players=(), callers=(),
                 password=PASSWORD, nodes=8, host_options=()):
        """The whole board, up and listening; `callers` are the accounts made
        (all with `password`), `players` the player file's first records."""
        build_dir = pathlib.Path(build_dir).resolve()
        self.build_dir = build_dir
        self.program = build_dir / "bin" / "vindel-host"
        self.door = build_dir / "bin" / "talvo"
        self.players_tool = build_dir / "bin" / "talvo-players"
        for needed in (self.program, self.door):
            if not needed.exists():
                raise RuntimeError(f"{needed} is missing: build the default preset first")
        self.features = Features.of(self.program)
        sweep_leftovers()
        run_id = os.getpid()
        self.workdir = pathlib.Path(tempfile.mkdtemp(prefix=f"{WORKDIR_PREFIX}{run_id}-"))
        # The database's user must reach its own directory below.
        self.workdir.chmod(0o711)
        teardown.callback(remove_workdir, self.workdir)

        network = Network(run_id, teardown)
        stores = [network.machine(f"store{i + 1}", f"{SUBNET}.{11 + i}") for i in range(3)]
        database_machine = network.machine("database", f"{SUBNET}.20")
        host_machines = [network.machine(name, f"{SUBNET}.{31 + i}") for i, name in enumerate(HOST_NAMES)]
        proxy_machine = network.machine("proxy", f"{SUBNET}.40")
        self.caller = network.machine("caller", CALLER_ADDRESSES[0])
        for address in CALLER_ADDRESSES[1:]:
            self.caller.add_address(address)
        self.network = network

        self.storage = Storage(stores, self.workdir, teardown)
        self.database = Database(database_machine, self.workdir, teardown, f"{SUBNET}.0/{PREFIX_LENGTH}")
        self.mounts = []
        states = []
        for machine in host_machines:
            state = self.workdir / machine.role
            state.mkdir(mode=0o700)
            states.append(state)
            self.mounts.append(self.storage.mount(machine, state / "mnt", state))
        self.data_dirs = [mount / "talvo" for mount in self.mounts]
        door_files.prepare(self.data_dirs[0], deck, players)

        self.accounts = Accounts(self.program, self.features, self.database.uri, list(zip(host_machines, states)))
        self.accounts.add(list(callers), password)
        self.proxy_address = proxy_machine.address
        self.hosts = []
        for index, (machine, state) in enumerate(zip(host_machines, states)):
            options = ["--nodes", str(nodes), "--users", self.accounts.users_of(index), *host_options]
            if self.features.host_name:
                options += ["--host-name", machine.role]
            if self.features.proxy_protocol:
                options += ["--proxy-protocol", "--trusted-proxy", f"{self.proxy_address}/32"]
            self.hosts.append(Host(machine, machine.role, self.program, self.door, self.data_dirs[index], state,
                                   teardown, options))
        self.proxy = Proxy(proxy_machine, self.workdir, teardown,
                           [(host.name, host.machine.address, 2323) for host in self.hosts],
                           proxy_protocol=self.features.proxy_protocol)

    def environment(self):
        """The board as the cluster benchmarks read it."""
        return {
            "CLUSTER_CALLER_NETNS": self.caller.path,
            "CLUSTER_CALLER_ADDRESSES": ",".join(self.caller.addresses),
            "CLUSTER_BOARD": f"{self.proxy.address}:{self.proxy.port}",
            "CLUSTER_ONE_HOST": f"{self.proxy.address}:{self.proxy.port_of(self.hosts[0].name)}",
            "CLUSTER_VOLUME_DIR": str(self.mounts[0]),
            "CLUSTER_PASSWORD": PASSWORD,
            "CLUSTER_HOST_PIDS": ",".join(str(host.process.pid) for host in self.hosts),
        }


class Interrupted(Exception):
    pass


def raise_on_signals(signals=(signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGALRM)):
    """Turns those signals into an exception, so that the teardown runs;
    once it has begun, they are ignored (`calm()`)."""
    def interrupted(number, _frame):
        raise Interrupted(f"stopped by {signal.Signals(number).name}")

    for number in signals:
        signal.signal(number, interrupted)

    def calm():
        for number in signals:
            signal.signal(number, signal.SIG_IGN)
    return calm


def run(args):
    calm = raise_on_signals()
    try:
        with contextlib.ExitStack() as teardown:
            teardown.callback(calm)
            board = BoardCluster(args.build, teardown, deck=door_files.FIVES if args.deck == "fives"
                                 else door_files.STANDARD, callers=[caller_name(i) for i in range(args.callers)],
                                 nodes=args.nodes, host_options=shlex.split(args.host_options))
            environment = {**os.environ, **board.environment(), "CLUSTER_CALLERS": str(args.callers)}
            print(f"board_cluster: the board is up ({board.workdir})", file=sys.stderr)
            # Ctrl-C is the command's (a shell's, a benchmark's): the board
            # stays until the command has ended.
            signal.signal(signal.SIGINT, lambda _number, _frame: None)
            status = subprocess.run(args.command, env=environment).returncode
            return 128 - status if status < 0 else status
    except Interrupted as stop:
        print(f"board_cluster: {stop}", file=sys.stderr)
        return 1
    except (RuntimeError, OSError) as error:
        print(f"board_cluster: the board could not be made: {error}", file=sys.stderr)
        return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="what", required=True)
    commands.add_parser("check", help="exit 0 when the board can be made here, else 77 and why")
    running = commands.add_parser("run", help="make the board, run a command against it, take it down")
    running.add_argument("--build", default=str(pathlib.Path(__file__).resolve().parents[2] / "build"))
    running.add_argument("--callers", type=int, default=8)
    running.add_argument("--nodes", type=int, default=8)
    running.add_argument("--deck", choices=["standard", "fives"], default="standard")
    running.add_argument("--host-options", default="", help="more words for each host's serve (split as a shell does)")
    running.add_argument("command", nargs="+")
    args = parser.parse_args()
    missing = missing_prerequisite()
    if missing:
        print(f"board_cluster: skipped: {missing}", file=sys.stderr if args.what == "run" else sys.stdout)
        return SKIP
    if args.what == "check":
        return 0
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
