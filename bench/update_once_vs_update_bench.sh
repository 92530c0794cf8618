#!/usr/bin/env bash
# Compares the console program (tavik-dns-update: settings read under the lock, the token
# unprotected, the log written, one update) with the bare update call in a process of its own
# (update_bench --count 1), both against one loopback HTTPS server (RSA-2048 certificate from a
# throw-away authority): callgrind instruction counts and median wall time.
#   bash bench/update_once_vs_update_bench.sh [build-dir]   (default: build; COUNT runs for the medians, 20)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench="$build/bench/update_bench"
once="$build/tavik-dns-update"
count=${COUNT:-20}
for program in "$bench" "$once"; do
  [ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
done
source bench/common.sh
bench_needs valgrind openssl python3
start_bench_server

# A user of its own: the settings file with the token in the clear, protected by the first run below,
# so the measured runs read and unprotect it as every later run does.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export SSL_CERT_FILE="$work/ca.pem"
mkdir -p -m 0700 "$HOME" "$XDG_CONFIG_HOME/TavikDNSUpdater"
printf '[Service]\nHost=127.0.0.1:%s\n[User]\nDomain=bench.tavikdns.org\nToken=benchtoken\n' "$port" \
  >"$XDG_CONFIG_HOME/TavikDNSUpdater/TavikDNSUpdater.ini"
chmod 600 "$XDG_CONFIG_HOME/TavikDNSUpdater/TavikDNSUpdater.ini"
bench_args=(--endpoint "127.0.0.1:$port" --cafile "$work/ca.pem" --count 1)
"$once" >/dev/null || { echo "tavik-dns-update failed" >&2; exit 1; }
grep -q '^Token=benchtoken$' "$XDG_CONFIG_HOME/TavikDNSUpdater/TavikDNSUpdater.ini" &&
  { echo "the token was not protected" >&2; exit 1; }
"$bench" "${bench_args[@]}" >/dev/null

bench_ir=$(instructions "$bench" "${bench_args[@]}")
once_ir=$(instructions "$once")

read -r bench_ms once_ms < <(median_ms "$count" -- "$bench" "${bench_args[@]}" -- "$once")

echo "update_bench --count 1:  $bench_ir instructions, median wall $bench_ms ms"
echo "tavik-dns-update:        $once_ir instructions, median wall $once_ms ms"
echo "ratio:                   $(ratio "$once_ir" "$bench_ir")x instructions, $(ratio "$once_ms" "$bench_ms")x wall (target <= 1.2x each)"
