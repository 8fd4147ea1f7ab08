"""A scripted telnet caller for the board-on-several-machines tests: it
calls from an address of a machine of the cluster (a network namespace,
machines.py), agrees to what the host offers as the tests' C++ client does
(answering TTYPE and NAWS), and keeps the data bytes apart from the telnet
commands so that a test compares what the caller saw byte for byte.

    caller = TelnetCaller(board.caller, "10.77.0.51", board.proxy.address, 2323)
    failure = caller.log_in("Ann Example", "a-password")   # "" once through
    node = caller.node                                     # "You are on node N."
    caller.walk_to_menu()
    settled = caller.play_hand()                           # True: a bet was settled
    caller.leave()                                         # E, then the door stores the visit

Every wait is bounded; a failure is a string saying what did not come and
what the caller was shown last, never an exception, so a test can go on to
its other steps.
"""
import re
import select
import socket
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, BINARY, TTYPE, NAWS = 1, 3, 0, 24, 31
KNOWN = {ECHO, SGA, BINARY, TTYPE, NAWS}

PRESS_ENTER = b"Press [ENTER] to Continue..."
MENU = b"<P>lay   <T>op Ten   <E>xit"
BET = b"<B>et  <R>aise  <S>kip  <H>elp"
SETTLED = b"Card three is"
ALREADY_ON = b"You are already on node "
ON_NODE = re.compile(rb"You are on node (\d+)\.\r\n")


class CallerClosed(Exception):
    """The host hung up while the caller waited for something."""


class TelnetCaller:
    def __init__(self, machine, source_address, address, port, terminal_type="ansi", columns=80, rows=24,
                 connect_timeout=10):
        """Connects from `source_address` (an address of `machine`) to
        `address`:`port`; raises OSError when the connection cannot be made."""
        self.terminal_type = terminal_type.encode()
        self.window = (columns, rows)
        self.data = b""          # data bytes since the last take()
        self.commands = b""      # every IAC sequence received
        self.closed = False
        self.node = None         # the node the host named, once logged in
        self.refusal = b""       # after a login refused: what came after the password
        self._state = 0
        self._verb = 0
        self._sub = b""
        self._answered = set()
        with machine.entered():
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self.sock.bind((source_address, 0))
            self.sock.settimeout(connect_timeout)
            self.sock.connect((address, port))
            self.sock.settimeout(None)
        except OSError:
            self.sock.close()
            raise

    def close(self):
        """Hangs up."""
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- bytes in and out -------------------------------------------------

    def send_raw(self, data):
        if self.sock is None or self.closed:
            return
        try:
            self.sock.sendall(data)
        except OSError:
            self.closed = True

    def send_line(self, text):
        self.send_raw(text.encode() + b"\r\n")

    def read_more(self, timeout):
        """Reads what arrives within `timeout` seconds; False once the
        connection has ended."""
        if self.sock is None or self.closed:
            return False
        ready, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        if not ready:
            return True
        try:
            chunk = self.sock.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            return False
        for byte in chunk:
            self._parse(byte)
        return True

    def wait_for(self, text, timeout=30):
        """True once the data since the last take() holds `text` (bytes)."""
        deadline = time.monotonic() + timeout
        while text not in self.data:
            left = deadline - time.monotonic()
            if left <= 0 or not self.read_more(min(left, 1.0)) and text not in self.data:
                return text in self.data
        return True

    def wait_for_any(self, texts, timeout=30):
        """The first of `texts` to be in the data, or None after `timeout` or
        when the host hangs up first."""
        deadline = time.monotonic() + timeout
        while True:
            for text in texts:
                if text in self.data:
                    return text
            left = deadline - time.monotonic()
            if left <= 0 or not self.read_more(min(left, 1.0)):
                return next((text for text in texts if text in self.data), None)

    def wait_closed(self, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self.read_more(min(1.0, deadline - time.monotonic()))
        return self.closed

    def take(self):
        taken, self.data = self.data, b""
        return taken

    def shown(self):
        """What is pending, for a failure message."""
        return self.data[-400:].decode("cp437")

    # --- telnet -----------------------------------------------------------

    def _parse(self, byte):
        if self._state == 0:
            if byte == IAC:
                self._state = 1
            else:
                self.data += bytes([byte])
        elif self._state == 1:
            if byte == IAC:
                self.data += bytes([IAC])
                self._state = 0
            elif WILL <= byte <= DONT:
                self._verb = byte
                self._state = 2
            elif byte == SB:
                self._sub = b""
                self._state = 3
            else:
                self.commands += bytes([IAC, byte])
                self._state = 0
        elif self._state == 2:
            self.commands += bytes([IAC, self._verb, byte])
            self._answer(self._verb, byte)
            self._state = 0
        elif self._state == 3:
            if byte == IAC:
                self._state = 4
            else:
                self._sub += bytes([byte])
        else:
            if byte == SE:
                self._subnegotiation()
                self._state = 0
            else:
                self._sub += bytes([byte])
                self._state = 3

    def _answer(self, verb, option):
        if (verb, option) in self._answered:
            return
        self._answered.add((verb, option))
        if verb == WILL:
            self.send_raw(bytes([IAC, DO if option in KNOWN else DONT, option]))
        elif verb == DO:
            self.send_raw(bytes([IAC, WILL if option in KNOWN and option != ECHO else WONT, option]))
            if option == NAWS:
                self._send_window()

    def _send_window(self):
        body = b""
        for value in self.window:
            for byte in (value >> 8, value & 0xFF):
                body += bytes([byte, IAC]) if byte == IAC else bytes([byte])
        self.send_raw(bytes([IAC, SB, NAWS]) + body + bytes([IAC, SE]))

    def _subnegotiation(self):
        self.commands += bytes([IAC, SB]) + self._sub
        if len(self._sub) >= 2 and self._sub[0] == TTYPE and self._sub[1] == 1:
            self.send_raw(bytes([IAC, SB, TTYPE, 0]) + self.terminal_type + bytes([IAC, SE]))

    # --- the host's login and the door's prompts --------------------------

    def log_in(self, name, password, timeout=90):
        """Logs in as the tests do (plain, the offered charset) and waits
        for the node. "" once on a node, else what went wrong: it begins
        with "refused: " when the host said the account is on a node
        already (what the caller saw after the password is in `refusal`)."""
        if not self.wait_for(b"Name: ", timeout):
            return f"no name prompt; shown: {self.shown()!r}"
        self.send_line(name)
        if not self.wait_for(b"Password: ", timeout):
            return f"no password prompt; shown: {self.shown()!r}"
        self.take()
        self.send_line(password)
        # The answer waits for the password's hash, slow by design.
        answer = self.wait_for_any([b"Use ANSI colour (Y/N) [", ALREADY_ON, b"Name: "], timeout)
        if answer == ALREADY_ON:
            self.wait_for_any([b"Name: "], 5)
            self.refusal = self.data
            return f"refused: {self.shown()!r}"
        if answer != b"Use ANSI colour (Y/N) [":
            return f"no ANSI question after the password; shown: {self.shown()!r}"
        self.send_line("n")
        if not self.wait_for(b"(C/U) [", timeout):
            return f"no charset question; shown: {self.shown()!r}"
        self.send_line("")
        if not self.wait_for(b"You are on node ", timeout):
            return f"no node named; shown: {self.shown()!r}"
        self.wait_for(b".\r\n", 5)
        found = ON_NODE.search(self.data)
        self.node = int(found.group(1)) if found else None
        return ""

    def walk_to_menu(self, timeout=60):
        """ENTER at every press-ENTER prompt until the door's main menu.
        "" there, else what went wrong."""
        deadline = time.monotonic() + timeout
        cursor = 0
        while True:
            menu = self.data.find(MENU, cursor)
            enter = self.data.find(PRESS_ENTER, cursor)
            if menu >= 0 and (enter < 0 or menu < enter):
                self.take()
                return ""
            if enter >= 0:
                cursor = enter + len(PRESS_ENTER)
                self.send_line("")
                continue
            if time.monotonic() > deadline or not self.read_more(1.0):
                return f"no menu came; shown: {self.shown()!r}"

    def play_hand(self, timeout=60):
        """From the menu: P, then B at the bet prompt, ENTER at any
        press-ENTER prompt, until the menu is back. Returns (settled,
        failure): settled is True once card three was shown after a bet."""
        self.take()
        self.send_line("P")
        deadline = time.monotonic() + timeout
        cursor = 0
        settled = False
        while True:
            found = {text: self.data.find(text, cursor) for text in (PRESS_ENTER, MENU, BET)}
            found = {text: at for text, at in found.items() if at >= 0}
            if found:
                prompt = min(found, key=found.get)
                if 0 <= self.data.find(SETTLED, cursor) < found[prompt]:
                    settled = True
                cursor = found[prompt] + len(prompt)
                if prompt == MENU:
                    self.take()
                    return settled, ""
                self.send_line("B" if prompt == BET else "")
                continue
            if time.monotonic() > deadline:
                return settled, f"no prompt came; shown: {self.shown()!r}"
            if not self.read_more(1.0):
                return settled, f"the connection ended; shown: {self.shown()!r}"

    def leave(self, timeout=60):
        """E at the menu (ENTER at a press-ENTER prompt after it); "" once the
        host has hung up after the door's end."""
        self.take()
        self.send_line("E")
        deadline = time.monotonic() + timeout
        cursor = 0
        while not self.closed:
            enter = self.data.find(PRESS_ENTER, cursor)
            if enter >= 0:
                cursor = enter + len(PRESS_ENTER)
                self.send_line("")
                continue
            if time.monotonic() > deadline:
                return f"the call did not end after E; shown: {self.shown()!r}"
            self.read_more(1.0)
        return ""
