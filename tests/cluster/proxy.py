"""The board's HAProxy machine: the one address callers dial, in front of
every host. Three telnet frontends on the machine's address:

    PORT          every host, round robin (the board)
    PORT + 1 ...  one host each, in the order given (for a test or a
                  benchmark that must choose the host)

With `proxy_protocol`, every server line has send-proxy-v2 (its health
checks too), so a host sees the caller's address behind the proxy. A
connection that fails (a host killed, its port closed) is tried again on
another host at once (`retries`, `option redispatch 1`); health checks take
a dead host out within two seconds.

    proxy = Proxy(machine, workdir, teardown, [("hostA", "10.77.0.31", 2323), ...], proxy_protocol=True)
    proxy.port, proxy.port_of("hostA")
"""
import signal
import subprocess

from storage import wait_until

PORT = 2323


def configuration(address, hosts, proxy_protocol):
    relay = " send-proxy-v2 check-send-proxy" if proxy_protocol else ""
    lines = [
        "global",
        "    maxconn 4096",
        "defaults",
        "    mode tcp",
        "    timeout connect 3s",
        "    timeout client 1h",
        "    timeout server 1h",
        "    timeout check 2s",
        "    retries 3",
        "    option redispatch 1",
        "frontend board",
        f"    bind {address}:{PORT}",
        "    default_backend every_host",
        "backend every_host",
        "    balance roundrobin",
    ]
    for name, host_address, port in hosts:
        lines.append(f"    server {name} {host_address}:{port} check inter 1s fall 2 rise 1{relay}")
    for index, (name, host_address, port) in enumerate(hosts):
        lines += [
            f"frontend only_{name}",
            f"    bind {address}:{PORT + 1 + index}",
            f"    default_backend host_{name}",
            f"backend host_{name}",
            f"    server {name} {host_address}:{port} check inter 1s fall 2 rise 1{relay}",
        ]
    return "\n".join(lines) + "\n"


class Proxy:
    def __init__(self, machine, workdir, teardown, hosts, proxy_protocol):
        self.machine = machine
        self.address = machine.address
        self.port = PORT
        self.names = [name for name, _, _ in hosts]
        root = workdir / "proxy"
        root.mkdir()
        self.config = root / "haproxy.cfg"
        self.config.write_text(configuration(machine.address, hosts, proxy_protocol))
        check = machine.run(["haproxy", "-c", "-f", str(self.config)], check=False)
        if check.returncode != 0:
            raise RuntimeError(f"haproxy refuses its configuration: {check.stdout} {check.stderr}")
        self.log = root / "haproxy.out"
        self.process = machine.spawn(["haproxy", "-db", "-f", str(self.config)], self.log)
        teardown.callback(self.stop)
        wait_until("HAProxy listens", self._listening, 30)

    def port_of(self, host_name):
        """The frontend that reaches only `host_name`."""
        return PORT + 1 + self.names.index(host_name)

    def _listening(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"haproxy ended: {self.log.read_text()[-500:]}")
        listening = self.machine.run(["ss", "-Hltn"], check=False).stdout
        return f"{self.address}:{PORT}" in listening

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
