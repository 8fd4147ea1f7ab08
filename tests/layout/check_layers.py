#!/usr/bin/env python3
"""Checks that the host's folders include one another only downward.

Each folder of host/ may include the headers of the folders listed for it
below, and its own; anything else is a wrong-way arrow and is reported with
the file and the line. The table is the host's floors, lowest first:

  core/, log/, terminal/        the message service, the log, terminal I/O
  accounts/, doors/, control/   accounts; door processes; the control socket
  caller/                       what every way in shares
  telnet/, ssh/, web/, rlogin/, the ways in
  play/, dropfile/
  serve/                        composes the ways in and the node pool
  config/, admin/               beside: the configuration file, user commands
  host/ itself                  the programs' entry points and command line

Also checks that host/ itself holds only the entry points and the command
line.

  check_layers.py SOURCE_ROOT      exit status 0, or 1 with one line a fault
"""
import os
import re
import sys

MAY_INCLUDE = {
    "core": set(),
    "log": set(),
    "terminal": set(),
    "config": set(),
    "accounts": {"terminal", "log"},
    "doors": {"core", "log"},
    "control": {"core", "log", "terminal"},
    "caller": {"core", "log", "terminal", "accounts", "doors"},
    "telnet": {"core", "log", "terminal", "caller"},
    "rlogin": {"core", "log", "terminal", "accounts", "caller"},
    "ssh": {"core", "log", "terminal", "accounts", "caller"},
    "web": {"core", "log", "terminal", "accounts", "caller"},
    "play": {"core", "log", "terminal", "doors", "caller"},
    "dropfile": {"core", "log", "terminal", "doors", "caller", "telnet"},
    "serve": {"core", "log", "terminal", "accounts", "doors", "control", "caller",
              "telnet", "ssh", "web", "rlogin"},
    "admin": {"log", "terminal", "accounts", "control"},
}
ENTRY_FILES = {"CMakeLists.txt", "main.cpp", "serve_main.cpp", "door_sandbox_main.cpp",
               "command_line.h", "command_line.cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"host/([^"]+)"')


def main(root):
    host = os.path.join(root, "host")
    faults = []
    for name in sorted(os.listdir(host)):
        path = os.path.join(host, name)
        if os.path.isfile(path) and name not in ENTRY_FILES:
            faults.append(f"host/{name}: host/ holds only the entry points and the command line")
        if os.path.isdir(path) and name not in MAY_INCLUDE:
            faults.append(f"host/{name}/: a folder with no place in the layer table")
    for folder, allowed in MAY_INCLUDE.items():
        top = os.path.join(host, folder)
        if not os.path.isdir(top):
            continue
        for directory, _, files in os.walk(top):
            for file in sorted(files):
                if not file.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(directory, file)
                with open(path, encoding="utf-8") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1).split("/")
                        target_folder = target[0] if len(target) > 1 else ""
                        if target_folder == folder or target_folder in allowed:
                            continue
                        where = os.path.relpath(path, root)
                        shown = "host/" + target_folder if target_folder else "host/ itself"
                        faults.append(f"{where}:{number}: {folder}/ may not include {shown}"
                                      f" (host/{match.group(1)})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: check_layers.py SOURCE_ROOT", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
