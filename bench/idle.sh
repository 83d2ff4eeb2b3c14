#!/usr/bin/env bash
# The idle cost of the watch loop with the daemon up and nothing changing:
#  1. CPU time per tick on the loop's thread (getrusage), over many ticks;
#  2. instructions per tick (valgrind's callgrind: the difference of two runs, so start-up cancels);
#  3. with --app: the real program's CPU time over a minute idle, the fake daemon on port 1729,
#     in a private network namespace (needs Xvfb's DISPLAY and unshare).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEMLO_BUILD:-$root/build}
cmake --build "$build" --target bench_tick vemlo-desktop >/dev/null

"$build/bench/bench_tick" 1000

instructions() {
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bench/bench_tick" "$1" >/dev/null 2>&1
  awk '/^summary:/ {print $2}' "$out"
  rm -f "$out"
}
few=$(instructions 20)
many=$(instructions 120)
echo "instructions per tick (callgrind): $(( (many - few) / 100 ))"

if [ "${1:-}" = "--app" ]; then
  dir=$(mktemp -d "$build/idle-XXXXXX")
  VEMLO_SANDBOX_KEEP="$root:$dir" unshare -n -m "$root/tests/process/sandbox.sh" env XDG_DATA_HOME="$dir" \
    VEMLO_BIN="$root/tools/fake-vemlo/fake-vemlo" FAKE_VEMLO_PID_FILE="$dir/fake.pid" \
    "$build/vemlo-desktop" --background >/dev/null 2>&1 &
  pid=$!
  sleep 15  # start-up and the page settle first
  ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
  first=$(ticks)
  sleep 60
  last=$(ticks)
  hz=$(getconf CLK_TCK)
  echo "the program idle: $(( (last - first) * 1000 / hz )) ms CPU per minute"
  kill -KILL "$(cat "$dir/fake.pid")" "$pid" 2>/dev/null || true
  rm -rf "$dir"
fi
