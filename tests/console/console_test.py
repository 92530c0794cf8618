#!/usr/bin/env python3
"""The console program as a script meets it, and both programs' command lines.

exit_codes: the real tavik-dns-update against a HTTPS server on 127.0.0.1 with a throwaway CA,
with no display, no Wayland socket and no session bus in its environment: one case a row.
options: unknown options and stray arguments of both programs, and the tray program's
--force-update handed to a stand-in for a running copy that answers, or stays silent as an
older copy does.
beside_tray: the console program and the tray program's options beside a running tray copy on
a private Xvfb desktop with a tray.
ipv6: the IPv6 option, in a network namespace of the run's own (started under unshare -rn).
"""
import argparse
import base64
import fcntl
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavik_desktop import (WINDOW_NAME, Desktop, Failure, check, closed_loopback_port,  # noqa: E402
                           start_program, wait_for)
from tavik_testkit import LoopbackHttpsServer, TestCa, print_logs, scripted_reply, tls_context  # noqa: E402

CHANGED = "New IPv4: 203.0.113.7\n"
UNCHANGED = "No update needed (203.0.113.7).\n"
# The service's replies by the domains= value, besides the testkit's.
REPLIES = {
    "ko": b"KO\n\n\nNOCHG",
    "both": b"OK\n203.0.113.7\n2001:db8::5\nNOCHG",
    # A title change, a colour and a C1 CSI, in the address lines of a well-formed reply.
    "escapes": b"OK\n1.2.3.4\x1b]0;PWNED\x07\x1b[31mRED\n\nUPDATED",
    # Without a charset the body is ISO-8859-1: 0x9b is U+009B.
    "notanaddress": b"OK\nsee \x9b2Jhere\x7f\n\nNOCHG",
}


def service_reply(target):
    """The service's stand-in: the testkit's replies, REPLIES by the domains= value, unavailable -> 503."""
    for domain, body in REPLIES.items():
        if f"domains={domain}&" in target:
            return b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)
    if "domains=unavailable&" in target:
        return b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"
    return scripted_reply(target)


def user_env(folder, data=None):
    """A private HOME and XDG folders, made for the owner alone, the token key's folder in data when given;
    no display, no Wayland, no session bus."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "HOME": os.path.join(folder, "home")}
    for key, name in (("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"), ("XDG_STATE_HOME", "state"),
                      ("XDG_RUNTIME_DIR", "runtime"), ("XDG_CACHE_HOME", "cache")):
        env[key] = os.path.join(folder, name)
    if data:
        env["XDG_DATA_HOME"] = data
    for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME"):
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    return env


def settings_path(env):
    return os.path.join(env["XDG_CONFIG_HOME"], "TavikDNSUpdater", "TavikDNSUpdater.ini")


def write_settings(path, text):
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o600)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def folder_listing(folder):
    """What a folder holds besides the lock file the program's writers share there."""
    return sorted(n for n in os.listdir(folder) if n != ".TavikDNSUpdater.lock") if os.path.isdir(folder) else None


def run_program(args, env, stdout=subprocess.PIPE, timeout=60):
    return subprocess.run(args, env=env, stdout=stdout, stderr=subprocess.PIPE, text=True, timeout=timeout)


def unprotectable_token():
    """The protected form (version 1, nonce, ciphertext, tag) under a key this user does not hold."""
    return base64.b64encode(b"\x01" + os.urandom(12 + 10 + 16)).decode()


def scenario_exit_codes(folder, update, _tray):
    ca = TestCa(folder)
    server = LoopbackHttpsServer(tls_context(ca.cert, ca.key), reply=service_reply)
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    silent.bind(("127.0.0.1", 0))
    silent.listen(8)
    refused = closed_loopback_port()
    try:
        run_exit_code_cases(folder, update, ca, server, silent.getsockname()[1], refused)
    finally:
        silent.close()
        server.close()


def run_exit_code_cases(folder, update, ca, server, stalled_port, refused_port):
    host = f"[Service]\nHost=localhost:{server.port}\n"
    root = os.geteuid() == 0
    # Every case shares the token key the first run made: "tok", protected, reads back in each.
    data = os.path.join(folder, "data")
    protected = check_plain_token(folder, update, ca, server, data)

    # Each case: settings text (None: no file), extra arguments, then what must come of it: the exit code,
    # standard output, standard error, the request targets the service saw.
    def user(domain, token=protected):
        return f"[User]\nDomain={domain}\nToken={token}\n"
    enter = " in the settings window of Tavik DNS Updater, or as "

    cases = [
        ("updated", host + user("home.example.org"), [], 0, CHANGED, "",
         ["/update?domains=home.example.org&token=tok&verbose=true"]),
        ("no change names the address", host + user("nochange"), [], 0, UNCHANGED, "",
         ["/update?domains=nochange&token=tok&verbose=true"]),
        ("no change names both addresses", host + user("both"), [], 0,
         "No update needed (203.0.113.7, 2001:db8::5).\n", "", ["/update?domains=both&token=tok&verbose=true"]),
        ("escape sequences in a changed address", host + user("escapes"), [], 0,
         "New IPv4: 1.2.3.4\\x1B]0;PWNED\\x07\\x1B[31mRED\n", "", ["/update?domains=escapes&token=tok&verbose=true"]),
        ("an address that is none, with C1 and DEL", host + user("notanaddress"), [], 0,
         "No update needed (see \\xC2\\x9B2Jhere\\x7F).\n", "",
         ["/update?domains=notanaddress&token=tok&verbose=true"]),
        ("refused by the service", host + user("ko"), [], 2, "",
         "Update response was NOT OK: the service refused the update: check the domain names and the token\n",
         ["/update?domains=ko&token=tok&verbose=true"]),
        ("401", host + user("unauthorized"), [], 2, "",
         "Failed to connect: the service refused the token (HTTP 401): check the token\n",
         ["/update?domains=unauthorized&token=tok&verbose=true"]),
        ("another 4xx", host + user("missing"), [], 2, "", "Failed to connect: the service answered HTTP 404\n",
         ["/update?domains=missing&token=tok&verbose=true"]),
        ("503", host + user("unavailable"), [], 1, "", "Failed to connect: the service has a problem (HTTP 503)\n",
         ["/update?domains=unavailable&token=tok&verbose=true"]),
        ("refused port", f"[Service]\nHost=localhost:{refused_port}\n" + user("home.example.org"), [], 1, "",
         "Connection failed: the service could not be reached (connection refused)\n", []),
        ("stalled service", f"[Service]\nHost=localhost:{stalled_port}\nWaitSeconds=1\n" + user("home.example.org"),
         [], 1, "", "Connection failed: no reply from the service within 1 s\n", []),
        # A plain token beside an empty domain stays as it is: nothing is written when nothing can be sent.
        ("an empty domain", host + user("", "tok"), [], 3, "",
         "No domain is set in {settings}: enter it" + enter + "Domain= under [User]\n", []),
        ("an empty token", host + user("home.example.org", ""), [], 3, "",
         "No token is set in {settings}: enter it" + enter + "Token= under [User]\n", []),
        ("neither", host, [], 3, "",
         "No domain and no token are set in {settings}: enter them" + enter + "Domain= and Token= under [User]\n", []),
        ("an invalid domain name is not sent", host + user("-b\u00fc.example"), [], 3, "",
         "Invalid domain name -b\u00fc.example: check the domain names\n", []),
        ("quiet", host + user("ko"), ["--quiet"], 2, "", "", ["/update?domains=ko&token=tok&verbose=true"]),
        ("no settings file", None, [], 3, "", "No settings file at {settings}\n", []),
        ("a token that cannot be unprotected", host + user("home.example.org", unprotectable_token()), [], 3, "",
         "The token in {settings} cannot be unprotected for this user; enter it again in the settings window\n", []),
        ("a folder", "folder", [], 3, "", "The settings file {settings} is a folder\n", []),
        ("a FIFO", "fifo", [], 3, "", "The settings file {settings} is not a regular file\n", []),
        ("locked past the wait", "locked:" + host + user("home.example.org"), [], 3, "",
         "The settings file {settings} is locked by another program\n", []),
        # The tray program writing a tick at that moment: the run waits for it, it does not give up.
        ("locked for a second", "briefly:" + host + user("home.example.org"), [], 0, CHANGED, "",
         ["/update?domains=home.example.org&token=tok&verbose=true"]),
        # The tray program writes its file, reached here through a link: its lock beside the file holds this run too.
        ("--settings-file naming a link while the tray program writes", "linked:" + host + user("home.example.org"),
         ["--settings-file", "{elsewhere}"], 3, "", "The settings file {elsewhere} is locked by another program\n",
         []),
        # Refused before the lock: a writer holding it is not waited for, and nothing is parsed.
        ("50 MB of blank lines after the keys", "huge:" + host + user("home.example.org"), [], 3, "",
         "The settings file {settings} is too large\n", []),
        ("just under the size bound", "padded:" + host + user("home.example.org"), [], 0, CHANGED, "",
         ["/update?domains=home.example.org&token=tok&verbose=true"]),
        ("--settings-file naming a missing file", host, ["--settings-file", "{elsewhere}"], 3, "",
         "No settings file at {elsewhere}\n", []),
        ("a path with an escape sequence", host, ["--settings-file", "{elsewhere}\x1b[2J"], 3, "",
         "No settings file at {elsewhere}\\x1B[2J\n", []),
        ("--settings-file", "elsewhere:" + host + user("other.example.org"), ["--settings-file={elsewhere}"], 0,
         CHANGED, "", ["/update?domains=other.example.org&token=tok&verbose=true"]),
    ]
    # A file made read-only stays as it is; the token still goes out, with a word that it stays in the clear.
    cases.append(("a read-only file keeps its plain token", "readonly:" + host + user("home.example.org", "tok"), [],
                  0, CHANGED, "The token in {settings} stays in the clear: Unable to write to {settings}\n",
                  ["/update?domains=home.example.org&token=tok&verbose=true"]))
    if root:
        # Root reads any file: a read error comes from a file whose reads fail, the program's own
        # memory from offset 0; only another owner stands in the way.
        cases.append(("a read error", None, ["--settings-file", "/proc/self/mem"], 3, "",
                      "Cannot read the settings file /proc/self/mem\n", []))
        cases.append(("another user's", "foreign:" + host + user("home.example.org"), [], 3, "",
                      "The settings file {settings} belongs to another user\n", []))
    else:
        cases.append(("unreadable", "unreadable:" + host + user("home.example.org"), [], 3, "",
                      "Cannot read the settings file {settings}: Permission denied\n", []))
        cases.append(("another user's", None, ["--settings-file", "/etc/passwd"], 3, "",
                      "The settings file /etc/passwd belongs to another user\n", []))

    failures = []
    for index, (name, settings, extra, code, out, err, targets) in enumerate(cases):
        env = user_env(os.path.join(folder, f"case{index}"), data)
        env["SSL_CERT_FILE"] = ca.ca_cert
        path = settings_path(env)
        elsewhere = os.path.join(env["HOME"], "other.ini")
        os.makedirs(os.path.dirname(path), mode=0o700)
        lock_holder = None
        if settings == "folder":
            os.mkdir(path)
        elif settings == "fifo":
            os.mkfifo(path, 0o600)
        elif settings is not None:
            kind, _, text = settings.partition(":") if settings.split(":")[0] in (
                "locked", "briefly", "elsewhere", "foreign", "unreadable", "readonly", "linked", "huge", "padded") else (
                "", "", settings)
            if kind == "huge":
                text += "\n" * 50_000_000
            elif kind == "padded":
                text += "\n" * (1024 * 1024 - 1000 - len(text))
            write_settings(elsewhere if kind == "elsewhere" else path, text)
            if kind == "linked":
                os.symlink(path, elsewhere)
            if kind in ("locked", "briefly", "linked", "huge"):
                # Another writer of the folder that does not let go, or lets go after a second.
                lock_holder = open(os.path.join(os.path.dirname(path), ".TavikDNSUpdater.lock"), "w")
                fcntl.flock(lock_holder, fcntl.LOCK_EX)
                if kind == "briefly":
                    threading.Timer(1.0, lock_holder.close).start()
            elif kind == "foreign":
                os.chown(path, 65534, 65534)
            elif kind == "unreadable":
                os.chmod(path, 0)
            elif kind == "readonly":
                os.chmod(path, 0o400)
        before = read_bytes(path) if os.path.isfile(path) and os.access(path, os.R_OK) else None
        listing = folder_listing(os.path.dirname(path))
        seen = len(server.targets)
        args = [update] + [a.format(elsewhere=elsewhere) for a in extra]
        try:
            result = run_program(args, env)
        finally:
            if lock_holder:
                lock_holder.close()
        out = out.format(settings=path, elsewhere=elsewhere)
        err = err.format(settings=path, elsewhere=elsewhere)
        got = (result.returncode, result.stdout, result.stderr, server.targets[seen:])
        if got != (code, out, err, targets):
            failures.append(f"{name}: got {got}, expected {(code, out, err, targets)}")
        for stream, text in (("standard output", result.stdout), ("standard error", result.stderr)):
            controls = sorted({c for c in text if c != "\n" and (ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f)})
            if controls:
                failures.append(f"{name}: {stream} holds the control characters {controls}")
        if before is not None and read_bytes(path) != before:
            failures.append(f"{name}: the settings file changed")
        if settings != "elsewhere" and folder_listing(os.path.dirname(path)) != listing:
            failures.append(f"{name}: the settings folder now holds {folder_listing(os.path.dirname(path))}")
    check(not failures, "\n".join(failures))
    check_loose_token_key(folder, update, ca, server)
    check_closed_pipe(folder, update, ca, server)
    check_lock_free_during_exchange(folder, update, stalled_port, data, protected)


def check_lock_free_during_exchange(folder, update, stalled_port, data, protected):
    """While the exchange waits for a stalled service, the settings lock is free for the tray program's writes."""
    env = user_env(os.path.join(folder, "stall"), data)
    path = settings_path(env)
    write_settings(path, f"[Service]\nHost=localhost:{stalled_port}\n[User]\nDomain=a.example.org\n"
                         f"Token={protected}\n")
    log = os.path.join(env["XDG_STATE_HOME"], "TavikDNSUpdater", "TavikDNSUpdater.log")

    def exchange_started():
        return os.path.exists(log) and "Connecting to Tavik DNS" in open(log).read()
    process = subprocess.Popen([update], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("the exchange to start", exchange_started, timeout=30)
        with open(os.path.join(os.path.dirname(path), ".TavikDNSUpdater.lock"), "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                raise Failure("the settings lock is held while the exchange waits")
        check(process.poll() is None, "the program did not wait for the stalled service")
    finally:
        process.kill()
        process.wait()


def check_plain_token(folder, update, ca, server, data):
    """A token written in the clear by hand is protected in place on the first run and sent; the next run sends
    the same token from its protected form. Every other byte of the file stays. Gives "tok" protected."""
    env = user_env(os.path.join(folder, "plain"), data)
    env["SSL_CERT_FILE"] = ca.ca_cert
    path = settings_path(env)
    head = f"; written by hand\r\n[Service]\r\nHost=localhost:{server.port}\r\n[User]\r\nDomain=nochange\r\n"
    tail = "[Settings]\r\nUpdateInterval=30\r\n"
    write_settings(path, head + "Token=plain token\r\n" + tail)
    seen = len(server.targets)
    for attempt in ("first", "second"):
        result = run_program([update], env)
        check((result.returncode, result.stdout, result.stderr) == (0, UNCHANGED, ""),
              f"{attempt} run with the plain token: {result}")
    check(server.targets[seen:] == ["/update?domains=nochange&token=plain%20token&verbose=true"] * 2,
          f"the requests carried {server.targets[seen:]}")
    text = read_bytes(path).decode()
    stored = text[len(head):].split("\r\n", 1)[0]
    check(text.startswith(head) and text.endswith("\r\n" + tail) and stored.startswith("Token=")
          and "plain" not in text and len(stored) > 40, f"the file after protecting the token:\n{text!r}")
    check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "the settings file's mode changed")
    key = os.path.join(env["XDG_DATA_HOME"], "TavikDNSUpdater", "token.key")
    check(os.path.isfile(key), "no token key after the token was protected")
    with open(os.path.join(env["XDG_STATE_HOME"], "TavikDNSUpdater", "TavikDNSUpdater.log")) as f:
        log = f.read()
    check(log.count("- Token protected in the settings file.") == 1 and log.count("- No update needed.") == 2
          and "plain token" not in log, f"the log:\n{log}")

    write_settings(path, f"[Service]\nHost=localhost:{server.port}\n[User]\nDomain=nochange\nToken=tok\n")
    check(run_program([update], env).returncode == 0, "the update that protects the table's token failed")
    return read_bytes(path).decode().split("Token=", 1)[1].strip()


def check_loose_token_key(folder, update, ca, server):
    """A token key others may read: the run names the key and its problem and sends nothing; a token entered
    again (here in the clear, as a hand would type it) is protected under a new private key and sent."""
    env = user_env(os.path.join(folder, "loose"))
    env["SSL_CERT_FILE"] = ca.ca_cert
    path = settings_path(env)
    key = os.path.join(env["XDG_DATA_HOME"], "TavikDNSUpdater", "token.key")
    typed = f"[Service]\nHost=localhost:{server.port}\n[User]\nDomain=nochange\nToken=tok\n"
    write_settings(path, typed)
    check(run_program([update], env).returncode == 0, "the run that makes the key failed")
    os.chmod(key, 0o644)
    before = read_bytes(path)
    seen = len(server.targets)
    result = run_program([update], env)
    expected = (3, "", f"The token key {key} is readable by other users, so the token in {path} cannot be used; "
                       "enter the token again in the settings window, whose Save makes a new key\n")
    check((result.returncode, result.stdout, result.stderr) == expected, f"a loose key: {result}")
    check(server.targets[seen:] == [] and read_bytes(path) == before, "a run with a loose key sent or wrote")
    write_settings(path, typed)
    result = run_program([update], env)
    check((result.returncode, result.stdout, result.stderr) == (0, "No update needed (203.0.113.7).\n", ""),
          f"the token entered again: {result}")
    check(stat.S_IMODE(os.stat(key).st_mode) == 0o600, "the new key is not private")
    check("Token=tok\n" not in read_bytes(path).decode(), "the token entered again stays in the clear")
    check(run_program([update], env).returncode == 0, "the token under the new key did not unprotect")


def check_closed_pipe(folder, update, ca, server):
    """A reader that has gone (| head -0): no signal ends the program; the exit code still tells."""
    env = user_env(os.path.join(folder, "pipe"))
    env["SSL_CERT_FILE"] = ca.ca_cert
    write_settings(settings_path(env), f"[Service]\nHost=localhost:{server.port}\n[User]\nDomain=ko\nToken=t\n")
    for name, args, code in (("the outcome", [update], 2), ("--help", [update, "--help"], 1)):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = subprocess.run(args, env=env, stdout=write_end, stderr=write_end, timeout=60)
        finally:
            os.close(write_end)
        check(result.returncode == code, f"{name} to a closed pipe: exit {result.returncode}, expected {code}")


class RunningCopyStandIn:
    """Holds the instance guard and reads the request channel as a running copy does; answers
    "taken" when answering, else stays silent as a copy of an older version does."""

    def __init__(self, env, answering):
        runtime = env["XDG_RUNTIME_DIR"]
        self.guard = open(os.path.join(runtime, "TavikDNSUpdaterMutex"), "w")
        fcntl.flock(self.guard, fcntl.LOCK_EX)
        self.path = os.path.join(runtime, "TavikDNSUpdater.socket")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.socket.settimeout(0.1)
        self.requests = []
        self.answering = answering
        self.closing = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.closing.is_set():
            try:
                data, sender = self.socket.recvfrom(512)
            except socket.timeout:
                continue
            self.requests.append(data.decode())
            if self.answering and sender:
                self.socket.sendto(b"taken", sender)

    def close(self):
        self.closing.set()
        self.thread.join()
        self.socket.close()
        os.unlink(self.path)
        self.guard.close()


def scenario_options(folder, update, tray):
    """Unknown options and stray arguments: one line on stderr, exit 2, nothing started, nothing handed over,
    nothing written. --force-update beside a running copy: 0 once it took the request, 1 when it never says so."""
    env = user_env(os.path.join(folder, "user"))
    # The tray program's display check passes; past it, only the guard and the channel count.
    env["QT_QPA_PLATFORM"] = "offscreen"
    wrong = [
        ([tray, "--force"], "Unknown option: --force (see --help)\n"),
        ([tray, "--force-update", "--bogus"], "Unknown option: --bogus (see --help)\n"),
        ([tray, "--help", "-platform", "offscreen"], "Unknown option: -platform (see --help)\n"),
        ([tray, "--settings", "now"], "Unexpected argument: now (see --help)\n"),
        ([tray, "--version=1"], "Unknown option: --version=1 (see --help)\n"),
        ([update, "--force"], "Unknown option: --force (see --help)\n"),
        ([update, "--\x1b]0;x\x07"], "Unknown option: --\\x1B]0;x\\x07 (see --help)\n"),
        ([update, "--version", "now"], "Unexpected argument: now (see --help)\n"),
        ([update, "--settings-file"], "--settings-file needs a path (see --help)\n"),
        ([update, "--settings-file", "a.ini", "--settings-file=b.ini"], "--settings-file given twice (see --help)\n"),
    ]
    answering = RunningCopyStandIn(env, answering=True)
    try:
        for args, error in wrong:
            result = run_program(args, env)
            got = (result.returncode, result.stdout, result.stderr)
            check(got == (2, "", error), f"{args[1:]}: got {got}")
        check(answering.requests == [], f"a wrong command line handed over {answering.requests}")
        check(not os.listdir(env["XDG_CONFIG_HOME"]) and not os.listdir(env["XDG_STATE_HOME"]),
              "a wrong command line wrote files")

        result = run_program([tray, "--force-update"], env)
        check((result.returncode, result.stderr) == (0, ""), f"--force-update to a copy that takes it: {result}")
        check(answering.requests == ["force-update"], f"the copy received {answering.requests}")
    finally:
        answering.close()

    silent = RunningCopyStandIn(env, answering=False)
    try:
        result = run_program([tray, "--force-update"], env)
        check((result.returncode, result.stderr) ==
              (1, "Tavik DNS Updater runs already, but the running copy did not take the request. "
                  "Wait a moment and try again, or end the other copy.\n"),
              f"--force-update to a copy that never answers: {result}")
        check(silent.requests == ["force-update"], f"the silent copy received {silent.requests}")
    finally:
        silent.close()


def scenario_beside_tray(folder, update, tray):
    """A running tray copy on a desktop: the console program updates once without touching the copy or its
    settings file; the tray program's --force-update is the copy's one update; wrong options change nothing."""
    ca = TestCa(folder)
    server = LoopbackHttpsServer(tls_context(ca.cert, ca.key), reply=service_reply)
    desktop = Desktop(folder)
    try:
        env = dict(desktop.env, SSL_CERT_FILE=ca.ca_cert)
        path = settings_path(env)
        write_settings(path, f"[Settings]\nUpdateInterval=240\n[User]\nDomain=beside.example.org\nToken=tok\n"
                             f"[Service]\nHost=localhost:{server.port}\n")
        # The token protected first, as the copy would find a saved one.
        check(run_program([update], env).returncode == 0, "the first console update failed")
        before = read_bytes(path)
        program = start_program(desktop, [tray], "tray", {"SSL_CERT_FILE": ca.ca_cert})
        try:
            wait_for("the tray icon", desktop.tray_icon, timeout=20)
            seen = len(server.targets)
            result = run_program([update], env)
            check((result.returncode, result.stdout, result.stderr) == (0, CHANGED, ""),
                  f"the console update beside the copy: {result}")
            check(server.targets[seen:] == ["/update?domains=beside.example.org&token=tok&verbose=true"],
                  f"one request for the console update, got {server.targets[seen:]}")

            for args in ([tray, "--force"], [tray, "now"], [update, "--force"]):
                result = run_program(args, env)
                check(result.returncode == 2 and result.stderr.endswith("(see --help)\n"), f"{args[1:]}: {result}")
            result = run_program([tray, "--force-update"], env)
            check((result.returncode, result.stderr) == (0, ""), f"--force-update beside the copy: {result}")
            wait_for("the copy's update", lambda: len(server.targets) == seen + 2, timeout=15)
            time.sleep(2)
            check(len(server.targets) == seen + 2, f"{len(server.targets) - seen} requests for two updates")
            check(desktop.visible_window(WINDOW_NAME) is None, "the copy opened its settings window")
            check(program.running(), "the running copy ended")
            check(read_bytes(path) == before, "the settings file changed while the copy ran")
            program.process.send_signal(signal.SIGTERM)
            check(program.exit_code(10) == 0, "SIGTERM did not end the copy with 0")
        finally:
            program.kill()
    finally:
        desktop.close()
        server.close()


def scenario_ipv6(folder, update, _tray):
    """In a private network namespace (unshare -rn) with a stable global IPv6 address on the default route's
    interface: the [Settings] UpdateIPv6 option adds exactly that address to the request; off, none goes."""
    def ip(*args):
        result = subprocess.run(["ip", *args], capture_output=True, text=True, timeout=30)
        check(result.returncode == 0, f"ip {' '.join(args)}: {result.stderr}")
    ip("link", "add", "tv0", "type", "veth", "peer", "name", "tv1")
    ip("link", "set", "tv1", "up")
    ip("link", "set", "tv0", "up")
    ip("-6", "addr", "add", "2001:db8:1::5/64", "dev", "tv0", "nodad")
    ip("-6", "addr", "add", "fd00::5/64", "dev", "tv0", "nodad")
    ip("-6", "route", "add", "default", "via", "2001:db8:1::1", "dev", "tv0")
    ca = TestCa(folder)
    server = LoopbackHttpsServer(tls_context(ca.cert, ca.key), reply=service_reply)
    try:
        env = user_env(os.path.join(folder, "user"))
        env["SSL_CERT_FILE"] = ca.ca_cert
        prefix = "/update?domains=v6.example.org&token=tok&verbose=true"
        for option, expected in (("0", prefix), ("1", prefix + "&ipv6=2001:db8:1::5")):
            write_settings(settings_path(env), f"[Service]\nHost=localhost:{server.port}\n[User]\n"
                                               f"Domain=v6.example.org\nToken=tok\n[Settings]\nUpdateIPv6={option}\n")
            seen = len(server.targets)
            result = run_program([update], env)
            check(result.returncode == 0 and server.targets[seen:] == [expected],
                  f"UpdateIPv6={option}: exit {result.returncode}, requests {server.targets[seen:]}")
    finally:
        server.close()


SCENARIOS = {"exit_codes": scenario_exit_codes, "options": scenario_options, "beside_tray": scenario_beside_tray,
             "ipv6": scenario_ipv6}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--update-program", required=True)
    parser.add_argument("--tray-program")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="tavik-console-")
    try:
        tray = os.path.abspath(args.tray_program) if args.tray_program else None
        SCENARIOS[args.scenario](folder, os.path.abspath(args.update_program), tray)
    except Failure as failure:
        print(f"FAILED {args.scenario}: {failure}", file=sys.stderr)
        print_logs(folder)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"passed {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
