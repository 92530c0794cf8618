#!/usr/bin/env python3
"""End-to-end checks of the real program on a private X display with a real tray.

Each scenario starts its own Xvfb, D-Bus session, notification daemon (dunst) and
tray host (trayer), and a HTTPS server on 127.0.0.1 with a throwaway CA; the
program trusts that CA through SSL_CERT_FILE and reaches the server through the
[Service] Host override of its settings file. Nothing leaves the loopback.
"""
import argparse
import configparser
import http.server
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

APP_CLASS = "TavikDNSUpdater"
WINDOW_NAME = "Tavik DNS Updater"
REPLY = b"OK\n203.0.113.7\n\nUPDATED"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, timeout=10.0, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(step)


def run(args, env, **kwargs):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=30, **kwargs)


class TestCa:
    """A CA and a server certificate for localhost, made by the openssl CLI."""

    def __init__(self, folder):
        self.ca_cert = os.path.join(folder, "ca.pem")
        self.cert = os.path.join(folder, "server.pem")
        self.key = os.path.join(folder, "server.key")
        ca_key = os.path.join(folder, "ca.key")
        csr = os.path.join(folder, "server.csr")
        ext = os.path.join(folder, "server.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                    "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
        steps = [
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", self.ca_cert,
             "-days", "2", "-subj", "/CN=Loopback Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
            ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key, "-out", csr,
             "-subj", "/CN=localhost"],
            ["openssl", "x509", "-req", "-in", csr, "-CA", self.ca_cert, "-CAkey", ca_key, "-CAcreateserial",
             "-out", self.cert, "-days", "2", "-extfile", ext],
        ]
        for step in steps:
            subprocess.run(step, check=True, capture_output=True, timeout=60)


class UpdateServer:
    """The update service's stand-in: records each request target, answers the verbose reply."""

    def __init__(self, ca, hang=False):
        self.targets = []
        self.release = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.targets.append(self.path)
                if hang:
                    server.release.wait(60)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(REPLY)))
                self.end_headers()
                self.wfile.write(REPLY)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ca.cert, ca.key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


TREE_LINE = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*?)\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)')


class Desktop:
    """Xvfb, a private D-Bus session, dunst and trayer, torn down in reverse."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_fd)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_fd, 16)
            check(chunk, "Xvfb did not start")
            number += chunk
        os.close(read_fd)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(folder, "home"),
            "DISPLAY": ":" + number.decode().strip(),
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
        }
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        self.start(["dunst"])
        self.start(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                    "--transparent", "false", "--SetDockType", "true"])
        wait_for("the tray host", lambda: self.tray_panel() is not None)

    def start(self, args):
        process = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def tree(self):
        out = run(["xwininfo", "-root", "-tree"], self.env).stdout
        return [m.groups() for m in map(TREE_LINE.match, out.splitlines()) if m]

    def tray_panel(self):
        return next((w for w in self.tree() if w[3] == '"panel" "trayer"'), None)

    def viewable(self, window):
        return "IsViewable" in run(["xwininfo", "-id", window], self.env).stdout

    def tray_icon(self):
        """Centre of our icon embedded in the tray, or None."""
        lines = self.tree()
        for i, (indent, *_rest) in enumerate(lines):
            if lines[i][3] != '"panel" "trayer"':
                continue
            for inner in lines[i + 1:]:
                if len(inner[0]) <= len(indent):
                    break
                _, wid, _, klass, w, h, x, y = inner
                if APP_CLASS in klass and self.viewable(wid):
                    return int(x) + int(w) // 2, int(y) + int(h) // 2
        return None

    def visible_window(self, name):
        out = run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$"], self.env).stdout.split()
        return out[0] if out else None

    def xdotool(self, *args):
        result = run(["xdotool", *args], self.env)
        check(result.returncode == 0, f"xdotool {' '.join(args)} failed: {result.stderr}")

    def popup(self, other_than=None):
        """A shown top-level window of ours other than the settings window: the tray menu or a balloon."""
        for indent, wid, name, klass, *_ in self.tree():
            if (len(indent) == 5 and APP_CLASS in klass and name != WINDOW_NAME and wid != other_than
                    and self.viewable(wid)):
                return wid
        return None

    def click_until(self, what, button, repeat, result):
        """Clicks the tray icon until result() holds; a click on an icon still being embedded is lost."""
        for _ in range(4):
            self.click_tray_icon(button, repeat)
            try:
                return wait_for(what, result, timeout=3)
            except Failure:
                pass
        raise Failure(f"no {what} after clicking the tray icon")

    def open_settings(self):
        return self.click_until("settings window", 1, 2, lambda: self.visible_window(WINDOW_NAME))

    def choose_from_tray_menu(self, access_key):
        """Opens the tray menu, picks an item by its access key; gives the menu's window."""
        menu = self.click_until("tray menu", 3, 1, self.popup)
        # The menu grabs the keyboard right after it is mapped.
        time.sleep(0.3)
        self.xdotool("key", access_key)
        return menu

    def wait_focused(self, window):
        wait_for("the keyboard focus", lambda: run(["xdotool", "getwindowfocus"], self.env).stdout.strip() == str(int(window, 0)))

    def click_tray_icon(self, button, repeat=1):
        x, y = wait_for("the tray icon", self.tray_icon)
        self.xdotool("mousemove", str(x), str(y))
        self.xdotool("click", "--repeat", str(repeat), "--delay", "80", str(button))


class Program:
    def __init__(self, desktop, binary, name, extra_env=None):
        self.log_path = os.path.join(desktop.folder, f"{name}.log")
        env = dict(desktop.env, **(extra_env or {}))
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT,
                                            cwd=desktop.folder)

    def exit_code(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def running(self):
        return self.process.poll() is None

    def output(self):
        with open(self.log_path) as f:
            return f.read()

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait()


class SystemBus:
    """A private system bus with stand-ins for logind and NetworkManager that emit their signals."""

    LOGIN = ("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager")
    NETWORK = ("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager")

    def __init__(self, folder):
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self.GLib = GLib
        config = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "system-bus.conf")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--config-file", config, "--address", f"unix:path={folder}/system_bus_socket",
             "--nofork", "--print-address=1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        check(self.address, "the system bus did not start")
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.connection = Gio.DBusConnection.new_for_address_sync(self.address, flags, None, None)
        for name, _, _ in (self.LOGIN, self.NETWORK):
            check(self.bus_call("RequestName", "(su)", (name, 0)) == (1,), f"the stand-in could not own {name}")

    def bus_call(self, method, signature, args, interface="org.freedesktop.DBus"):
        return self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", interface, method,
                                         self.GLib.Variant(signature, args) if signature else None,
                                         None, 0, 5000, None).unpack()

    def match_rules_of(self, pid):
        """The match rules of the connection that process pid holds, or None while it has none."""
        for name in self.bus_call("ListNames", None, None)[0]:
            if name.startswith(":") and self.bus_call("GetConnectionUnixProcessID", "(s)", (name,)) == (pid,):
                stats = self.bus_call("GetConnectionStats", "(s)", (name,), "org.freedesktop.DBus.Debug.Stats")
                return stats[0]["MatchRules"]
        return None

    def emit(self, service, signal, signature, args):
        _, path, interface = service
        self.connection.emit_signal(None, path, interface, signal, self.GLib.Variant(signature, args))
        self.connection.flush_sync(None)

    def close(self):
        self.connection.close_sync(None)
        self.daemon.terminate()
        self.daemon.wait(5)


def settings_path(desktop):
    return os.path.join(desktop.env["XDG_CONFIG_HOME"], "TavikDNSUpdater", "TavikDNSUpdater.ini")


def read_settings(desktop):
    parser = configparser.ConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    with open(settings_path(desktop), encoding="utf-8") as f:
        text = f.read()
    parser.read_string(text)
    return parser, text


def write_service_override(desktop, port):
    os.makedirs(os.path.dirname(settings_path(desktop)), exist_ok=True)
    with open(settings_path(desktop), "w") as f:
        f.write(f"[Service]\nHost=localhost:{port}\n")


def scenario_settings_and_update(desktop, binary, artifacts, ca):
    """Open the settings from the tray, save them, force an update, end by SIGTERM."""
    domain, token = "home.example.org", "tok&en 42"
    server = UpdateServer(ca)
    try:
        write_service_override(desktop, server.port)
        program = Program(desktop, binary, "program", {"SSL_CERT_FILE": ca.ca_cert})
        try:
            window = desktop.open_settings()
            check(desktop.tray_icon() is None, "the tray icon stays while the settings window is shown")
            geometry = run(["xdotool", "getwindowgeometry", "--shell", window], desktop.env).stdout
            pos = dict(line.split("=") for line in geometry.split())
            check((pos["WIDTH"], pos["HEIGHT"]) == ("238", "134"), f"client size {pos['WIDTH']}x{pos['HEIGHT']}")
            # Into the domain edit, then along the tab order.
            desktop.wait_focused(window)
            desktop.xdotool("mousemove", str(int(pos["X"]) + 100), str(int(pos["Y"]) + 18))
            desktop.xdotool("click", "1")
            desktop.xdotool("type", "--delay", "20", domain)
            desktop.xdotool("key", "Tab")
            desktop.xdotool("type", "--delay", "20", token)
            desktop.xdotool("key", "Tab", "space", "Tab", "Down", "Down")
            time.sleep(0.3)
            shot = os.path.join(artifacts, "settings-window.png")
            check(run(["import", "-window", window, shot], desktop.env).returncode == 0, "screenshot failed")
            desktop.xdotool("key", "Return")
            wait_for("the window to hide after Save", lambda: desktop.visible_window(WINDOW_NAME) is None)
            wait_for("the tray icon after Save", desktop.tray_icon)

            saved, text = read_settings(desktop)
            check(saved.get("User", "Domain", fallback=None) == domain, "Save did not write the domain")
            check(saved.get("Settings", "UpdateInterval", fallback=None) == "5", "Save did not write interval 5")
            check(token not in text, "the token is written in clear")

            menu = desktop.choose_from_tray_menu("f")
            wait_for("the update request", lambda: server.targets, timeout=15)
            target = urllib.parse.urlsplit(server.targets[0])
            check(target.path == "/update", f"request path {target.path}")
            query = urllib.parse.parse_qs(target.query, keep_blank_values=True, strict_parsing=True)
            check(query == {"domains": [domain], "token": [token], "verbose": ["true"]},
                  f"request target {server.targets[0]!r} does not carry the typed domain and token")
            # Notifications are on and the address changed: the balloon shows the outcome was applied.
            balloon = wait_for("the update balloon", lambda: desktop.popup(other_than=menu), timeout=15)
            run(["import", "-window", balloon, os.path.join(artifacts, "update-balloon.png")], desktop.env)

            program.process.send_signal(signal.SIGTERM)
            code = program.exit_code(10)
            check(code == 0, f"SIGTERM ended the program with {code}")
        finally:
            program.kill()
    finally:
        server.close()

    saved, text = read_settings(desktop)
    check(saved.get("User", "Domain") == domain, "the domain did not survive the end")
    check(saved.get("Settings", "UpdateInterval") == "5", "the interval did not survive the end")
    check(saved.get("Settings", "UpdateNotificationsEnabled") == "1", "the notification switch did not survive")
    stored_token = saved.get("User", "Token", fallback="")
    check(stored_token and token not in text and urllib.parse.quote(token) not in text,
          "the token is not stored protected")
    check(saved.getint("LastUpdate", "Date", fallback=0) > 0, "no LastUpdate stamp after the update")
    check(saved.get("Service", "Host") == f"localhost:{server.port}", "the [Service] section was not kept")
    check(len(server.targets) == 1, f"{len(server.targets)} requests for one forced update")


def scenario_single_instance(desktop, binary, artifacts, ca):
    """A second start ends at once; of two racing starts exactly one stays; Quit asks, OK ends."""
    first = Program(desktop, binary, "first")
    try:
        wait_for("the tray icon", desktop.tray_icon)
        second = Program(desktop, binary, "second")
        check(second.exit_code(5) == 0, "a second start did not end at once with 0")
        check(first.running(), "the first instance ended with the second start")
        check(not os.path.exists(settings_path(desktop)), "the second start touched the settings file")

        desktop.choose_from_tray_menu("q")
        question = wait_for("the exit question", lambda: desktop.visible_window("Confirm"))
        desktop.wait_focused(question)
        desktop.xdotool("key", "Return")
        check(first.exit_code(10) == 0, "Quit and OK did not end the program with 0")
    finally:
        first.kill()
    check(os.path.exists(settings_path(desktop)), "the end did not write the settings file")

    racers = [Program(desktop, binary, f"racer{i}") for i in range(2)]
    try:
        ended = wait_for("one racer to end", lambda: [r for r in racers if not r.running()], timeout=10)
        time.sleep(2)
        survivors = [r for r in racers if r.running()]
        check(len(ended) == 1 and len(survivors) == 1, f"{len(survivors)} instances run after a racing start")
        check(ended[0].process.returncode == 0, "the losing racer did not end with 0")
        wait_for("the survivor's tray icon", desktop.tray_icon)
        survivors[0].process.send_signal(signal.SIGHUP)
        check(survivors[0].exit_code(10) == 0, "SIGHUP did not end the program with 0")
    finally:
        for racer in racers:
            racer.kill()


def scenario_session_end(desktop, binary, artifacts, ca):
    """SIGTERM ends without asking: with the window open, during the exit question, during an update."""
    server = UpdateServer(ca, hang=True)
    try:
        write_service_override(desktop, server.port)
        env = {"SSL_CERT_FILE": ca.ca_cert}

        program = Program(desktop, binary, "window-open", env)
        try:
            desktop.open_settings()
            os.remove(settings_path(desktop))
            program.process.send_signal(signal.SIGTERM)
            check(program.exit_code(10) == 0, "SIGTERM with the window open did not end with 0")
            check(os.path.exists(settings_path(desktop)), "the end did not write the settings file")
        finally:
            program.kill()

        write_service_override(desktop, server.port)
        program = Program(desktop, binary, "question-open", env)
        try:
            desktop.choose_from_tray_menu("q")
            wait_for("the exit question", lambda: desktop.visible_window("Confirm"))
            program.process.send_signal(signal.SIGTERM)
            check(program.exit_code(10) == 0, "SIGTERM during the exit question did not end with 0")
        finally:
            program.kill()

        program = Program(desktop, binary, "update-running", env)
        try:
            desktop.choose_from_tray_menu("f")
            wait_for("the update request", lambda: server.targets, timeout=15)
            began = time.monotonic()
            program.process.send_signal(signal.SIGTERM)
            code = program.exit_code(10)
            check(code == 0, f"SIGTERM during an update ended with {code}")
            check(time.monotonic() - began < 5, "the end waited for the running update")
        finally:
            program.kill()
    finally:
        server.close()


def scenario_guard_failure(desktop, binary, artifacts, ca):
    """A guard that cannot be taken: an error box, the message on stderr, exit code 1, nothing written."""
    os.mkdir(os.path.join(desktop.env["XDG_RUNTIME_DIR"], "TavikDNSUpdaterMutex"))
    program = Program(desktop, binary, "program")
    try:
        box = wait_for("the error box", lambda: desktop.visible_window("Application Error"))
        run(["import", "-window", box, os.path.join(artifacts, "guard-error.png")], desktop.env)
        check(desktop.tray_icon() is None, "a tray icon shows although the guard failed")
        desktop.wait_focused(box)
        desktop.xdotool("key", "Return")
        code = program.exit_code(10)
        check(code == 1, f"exit code {code}")
        check("CreateMutex error: 21" in program.output(), "stderr lacks the message with the code")
        check(not os.path.exists(settings_path(desktop)), "the settings file was written")
    finally:
        program.kill()


def scenario_network_change(desktop, binary, artifacts, ca):
    """Option on: going to sleep brings nothing; a resume and a reconnect in one burst bring one update,
    ten seconds after the burst. Option off: the program never joins the system bus, and nothing comes."""
    server = UpdateServer(ca)
    bus = SystemBus(desktop.folder)
    try:
        env = {"SSL_CERT_FILE": ca.ca_cert, "DBUS_SYSTEM_BUS_ADDRESS": bus.address}
        for on in (True, False):
            os.makedirs(os.path.dirname(settings_path(desktop)), exist_ok=True)
            with open(settings_path(desktop), "w") as f:
                f.write(f"[Service]\nHost=localhost:{server.port}\n[User]\nDomain=wake.example.org\nToken=t\n"
                        f"[Settings]\nUpdateOnNetworkChange={int(on)}\n")
            server.targets.clear()
            program = Program(desktop, binary, "on" if on else "off", env)
            try:
                wait_for("the tray icon", desktop.tray_icon)
                pid = program.process.pid
                if on:
                    wait_for("the program's watch on the system bus", lambda: (bus.match_rules_of(pid) or 0) >= 2)
                    bus.emit(SystemBus.LOGIN, "PrepareForSleep", "(b)", (True,))
                    bus.emit(SystemBus.NETWORK, "StateChanged", "(u)", (20,))
                    time.sleep(12)
                    check(not server.targets, "an update came after going to sleep or losing the network")
                bus.emit(SystemBus.LOGIN, "PrepareForSleep", "(b)", (False,))
                bus.emit(SystemBus.NETWORK, "StateChanged", "(u)", (40,))
                bus.emit(SystemBus.LOGIN, "PrepareForSleep", "(b)", (False,))
                bus.emit(SystemBus.NETWORK, "StateChanged", "(u)", (70,))
                last_event = time.monotonic()
                if on:
                    wait_for("the update after the burst", lambda: server.targets, timeout=30)
                    waited = time.monotonic() - last_event
                    check(waited > 9, f"the update came {waited:.1f} s after the burst's last event")
                    check(server.targets[0].startswith("/update?domains=wake.example.org&token=t&"),
                          f"request target {server.targets[0]!r}")
                    time.sleep(5)
                    check(len(server.targets) == 1, f"{len(server.targets)} requests for one burst of events")
                else:
                    time.sleep(12)
                    check(not server.targets, f"{len(server.targets)} requests with the option off")
                    check(bus.match_rules_of(pid) is None, "with the option off the program joined the system bus")
                program.process.send_signal(signal.SIGTERM)
                check(program.exit_code(10) == 0, "SIGTERM did not end the program with 0")
            finally:
                program.kill()
            saved, _ = read_settings(desktop)
            check(saved.get("Settings", "UpdateOnNetworkChange") == str(int(on)), "the option was not written back")
    finally:
        bus.close()
        server.close()


SCENARIOS = {
    "settings_and_update": scenario_settings_and_update,
    "single_instance": scenario_single_instance,
    "session_end": scenario_session_end,
    "guard_failure": scenario_guard_failure,
    "network_change": scenario_network_change,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="tavik-e2e-")
    desktop = None
    try:
        ca = TestCa(folder)
        desktop = Desktop(folder)
        SCENARIOS[args.scenario](desktop, os.path.abspath(args.program), args.artifacts, ca)
    except Failure as failure:
        print(f"FAILED {args.scenario}: {failure}", file=sys.stderr)
        for name in sorted(os.listdir(folder)):
            if name.endswith(".log"):
                with open(os.path.join(folder, name), errors="replace") as log:
                    print(f"--- {name}\n{log.read()}", file=sys.stderr)
        return 1
    finally:
        if desktop:
            desktop.close()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"passed {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
