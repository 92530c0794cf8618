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

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Bench Authority" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/ext" -out "$work/server.pem" 2>/dev/null

cat > "$work/server.py" <<'PY'
import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        body = b"OK\n192.0.2.1\n\nNOCHANGE"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/server.py" "$work/server.pem" "$work/server.key" > "$work/port" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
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
