"""The board's PostgreSQL machine: a cluster made with initdb in a
directory of its own, run as the `postgres` system user, listening on the
machine's address only, with the database `board` owned by the role
`talvo`. Callers of the board's subnet may connect without a password
(trust: these namespaces hold nothing but the test's own machines; a real
board sets scram-sha-256 and gives the hosts a password file).

    database = Database(machine, workdir, teardown, "10.77.0.0/24")
    database.uri        # postgresql://talvo@10.77.0.20:5432/board
"""
import glob
import os
import pwd
import shutil
import signal
import subprocess

from storage import wait_until

USER = "postgres"
PORT = 5432
ROLE = "talvo"
NAME = "board"


def server_programs():
    """The newest installed server's bin directory, or None."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"),
                   key=lambda path: int(path.split("/")[4]) if path.split("/")[4].isdigit() else 0)
    return os.path.dirname(found[-1]) if found else None


class Database:
    def __init__(self, machine, workdir, teardown, subnet):
        self.machine = machine
        self.bin = server_programs()
        account = pwd.getpwnam(USER)
        self.root = workdir / "database"
        self.data = self.root / "data"
        self.sockets = self.root / "sockets"
        self.log = self.root / "postgres.out"
        for directory in (self.root, self.sockets):
            directory.mkdir()
            os.chown(directory, account.pw_uid, account.pw_gid)
        # setpriv executes the program itself (no child), so a signal to
        # the process started reaches the server.
        as_postgres = ["setpriv", f"--reuid={account.pw_uid}", f"--regid={account.pw_gid}", "--init-groups", "--"]
        done = subprocess.run([*as_postgres, f"{self.bin}/initdb", "-D", str(self.data), "-U", USER,
                               "--auth=trust", "--no-locale", "-E", "UTF8"], capture_output=True, text=True,
                              cwd=self.root, env={**os.environ, "HOME": str(self.root)})
        if done.returncode != 0:
            raise RuntimeError(f"initdb failed: {done.stderr.strip()}")
        with open(self.data / "pg_hba.conf", "w") as hba:
            hba.write("local all all trust\n"
                      f"host all all {subnet} trust\n")
        with open(self.log, "w"):
            pass
        os.chown(self.log, account.pw_uid, account.pw_gid)
        self.process = machine.spawn([*as_postgres, f"{self.bin}/postgres", "-D", str(self.data),
                                      "-c", f"listen_addresses={machine.address}", "-c", f"port={PORT}",
                                      "-c", f"unix_socket_directories={self.sockets}"],
                                     self.log, cwd=self.root)
        teardown.callback(self.stop)
        wait_until("PostgreSQL answers", self._ready, 60)
        self.psql(f"CREATE ROLE {ROLE} LOGIN", f"CREATE DATABASE {NAME} OWNER {ROLE}")
        self.uri = f"postgresql://{ROLE}@{machine.address}:{PORT}/{NAME}"

    def _ready(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"postgres ended: {self.log.read_text()[-500:]}")
        return self.machine.run([f"{self.bin}/pg_isready", "-h", self.machine.address, "-p", str(PORT)],
                                check=False).returncode == 0

    def psql(self, *statements, database="postgres"):
        """Runs each statement as the server's superuser, over TCP."""
        argv = [shutil.which("psql") or f"{self.bin}/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1",
                "-h", self.machine.address, "-p", str(PORT), "-U", USER, "-d", database]
        for statement in statements:
            argv += ["-c", statement]
        return self.machine.run(argv).stdout

    def stop(self):
        """A fast shutdown (SIGINT), so the server ends within seconds."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGINT)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
