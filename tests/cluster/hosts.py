"""The board's host machines: `vindel-host serve` on each, the door's data
directory on that machine's mount of the shared volume, and what this
build of the host can do for a board on several machines.

    features = Features.of(program)                  # build/bin/vindel-host
    accounts = Accounts(program, features, database_uri, [(machineA, stateA), (machineB, stateB)])
    accounts.add(["Ann Example"], "a-password")
    host = Host(machineA, "hostA", program, door, data_dir, stateA, teardown,
                ["--users", accounts.users_of(0), ...])
    host.wait_for_log("Ann Example logged in")
    host.kill()                                  # SIGKILL, as a machine dies

The features are read from `--help`: an option this build lacks is never
passed, and what needs it is said to be missing, so that everything else
runs on any build. Without PostgreSQL accounts each host has an SQLite
database of its own in its state directory, and every account is added to
each of them.
"""
import contextlib
import os
import re
import signal
import subprocess
import threading
import time
from dataclasses import dataclass

from machines import namespace_pids
from storage import wait_until

PORT = 2323


def help_text(program, *words):
    done = subprocess.run([str(program), *words, "--help"], capture_output=True, text=True, timeout=30)
    return done.stdout + done.stderr


@dataclass
class Features:
    postgres_accounts: bool   # --users postgresql://...
    host_name: bool           # --host-name NAME
    proxy_protocol: bool      # --proxy-protocol --trusted-proxy CIDR
    nodes_all: bool           # vindel-host nodes --all --users URI

    @staticmethod
    def of(program):
        serve = help_text(program, "serve")
        nodes = help_text(program, "nodes")
        return Features(postgres_accounts="postgresql" in serve.lower(),
                        host_name="--host-name" in serve,
                        proxy_protocol="--proxy-protocol" in serve and "--trusted-proxy" in serve,
                        nodes_all=re.search(r"(^|\s)--all\b", nodes) is not None)

    def shared_board(self):
        """Accounts and presence shared by the hosts: what a login refused
        across hosts needs."""
        return self.postgres_accounts and self.host_name


class Accounts:
    """The board's accounts: in PostgreSQL when the build takes it, else in
    one SQLite file per host."""

    def __init__(self, program, features, database_uri, hosts_state):
        self.program = str(program)
        self.shared = features.postgres_accounts
        # (machine that runs the command, users argument)
        if self.shared:
            self.places = [(hosts_state[0][0], database_uri)]
        else:
            self.places = [(machine, str(state / "users.db")) for machine, state in hosts_state]

    def users_of(self, index):
        """The --users argument of host `index`."""
        return self.places[0 if self.shared else index][1]

    def add(self, names, password, parallel=8):
        """Adds every account of `names` everywhere; raises on the first
        failure, with its message."""
        work = [(machine, users, name) for machine, users in self.places for name in names]
        failures = []

        def add_some(start):
            for machine, users, name in work[start::parallel]:
                for attempt in range(5):
                    done = machine.run([self.program, "user", "add", name, "--users", users], check=False,
                                       input=password + "\n")
                    if done.returncode == 0:
                        break
                    time.sleep(0.2 * (attempt + 1))
                else:
                    failures.append(f"user add {name} --users {users}: {done.stderr.strip()}")

        threads = [threading.Thread(target=add_some, args=(start,)) for start in range(parallel)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if failures:
            raise RuntimeError(failures[0])


class Host:
    def __init__(self, machine, name, program, door, data_dir, state, teardown, options):
        self.machine = machine
        self.name = name
        self.state = state
        self.log_path = state / "host.log"
        self.out = state / "host.out"
        argv = [str(program), "serve", "--address", machine.address, "--port", str(PORT),
                "--control", str(state / "control"), "--log", str(self.log_path), *options,
                "--", str(door), f"{data_dir}/"]
        self.process = machine.spawn(argv, self.out)
        teardown.callback(self.stop)
        wait_until(f"{name} listens", self._listening, 30)

    def _listening(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"{self.name} ended ({self.process.returncode}): "
                               f"{self.out.read_text()[-800:]} {self.log()[-800:]}")
        return f"listening on {self.machine.address} port {PORT}" in self.log()

    def log(self):
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def wait_for_log(self, text, timeout=30):
        """True once a line of the host's log holds `text`."""
        deadline = time.monotonic() + timeout
        while text not in self.log():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)
        return True

    def running(self):
        return self.process.poll() is None

    def kill(self):
        """SIGKILL: the host goes as with its machine, saying nothing."""
        with contextlib.suppress(ProcessLookupError):
            os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=10)

    def stop(self, timeout=15):
        """SIGTERM (the doors get the stop message and store their visits);
        returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        return self.process.returncode

    def doors_left(self):
        """Processes of this machine other than the mount's client: the
        doors that outlive a killed host until they have stored their
        visits."""
        left = []
        for pid in namespace_pids(self.machine.name):
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    if comm.read().strip() != "glusterfs":
                        left.append(pid)
            except FileNotFoundError:
                pass
        return left
