"""The board's shared file system: three storage machines, each running
glusterd with a state of its own, one replica-3 volume of a brick on each,
and FUSE mounts of it on the host machines.

    storage = Storage([store1, store2, store3], workdir, teardown)   # machines.Machine
    path = storage.mount(host_machine, workdir / "hostA" / "mnt")

Each glusterd runs in its storage machine's network namespace and in a
mount namespace of its own where its state directory, its log directory
and /run are bind mounts of directories under `workdir`, so three daemons
share nothing on this computer (the package's groups and hooks are copied
into each state). The bricks are directories under `workdir` ("force":
they lie on the root file system).

The volume's options (VOLUME_OPTIONS): the three client-side caches that
could give a door's lock/read/write/fsync/rename loop a stale or lost
update are off, and network.ping-timeout is 10 s: a storage machine that
stops answering is given up 10 s after its last answer, well within the
door's 30 s wait for the lock, so a save blocked on it goes on with the
other two bricks (client quorum: two of three) instead of the door giving
up first. The mounts keep no kernel caches of names or attributes either
(MOUNT_OPTIONS), so a rename made through the other host's mount is seen at
the next lookup.

A host's mount is made as a sysop makes it (mount -t glusterfs, with
backup-volfile-servers for the other two storage machines), run through
nsenter in the host machine's network namespace: the volume's client
process talks to the bricks from that machine, and the mount itself is in
this computer's mount namespace, visible to every process here.
"""
import contextlib
import os
import pathlib
import shutil
import subprocess
import time

VOLUME = "board"
VOLUME_OPTIONS = [
    ("performance.open-behind", "off"),
    ("performance.stat-prefetch", "off"),
    ("performance.quick-read", "off"),
    ("network.ping-timeout", "10"),
]
MOUNT_OPTIONS = "entry-timeout=0,attribute-timeout=0,negative-timeout=0"
PACKAGE_STATE = pathlib.Path("/var/lib/glusterd")


def wait_until(what, check, timeout, pause=0.2):
    """Calls `check` until it returns something true; raises naming `what`
    after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            found = check()
            if found:
                return found
        except (RuntimeError, OSError, subprocess.SubprocessError) as error:
            last = error
        time.sleep(pause)
    raise RuntimeError(f"{what} within {timeout} s" + (f": {last}" if last else ""))


class StorageMachine:
    def __init__(self, machine, workdir):
        self.machine = machine
        self.root = workdir / machine.role
        self.brick = self.root / "brick"
        self.log = self.root / "glusterd.out"
        state, logs, run = self.root / "state", self.root / "log", self.root / "run"
        for directory in (state, logs, run / "gluster", self.brick):
            directory.mkdir(parents=True)
        if PACKAGE_STATE.is_dir():
            shutil.copytree(PACKAGE_STATE, state, dirs_exist_ok=True, symlinks=True)
        script = (f"mount --bind {state} /var/lib/glusterd && mount --bind {logs} /var/log/glusterfs && "
                  f"mount --bind {run} /run && exec glusterd -N")
        self.process = machine.spawn(["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script],
                                     self.log)

    def gluster(self, *words, check=True):
        """The gluster command against this machine's glusterd, run in its
        namespaces (the command keeps state of its own under
        /var/lib/glusterd, which must be this machine's)."""
        if self.process.poll() is not None:
            raise RuntimeError(f"glusterd on {self.machine.role} ended: {self.log.read_text()[-500:]}")
        argv = ["nsenter", f"--mount=/proc/{self.process.pid}/ns/mnt", "--", "gluster", "--mode=script", *words]
        return self.machine.run(argv, check=check, timeout=120)


class Storage:
    def __init__(self, machines, workdir, teardown):
        self.machines = [StorageMachine(machine, workdir) for machine in machines]
        self.addresses = [machine.address for machine in machines]
        self.teardown = teardown
        first = self.machines[0]
        for each in self.machines:
            wait_until(f"glusterd on {each.machine.role} answers",
                       lambda each=each: each.gluster("peer", "status", check=False).returncode == 0, 30)
        for each in self.machines[1:]:
            first.gluster("peer", "probe", each.machine.address)
        wait_until("the storage machines are peers",
                   lambda: first.gluster("peer", "status").stdout.count("Peer in Cluster (Connected)") == 2, 60)
        bricks = [f"{each.machine.address}:{each.brick}" for each in self.machines]
        first.gluster("volume", "create", VOLUME, "replica", "3", *bricks, "force")
        for option, value in VOLUME_OPTIONS:
            first.gluster("volume", "set", VOLUME, option, value)
        first.gluster("volume", "start", VOLUME)
        wait_until("every brick is online", self._bricks_online, 60)

    def _bricks_online(self):
        status = self.machines[0].gluster("volume", "status", VOLUME, "detail").stdout
        return status.count("Online               : Y") == 3

    def mount(self, machine, mountpoint, log_dir):
        """Mounts the volume at `mountpoint`, its client's traffic through
        `machine`; unmounted on teardown."""
        mountpoint.mkdir(parents=True)
        first, *others = self.addresses
        options = f"{MOUNT_OPTIONS},backup-volfile-servers={':'.join(others)},log-file={log_dir / 'glusterfs-client.log'}"
        machine.run(["mount", "-t", "glusterfs", "-o", options, f"{first}:/{VOLUME}", str(mountpoint)], timeout=60)
        self.teardown.callback(unmount, mountpoint)
        wait_until(f"the volume is mounted at {mountpoint}", lambda: mounted(mountpoint), 30)
        return mountpoint


def mount_points():
    """Every mount point of this mount namespace, as the kernel lists them
    (also a FUSE mount whose client has gone, which no stat() can reach)."""
    with open("/proc/self/mountinfo", "rb") as mounts:
        return [os.fsdecode(line.split(b" ")[4].replace(b"\\040", b" ")) for line in mounts]


def mounted(path):
    """True while something is mounted at `path`."""
    return os.path.abspath(path) in mount_points()


def mounts_under(directory):
    """The mount points inside `directory`, deepest first."""
    prefix = os.path.abspath(directory) + os.sep
    return sorted((point for point in mount_points() if point.startswith(prefix)), reverse=True)


def unmount(mountpoint):
    """Unmounts, lazily when the file system is busy or its client gone."""
    if not mounted(mountpoint):
        return
    if subprocess.run(["umount", str(mountpoint)], capture_output=True).returncode != 0:
        subprocess.run(["umount", "-l", str(mountpoint)], capture_output=True)
    with contextlib.suppress(RuntimeError):
        wait_until(f"{mountpoint} unmounted", lambda: not mounted(mountpoint), 10)
