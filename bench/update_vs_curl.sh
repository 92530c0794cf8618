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
for tool in curl valgrind openssl python3; do
  command -v "$tool" >/dev/null || { export DEBIAN_FRONTEND=noninteractive; apt-get install -y -qq curl valgrind openssl python3 >/dev/null; break; }
done

work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

python3 tests/support/tavik_testkit.py serve --dir "$work" --body $'OK\n192.0.2.1\n\nNOCHANGE' &
server_pid=$!
for _ in $(seq 600); do [ -s "$work/ports" ] || ! kill -0 "$server_pid" 2>/dev/null && break; sleep 0.1; done
[ -s "$work/ports" ] || { echo "the loopback HTTPS server did not start" >&2; exit 1; }
port=$(cat "$work/ports")
url="https://127.0.0.1:$port/update?domains=bench.tavikdns.org&token=benchtoken&verbose=true"
run_bench() { "$bench" --endpoint "127.0.0.1:$port" --cafile "$work/ca.pem" "$@"; }
run_curl() { curl -sS --cacert "$work/ca.pem" --capath /etc/ssl/certs -o /dev/null "$url"; }

run_curl
run_bench --count 1 >/dev/null

instructions() {  # total instructions of one command under callgrind
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
curl_ir=$(instructions curl -sS --cacert "$work/ca.pem" --capath /etc/ssl/certs -o /dev/null "$url")
one_ir=$(instructions "$bench" --endpoint "127.0.0.1:$port" --cafile "$work/ca.pem" --count 1)
many_ir=$(instructions "$bench" --endpoint "127.0.0.1:$port" --cafile "$work/ca.pem" --count "$count")
steady_ir=$(( (many_ir - one_ir) / (count - 1) ))

curl_ms=$(python3 - "$count" "$work/ca.pem" "$url" <<'PY'
import statistics, subprocess, sys, time
count, ca, url = int(sys.argv[1]), sys.argv[2], sys.argv[3]
times = []
for _ in range(count):
    start = time.perf_counter()
    subprocess.run(["curl", "-sS", "--cacert", ca, "--capath", "/etc/ssl/certs", "-o", "/dev/null", url], check=True)
    times.append((time.perf_counter() - start) * 1000)
print(f"{statistics.median(times):.3f}")
PY
)
steady_ms=$(run_bench --count "$count" | sed -n 's/^steady-state median ms (calls 2..N): //p')
one_ms=$(python3 - "$count" "$bench" "127.0.0.1:$port" "$work/ca.pem" <<'PY'
import statistics, subprocess, sys, time
count, bench, endpoint, ca = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
times = []
for _ in range(count):
    start = time.perf_counter()
    subprocess.run([bench, "--endpoint", endpoint, "--cafile", ca, "--count", "1"], check=True, stdout=subprocess.DEVNULL)
    times.append((time.perf_counter() - start) * 1000)
print(f"{statistics.median(times):.3f}")
PY
)

ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
echo "curl one-shot process:        $curl_ir instructions, median wall $curl_ms ms"
echo "update_bench --count 1:       $one_ir instructions, median wall $one_ms ms  ($(ratio "$one_ir" "$curl_ir")x curl; target <= 0.3x)"
echo "update call, steady state:    $steady_ir instructions, median wall $steady_ms ms  ($(ratio "$steady_ir" "$curl_ir")x curl instructions, target <= 0.15x; $(ratio "$steady_ms" "$curl_ms")x curl wall, target <= 0.5x)"
