# Shared by the benchmark scripts (sourced from the top folder): tools, one loopback HTTPS
# server with a throw-away authority, instruction counts, medians of wall time.

# Installs the Debian packages named when one of their commands is missing.
bench_needs() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null && continue
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
    return
  done
}

# Starts the server answering "no change" (RSA-2048 certificate); sets work (a folder removed at
# exit, the authority in $work/ca.pem) and port.
start_bench_server() {
  work=$(mktemp -d)
  server_pid=
  trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
  python3 tests/support/tavik_testkit.py serve --dir "$work" --body $'OK\n192.0.2.1\n\nNOCHANGE' &
  server_pid=$!
  for _ in $(seq 600); do [ -s "$work/ports" ] || ! kill -0 "$server_pid" 2>/dev/null && break; sleep 0.1; done
  [ -s "$work/ports" ] || { echo "the loopback HTTPS server did not start" >&2; exit 1; }
  port=$(cat "$work/ports")
}

# Total instructions of one command under callgrind.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# median_ms COUNT -- command... [-- command...]: each command's median wall time in ms, one per
# word; the commands take turns, so a change of load meets each of them.
median_ms() {
  python3 - "$@" <<'PY'
import statistics, subprocess, sys, time
count, commands = int(sys.argv[1]), []
for word in sys.argv[2:]:
    if word == "--":
        commands.append([])
    else:
        commands[-1].append(word)
times = [[] for _ in commands]
for _ in range(count):
    for command, taken in zip(commands, times):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        taken.append((time.perf_counter() - start) * 1000)
print(" ".join(f"{statistics.median(taken):.3f}" for taken in times))
PY
}

ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }
