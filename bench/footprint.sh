#!/usr/bin/env bash
# Footprint of the program against a bare Qt tray program, on a private Xvfb
# display with a real tray host (trayer) and a private D-Bus session:
#   - resident memory (VmRSS) once idle,
#   - time from start until the icon is embedded in the tray (median of runs),
#   - voluntary context switches of the idle program over 60 s (all threads).
# Usage: bash bench/footprint.sh [build-dir]   (needs the program and bench/bare_tray/bare_tray built)
# TAVIK_BENCH_NETWORK_WATCH=1 measures the program with "Update after wake-up or
# reconnect" on, watching a private system bus (tests/support/system-bus.conf).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ours=$(realpath "$build/TavikDNSUpdater")
bare=$(realpath "$build/bench/bare_tray/bare_tray")
runs=${TAVIK_BENCH_RUNS:-7}
idle_seconds=${TAVIK_BENCH_IDLE_SECONDS:-60}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/displayfd" >/dev/null 2>&1 &
pids+=($!)
read -r display_number <"$work/displayfd"
export DISPLAY=":$display_number"
# Every program gets the same private session: its own runtime, config and data folders.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
mkdir -p -m 700 "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
pids+=($!)
until [[ -s "$work/bus" ]]; do sleep 0.01; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
if [[ ${TAVIK_BENCH_NETWORK_WATCH:-0} == 1 ]]; then
  dbus-daemon --config-file=tests/support/system-bus.conf --address="unix:path=$work/system_bus_socket" --nofork \
    --print-address=1 >"$work/system-bus" 2>/dev/null &
  pids+=($!)
  until [[ -s "$work/system-bus" ]]; do sleep 0.01; done
  export DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/system-bus")
  mkdir -p "$XDG_CONFIG_HOME/TavikDNSUpdater"
  printf '[Settings]\nUpdateOnNetworkChange=1\n' >"$XDG_CONFIG_HOME/TavikDNSUpdater/TavikDNSUpdater.ini"
fi
trayer --edge bottom --align right --widthtype request --height 24 --transparent false >/dev/null 2>&1 &
pids+=($!)
until xwininfo -root -tree | grep -q '("panel" "trayer")'; do sleep 0.05; done

now_ns() { date +%s%N; }

# True once a window of that instance name sits inside the tray (nested below the panel).
in_tray() { xwininfo -root -tree | grep -Eq "^ {9,}0x[0-9a-f]+ .*\(\"$1\" \""; }

# Starts a program and waits for its icon; sets started_pid and started_ms.
start_and_wait() {
  local binary=$1 class=$2 start
  start=$(now_ns)
  "$binary" >/dev/null 2>&1 &
  started_pid=$!
  pids+=("$started_pid")
  until in_tray "$class"; do
    kill -0 "$started_pid" 2>/dev/null || { echo "$binary ended early" >&2; exit 1; }
    sleep 0.002
  done
  started_ms=$(( ($(now_ns) - start) / 1000000 ))
}

stop() {
  kill "$1"
  wait "$1" 2>/dev/null || true
  while in_tray "$2"; do sleep 0.02; done
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

switches() { cat /proc/"$1"/task/*/status | awk '/^voluntary_ctxt_switches:/ {s+=$2} END {print s}'; }

class_of() { basename "$1"; }

# Starts alternate between the two, so a busy machine weighs on both alike.
declare -A times start_ms rss
for name in bare ours; do
  # One unmeasured start warms the file cache.
  start_and_wait "${!name}" "$(class_of "${!name}")"
  stop "$started_pid" "$(class_of "${!name}")"
done
for ((i = 0; i < runs; i++)); do
  for name in bare ours; do
    start_and_wait "${!name}" "$(class_of "${!name}")"
    times[$name]+="$started_ms "
    stop "$started_pid" "$(class_of "${!name}")"
  done
done
for name in bare ours; do
  start_ms[$name]=$(printf '%s\n' ${times[$name]} | median)
  start_and_wait "${!name}" "$(class_of "${!name}")"
  pid=$started_pid
  sleep 5
  rss[$name]=$(rss_kb "$pid")
  if [[ $name == ours ]]; then
    before=$(switches "$pid")
    sleep "$idle_seconds"
    after=$(switches "$pid")
    idle_switches=$((after - before))
  fi
  stop "$pid" "$(class_of "${!name}")"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "idle RSS:        bare ${rss[bare]} kB, ours ${rss[ours]} kB, ratio $(ratio "${rss[ours]}" "${rss[bare]}") (target <= 1.15)"
echo "start to tray:   bare ${start_ms[bare]} ms, ours ${start_ms[ours]} ms, ratio $(ratio "${start_ms[ours]}" "${start_ms[bare]}") (target <= 1.2; median of $runs)"
echo "idle switches:   ours $idle_switches voluntary in ${idle_seconds} s, all threads (target <= 5 per 60 s)"
