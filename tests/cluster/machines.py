"""The cluster's machines on this one computer: each machine a network
namespace with one veth link to a bridge in a switch namespace of its own,
addresses from one private /24 that exists only inside those namespaces.
Nothing is added to the root namespace's interfaces or routes.

    network = Network(run_id, teardown)           # the switch
    store = network.machine("store1", "10.77.0.11")
    proc = store.spawn(["glusterd", "-N"], log)   # runs in store's namespace
    with caller.entered():                        # this thread in caller's namespace
        sock = socket.socket()                    # ... so the socket is too

A machine's processes run through nsenter --net, so they keep the root
mount namespace (a FUSE mount made by one is seen by every process here).
On teardown every process left in a machine's namespace is killed (the
harness started all of them), then the namespaces are deleted.
"""
import contextlib
import ctypes
import os
import signal
import subprocess
import time

SUBNET = "10.77.0"
PREFIX_LENGTH = 24
NAMESPACE_PREFIX = "vcl"
CLONE_NEWNET = 0x40000000

_libc = ctypes.CDLL(None, use_errno=True)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"setns into a network namespace: {os.strerror(error)}")


def ip(*words, check=True):
    """Runs `ip WORDS`; raises with its message when it fails."""
    done = subprocess.run(["ip", *words], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise RuntimeError(f"ip {' '.join(words)}: {done.stderr.strip()}")
    return done


def namespace_pids(name):
    done = ip("netns", "pids", name, check=False)
    return [int(pid) for pid in done.stdout.split() if pid.isdigit()]


def kill_namespace_processes(name, wait=5.0):
    """SIGKILL to every process in the namespace `name`; waits for them to go."""
    deadline = time.monotonic() + wait
    while True:
        pids = namespace_pids(name)
        if not pids or time.monotonic() > deadline:
            return pids
        for pid in pids:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        time.sleep(0.1)


def run_alive(run_id):
    """A run id is the harness's pid; True while that run goes on (a
    process killed but not yet reaped has ended its run)."""
    try:
        with open(f"/proc/{int(run_id)}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, ValueError, IndexError):
        return False


def sweep_dead_runs():
    """Deletes the namespaces of earlier runs of this harness whose process
    is gone (a run killed with SIGKILL cannot tear down): their processes
    first. Returns the names removed."""
    removed = []
    listing = ip("netns", "list", check=False).stdout.split("\n")
    for line in listing:
        name = line.split(" ")[0]
        if not name.startswith(NAMESPACE_PREFIX) or "-" not in name:
            continue
        run_id = name[len(NAMESPACE_PREFIX):name.index("-")]
        if not run_id.isdigit() or run_alive(run_id):
            continue
        kill_namespace_processes(name)
        ip("netns", "delete", name, check=False)
        removed.append(name)
    return removed


class Machine:
    def __init__(self, network, role, address):
        self.network = network
        self.role = role
        self.address = address
        self.addresses = [address]
        self.name = f"{network.prefix}-{role}"
        self.path = f"/run/netns/{self.name}"
        self.processes = []

    def command(self, argv):
        """`argv` run in this machine's network namespace."""
        return ["nsenter", f"--net={self.path}", "--", *argv]

    def run(self, argv, check=True, **options):
        """Runs `argv` here to its end; raises with its output when it fails
        and `check`."""
        options.setdefault("capture_output", True)
        options.setdefault("text", True)
        options.setdefault("timeout", 120)
        done = subprocess.run(self.command(argv), **options)
        if check and done.returncode != 0:
            raise RuntimeError(f"{self.role}: {' '.join(argv)} failed ({done.returncode}): "
                               f"{(done.stderr or '').strip()} {(done.stdout or '').strip()}".strip())
        return done

    def spawn(self, argv, log_path, **options):
        """Starts `argv` here in the background, its output to `log_path`."""
        with open(log_path, "ab") as log:
            process = subprocess.Popen(self.command(argv), stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, **options)
        self.processes.append(process)
        return process

    def add_address(self, address):
        ip("-n", self.name, "addr", "add", f"{address}/{PREFIX_LENGTH}", "dev", "eth0")
        self.addresses.append(address)

    @contextlib.contextmanager
    def entered(self):
        """This thread in the machine's network namespace for the block:
        sockets made in it belong to the machine."""
        own = os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
        target = os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
        try:
            _setns(target)
            try:
                yield self
            finally:
                _setns(own)
        finally:
            os.close(target)
            os.close(own)

    def stop(self):
        """Every process of this machine ended: SIGTERM to the ones the
        harness started, then SIGKILL to whatever is left in the namespace."""
        for process in self.processes:
            if process.poll() is None:
                with contextlib.suppress(ProcessLookupError):
                    process.terminate()
        deadline = time.monotonic() + 5
        for process in self.processes:
            with contextlib.suppress(subprocess.TimeoutExpired):
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
        kill_namespace_processes(self.name)
        for process in self.processes:
            with contextlib.suppress(subprocess.TimeoutExpired):
                process.wait(timeout=5)


class Network:
    """The switch: a namespace holding a bridge that every machine's link
    joins."""

    def __init__(self, run_id, teardown):
        self.prefix = f"{NAMESPACE_PREFIX}{run_id}"
        self.switch = f"{self.prefix}-switch"
        self.machines = []
        teardown.callback(self.delete)
        ip("netns", "add", self.switch)
        ip("-n", self.switch, "link", "set", "lo", "up")
        ip("-n", self.switch, "link", "add", "br0", "type", "bridge")
        ip("-n", self.switch, "link", "set", "br0", "up")

    def machine(self, role, address):
        machine = Machine(self, role, address)
        self.machines.append(machine)
        ip("netns", "add", machine.name)
        port = f"p{len(self.machines)}"
        ip("-n", self.switch, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", machine.name)
        ip("-n", self.switch, "link", "set", port, "master", "br0")
        ip("-n", self.switch, "link", "set", port, "up")
        ip("-n", machine.name, "addr", "add", f"{address}/{PREFIX_LENGTH}", "dev", "eth0")
        ip("-n", machine.name, "link", "set", "eth0", "up")
        ip("-n", machine.name, "link", "set", "lo", "up")
        return machine

    def delete(self):
        """Every machine's processes ended, then every namespace deleted."""
        for machine in reversed(self.machines):
            machine.stop()
        for machine in reversed(self.machines):
            ip("netns", "delete", machine.name, check=False)
        ip("netns", "delete", self.switch, check=False)
