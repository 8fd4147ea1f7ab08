#!/usr/bin/env bash
# Measures the CPU that an idle door and its host use: starts
# `vindel-host play` with the door waiting at its menu (standard input held
# open and silent), samples both processes' CPU time from /proc over a
# number of seconds, then hangs up.   bench/idle_cpu.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
seconds="${1:-10}"
build="${2:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkfifo "$work/input"
printf 'PASSWORD idle\r\n' >"$work/talvo.cfg"   # the door then waits at its credits
"$build/bin/vindel-host" play --raw --plain --name Idle -- "$build/bin/talvo" "$work/" \
  <"$work/input" >/dev/null 2>&1 &
host_pid=$!
exec 3>"$work/input"   # keep the caller's line open: no input, no hang-up
sleep 1
door_pid="$(pgrep -P "$host_pid" talvo)"
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
host_before=$(ticks "$host_pid"); door_before=$(ticks "$door_pid")
sleep "$seconds"
host_after=$(ticks "$host_pid"); door_after=$(ticks "$door_pid")
hz=$(getconf CLK_TCK)
exec 3>&-              # hang up
wait "$host_pid" || true
awk -v s="$seconds" -v hz="$hz" -v h=$((host_after - host_before)) -v d=$((door_after - door_before)) \
  'BEGIN { printf "idle for %d s: host %.2f s CPU (%d ticks), door %.2f s CPU (%d ticks)\n", s, h/hz, h, d/hz, d }'
