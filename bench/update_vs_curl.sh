#!/usr/bin/env bash
# Compares the update call with a one-shot curl GET of the same URL against a
# loopback HTTPS server (RSA-2048 certificate from a throw-away authority):
# callgrind instruction counts and wall time.
#   bash bench/update_vs_curl.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench="$build/bench/update_bench"
count=${COUNT:-20}
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }
source bench/common.sh
bench_needs curl valgrind openssl python3
start_bench_server
url="https://127.0.0.1:$port/update?domains=bench.tavikdns.org&token=benchtoken&verbose=true"
run_bench() { "$bench" --endpoint "127.0.0.1:$port" --cafile "$work/ca.pem" "$@"; }
run_curl() { curl -sS --cacert "$work/ca.pem" --capath /etc/ssl/certs -o /dev/null "$url"; }

run_curl
run_bench --count 1 >/dev/null

curl_ir=$(instructions curl -sS --cacert "$work/ca.pem" --capath /etc/ssl/certs -o /dev/null "$url")
one_ir=$(instructions "$bench" --endpoint "127.0.0.1:$port" --cafile "$work/ca.pem" --count 1)
many_ir=$(instructions "$bench" --endpoint "127.0.0.1:$port" --cafile "$work/ca.pem" --count "$count")
steady_ir=$(( (many_ir - one_ir) / (count - 1) ))

steady_ms=$(run_bench --count "$count" | sed -n 's/^steady-state median ms (calls 2..N): //p')
read -r curl_ms one_ms < <(median_ms "$count" -- curl -sS --cacert "$work/ca.pem" --capath /etc/ssl/certs -o /dev/null "$url" \
  -- "$bench" --endpoint "127.0.0.1:$port" --cafile "$work/ca.pem" --count 1)

echo "curl one-shot process:        $curl_ir instructions, median wall $curl_ms ms"
echo "update_bench --count 1:       $one_ir instructions, median wall $one_ms ms  ($(ratio "$one_ir" "$curl_ir")x curl; target <= 0.3x)"
echo "update call, steady state:    $steady_ir instructions, median wall $steady_ms ms  ($(ratio "$steady_ir" "$curl_ir")x curl instructions, target <= 0.15x; $(ratio "$steady_ms" "$curl_ms")x curl wall, target <= 0.5x)"
