#!/usr/bin/env python3
"""End-to-end checks of the real program on a private X display with a real tray.

Each scenario starts its own Xvfb, D-Bus session, notification daemon (dunst) and
tray host (trayer), and a HTTPS server on 127.0.0.1 with a throwaway CA; the
program trusts that CA through SSL_CERT_FILE and reaches the server through the
[Service] Host override of its settings file. Nothing leaves the loopback.
"""
import argparse
import configparser
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
sys.path.insert(0, SUPPORT)
from tavik_testkit import LoopbackHttpsServer, Started, TestCa, print_logs, scripted_reply, tls_context  # noqa: E402

APP_CLASS = "TavikDNSUpdater"
WINDOW_NAME = "Tavik DNS Updater"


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


SERVER_ERROR = b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"


def update_server(ca, hang=False, failing=None):
    """The update service's stand-in: records each request target, answers the verbose reply,
    or 500 while failing (a threading.Event) is set."""
    def reply(target):
        return SERVER_ERROR if failing is not None and failing.is_set() else scripted_reply(target)
    return LoopbackHttpsServer(tls_context(ca.cert, ca.key), reply=reply, hang=hang)


TREE_LINE = re.compile(r'^(\s*)(0x[0-9a-f]+) (?:"(.*)"|\(has no name\)): \((.*?)\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)')


XFCE_PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=512;y=752"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="1"/>
      <property name="length-adjust" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class XDisplay:
    """Asks the X server who owns a selection: a tray or a window manager is ready once it owns its own."""

    def __init__(self, name):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XInternAtom.restype = ctypes.c_ulong
        self.xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.xlib.XGetSelectionOwner.restype = ctypes.c_ulong
        self.xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.xlib.XOpenDisplay(name.encode())
        check(self.display, f"cannot open display {name}")

    def selection_owned(self, selection):
        atom = self.xlib.XInternAtom(self.display, selection.encode(), 0)
        return self.xlib.XGetSelectionOwner(self.display, atom) != 0

    def server_time(self):
        """The X server's time now, as a launcher puts it into a startup id."""
        xlib = self.xlib
        xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
        xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                             ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        xlib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        xlib.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        window = xlib.XCreateSimpleWindow(self.display, xlib.XDefaultRootWindow(self.display), 0, 0, 1, 1, 0, 0, 0)
        property_change_mask, property_notify, string_type = 1 << 22, 28, 31
        xlib.XSelectInput(self.display, window, property_change_mask)
        xlib.XChangeProperty(self.display, window, self.xlib.XInternAtom(self.display, b"TAVIK_TIME", 0), string_type,
                             8, 0, b"x", 1)
        event = ctypes.create_string_buffer(192)
        while True:
            xlib.XNextEvent(self.display, event)
            if ctypes.c_int.from_buffer(event, 0).value == property_notify:
                # XPropertyEvent: type, serial, send_event, display, window, atom, then the time.
                stamp = ctypes.c_ulong.from_buffer(event, 48).value
                break
        xlib.XDestroyWindow(self.display, window)
        return stamp

    def close(self):
        self.xlib.XCloseDisplay(self.display)


def dbus_call(env, destination, path, method, *args):
    """One method call on the private session bus; the reply as dbus-send prints it, or None."""
    result = run(["dbus-send", "--session", "--print-reply", f"--dest={destination}", path, method, *args], env)
    return result.stdout if result.returncode == 0 else None


def dbus_property(env, destination, path, interface, name):
    return dbus_call(env, destination, path, "org.freedesktop.DBus.Properties.Get", f"string:{interface}",
                     f"string:{name}")


def dbus_strings(reply):
    return re.findall(r'string "((?:[^"\\]|\\.)*)"', reply or "", re.S)


class Desktop:
    """Xvfb, a private D-Bus session, dunst and a tray host, torn down in reverse.

    tray "trayer" is an XEmbed tray; "xfce" is xfce4-panel with its Status Tray plugin,
    which hosts StatusNotifierItems, under xfwm4; None is no tray host at all, under xfwm4."""

    HOST_START_ATTEMPTS = 3

    def __init__(self, folder, tray="trayer"):
        self.folder = folder
        self.processes = []
        self.x = None
        self.panel = None
        try:
            self.set_up(tray)
        except BaseException:
            # Nothing started for a desktop that never came up outlives the run.
            self.close()
            raise

    def set_up(self, tray):
        folder = self.folder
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
            "XDG_CACHE_HOME": os.path.join(folder, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
        }
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        self.x = XDisplay(self.env["DISPLAY"])
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        check(self.env["DBUS_SESSION_BUS_ADDRESS"], "the D-Bus session did not start")
        self.start(["dunst"])
        if tray == "xfce":
            self.write_panel_config()
            self.start_host("window manager", ["xfwm4", "--compositor=off"], lambda: self.x.selection_owned("WM_S0"))
            self.start_panel()
        elif tray == "trayer":
            self.start_trayer()
        else:
            # A window manager, so that a window can be minimised to a taskbar entry.
            self.start_host("window manager", ["xfwm4", "--compositor=off"], lambda: self.x.selection_owned("WM_S0"))

    def write_panel_config(self):
        """xfce4-panel with its Status Tray alone, for start_panel."""
        channels = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channels, exist_ok=True)
        with open(os.path.join(channels, "xfce4-panel.xml"), "w") as f:
            f.write(XFCE_PANEL_CONFIG)

    def start_trayer(self):
        process = self.start_host("tray host", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                                                "request", "--height", "24", "--transparent", "false",
                                                "--SetDockType", "true"],
                                  lambda: self.x.selection_owned("_NET_SYSTEM_TRAY_S0"))
        wait_for("the tray panel", lambda: self.tray_panel() is not None)
        return process

    def start(self, args, log=None):
        output = open(log, "w") if log else subprocess.DEVNULL
        process = subprocess.Popen(args, env=self.env, stdout=output, stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def start_host(self, what, args, ready):
        """Starts a host and waits until it owns what makes it ready; one that dies is started again."""
        log = os.path.join(self.folder, f"{os.path.basename(args[0])}.log")
        for _ in range(self.HOST_START_ATTEMPTS):
            process = self.start(args, log)
            end = time.monotonic() + 60
            while process.poll() is None and time.monotonic() < end:
                if ready():
                    return process
                time.sleep(0.05)
            if process.poll() is None:
                break
        with open(log, errors="replace") as f:
            raise Failure(f"timed out waiting for the {what} ({args[0]}): {f.read()[-2000:]}")

    def start_panel(self):
        self.panel = self.start_host("StatusNotifierItem host", ["xfce4-panel"], self.status_notifier_host_ready)
        wait_for("the panel window", self.xfce_panel)

    def restart_panel(self):
        self.panel.terminate()
        self.panel.wait(10)
        self.start_panel()

    def status_notifier_host_ready(self):
        reply = dbus_property(self.env, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered")
        return reply is not None and "boolean true" in reply

    def status_notifier_items(self):
        reply = dbus_property(self.env, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")
        return dbus_strings(reply)

    def xfce_panel(self):
        """The panel's window (x, y, width, height)."""
        for indent, wid, name, klass, w, h, x, y in self.tree():
            if name == "xfce4-panel" and int(h) >= 20 and self.viewable(wid):
                return int(x), int(y), int(w), int(h)
        return None

    def close(self):
        if self.x:
            self.x.close()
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

    def minimized(self, window):
        """Iconified by the window manager: unmapped, with the hidden state a taskbar reads."""
        state = run(["xprop", "-id", window, "_NET_WM_STATE"], self.env).stdout
        return "_NET_WM_STATE_HIDDEN" in state and not self.viewable(window)

    def managed(self, window):
        """A window the window manager frames, unlike a menu, a tooltip or a balloon."""
        return "Override Redirect State: no" in run(["xwininfo", "-id", window], self.env).stdout

    def window_by_name(self, name):
        """A window the window manager keeps (it has a WM_STATE), shown or not, by title."""
        out = run(["xdotool", "search", "--name", f"^{re.escape(name)}$"], self.env).stdout.split()
        return next((w for w in out if "window state:" in run(["xprop", "-id", w, "WM_STATE"], self.env).stdout), None)

    def visible_window(self, name):
        """A shown window or box by title; menus and balloons carry the program's name too."""
        out = run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$"], self.env).stdout.split()
        return next((w for w in out if self.managed(w)), None)

    def xdotool(self, *args):
        result = run(["xdotool", *args], self.env)
        check(result.returncode == 0, f"xdotool {' '.join(args)} failed: {result.stderr}")

    def popup(self, other_than=None):
        """A shown top-level window of ours other than the settings window: the tray menu or a balloon."""
        for indent, wid, name, klass, *_ in self.tree():
            if (len(indent) == 5 and APP_CLASS in klass and wid != other_than and self.viewable(wid)
                    and not self.managed(wid)):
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


def end_with_sigterm(program):
    """Ends the program as a logout or a service manager does; it must end cleanly."""
    program.process.send_signal(signal.SIGTERM)
    check(program.exit_code(10) == 0, "SIGTERM did not end the program with 0")


def start_program(desktop, args, name, extra_env=None):
    """args started on the desktop in its folder, its output in name.log there."""
    return Started(args, os.path.join(desktop.folder, f"{name}.log"), dict(desktop.env, **(extra_env or {})),
                   desktop.folder)


class SystemBus:
    """A private system bus with stand-ins for logind and NetworkManager that emit their signals."""

    LOGIN = ("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager")
    NETWORK = ("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager")

    def __init__(self, folder):
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self.GLib = GLib
        config = os.path.join(SUPPORT, "system-bus.conf")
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


class WaylandDesktop(Desktop):
    """A headless Weston with a private D-Bus session and no X display; Qt draws through its wayland platform."""

    SOCKET = "wayland-tavik"

    def set_up(self, tray):
        folder = self.folder
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(folder, "home"),
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_CACHE_HOME": os.path.join(folder, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
            "WAYLAND_DISPLAY": self.SOCKET,
            "QT_QPA_PLATFORM": "wayland",
        }
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        check(self.env["DBUS_SESSION_BUS_ADDRESS"], "the D-Bus session did not start")
        socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], self.SOCKET)
        self.start_host("compositor", ["weston", "--backend=headless-backend.so", f"--socket={self.SOCKET}",
                                       "--idle-time=0"], lambda: os.path.exists(socket_path))

    def start_watcher(self):
        """The stand-in StatusNotifierWatcher and host, a process of its own as a panel is."""
        self.watcher = self.start_host("StatusNotifierItem watcher",
                                       [sys.executable, os.path.abspath(__file__), "--status-notifier-watcher"],
                                       self.status_notifier_host_ready)
        return self.watcher


WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


def run_status_notifier_watcher():
    """Owns org.kde.StatusNotifierWatcher on the session bus as a panel's watcher does, until SIGTERM:
    items register by bus name or object path and leave when their name goes."""
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    interface = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = {}

    def emit(name, item):
        connection.emit_signal(None, "/StatusNotifierWatcher", interface.name, name, GLib.Variant("(s)", (item,)))

    def method_call(connection, sender, path, interface_name, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            bus_name, object_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            item = bus_name + object_path
            if item not in items:
                def vanished(connection, name, item=item):
                    Gio.bus_unwatch_name(items.pop(item))
                    emit("StatusNotifierItemUnregistered", item)
                items[item] = Gio.bus_watch_name_on_connection(connection, bus_name, Gio.BusNameWatcherFlags.NONE,
                                                               None, vanished)
                emit("StatusNotifierItemRegistered", item)
        invocation.return_value(None)

    def get_property(connection, sender, path, interface_name, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", list(items)),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    connection.register_object("/StatusNotifierWatcher", interface, method_call, get_property, None)
    Gio.bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                   None, None)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return 0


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
    failing = threading.Event()
    server = update_server(ca, failing=failing)
    notifications = NotificationWatch(desktop)
    try:
        write_service_override(desktop, server.port)
        program = start_program(desktop, [binary], "program", {"SSL_CERT_FILE": ca.ca_cert})
        try:
            # On an XEmbed tray a single left click does nothing; a double click opens the settings.
            desktop.click_tray_icon(1)
            time.sleep(1)
            check(desktop.visible_window(WINDOW_NAME) is None, "a single click opened the settings window")
            window = desktop.open_settings()
            check(desktop.tray_icon() is None, "the tray icon stays while the settings window is shown")
            geometry = run(["xdotool", "getwindowgeometry", "--shell", window], desktop.env).stdout
            pos = dict(line.split("=") for line in geometry.split())
            check(int(pos["WIDTH"]) >= 238 and int(pos["HEIGHT"]) >= 134, f"client size {pos['WIDTH']}x{pos['HEIGHT']}")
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
            # Notifications are on: each outcome is one notice in the desktop's history, also on an XEmbed tray.
            wait_for("the notice of the change", notifications.calls, timeout=15)
            failing.set()
            time.sleep(0.5)
            desktop.choose_from_tray_menu("f")
            wait_for("the second request", lambda: len(server.targets) == 2, timeout=15)
            wait_for("the notice of the failure", lambda: len(notifications.calls()) == 2, timeout=15)
            time.sleep(1)
            calls = notifications.calls()
            check(calls == [notice("New IPv4: 203.0.113.7", "dialog-information"),
                            notice("Failed to connect!\nResponse code: 500", "dialog-warning")],
                  f"notifications {calls}")
            check(desktop.popup(other_than=menu) is None, "the toolkit drew a balloon of its own besides the notice")
            icon = wait_for("the tray icon", desktop.tray_icon)
            run(["import", "-window", "root", "-crop", f"32x32+{icon[0] - 16}+{icon[1] - 16}",
                 os.path.join(artifacts, "xembed-icon-warning.png")], desktop.env)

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
    check(len(server.targets) == 2, f"{len(server.targets)} requests for two forced updates")


def scenario_single_instance(desktop, binary, artifacts, ca):
    """A second start ends at once; of two racing starts exactly one stays; Quit asks, OK ends."""
    first = start_program(desktop, [binary], "first")
    try:
        wait_for("the tray icon", desktop.tray_icon)
        version = run([binary, "--version"], desktop.env)
        check(version.returncode == 0 and version.stdout == "Tavik DNS Updater 1.2.0\n",
              f"--version beside a running copy: {version.returncode} {version.stdout!r}")
        time.sleep(1)
        check(desktop.visible_window(WINDOW_NAME) is None, "--version opened the running copy's settings")
        second = start_program(desktop, [binary], "second")
        check(second.exit_code(5) == 0, "a second start did not end at once with 0")
        check(first.running(), "the first instance ended with the second start")
        window = wait_for("the second start to open the settings", lambda: desktop.visible_window(WINDOW_NAME))
        check(desktop.tray_icon() is None, "the tray icon stays while the settings window is shown")
        check(not os.path.exists(settings_path(desktop)), "the second start touched the settings file")
        desktop.wait_focused(window)
        desktop.xdotool("key", "Escape")
        wait_for("Cancel to hide the window to the tray", lambda: desktop.visible_window(WINDOW_NAME) is None)

        desktop.choose_from_tray_menu("q")
        question = wait_for("the exit question", lambda: desktop.visible_window("Confirm"))
        desktop.wait_focused(question)
        desktop.xdotool("key", "Return")
        check(first.exit_code(10) == 0, "Quit and OK did not end the program with 0")
    finally:
        first.kill()
    check(os.path.exists(settings_path(desktop)), "the end did not write the settings file")

    racers = [start_program(desktop, [binary], f"racer{i}") for i in range(2)]
    try:
        ended = wait_for("one racer to end", lambda: [r for r in racers if not r.running()], timeout=10)
        time.sleep(2)
        survivors = [r for r in racers if r.running()]
        check(len(ended) == 1 and len(survivors) == 1, f"{len(survivors)} instances run after a racing start")
        check(ended[0].process.returncode == 0, "the losing racer did not end with 0")
        # The loser asked the survivor to show itself, unless it came before the survivor could listen.
        wait_for("the survivor's tray icon or window",
                 lambda: desktop.tray_icon() or desktop.visible_window(WINDOW_NAME))
        survivors[0].process.send_signal(signal.SIGHUP)
        check(survivors[0].exit_code(10) == 0, "SIGHUP did not end the program with 0")
    finally:
        for racer in racers:
            racer.kill()


def scenario_session_end(desktop, binary, artifacts, ca):
    """SIGTERM ends without asking: with the window open, during the exit question, during an update."""
    server = update_server(ca, hang=True)
    try:
        write_service_override(desktop, server.port)
        env = {"SSL_CERT_FILE": ca.ca_cert}

        program = start_program(desktop, [binary], "window-open", env)
        try:
            desktop.open_settings()
            os.remove(settings_path(desktop))
            program.process.send_signal(signal.SIGTERM)
            check(program.exit_code(10) == 0, "SIGTERM with the window open did not end with 0")
            check(os.path.exists(settings_path(desktop)), "the end did not write the settings file")
        finally:
            program.kill()

        write_service_override(desktop, server.port)
        program = start_program(desktop, [binary], "question-open", env)
        try:
            desktop.choose_from_tray_menu("q")
            wait_for("the exit question", lambda: desktop.visible_window("Confirm"))
            program.process.send_signal(signal.SIGTERM)
            check(program.exit_code(10) == 0, "SIGTERM during the exit question did not end with 0")
        finally:
            program.kill()

        program = start_program(desktop, [binary], "update-running", env)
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


def scenario_no_tray(desktop, binary, artifacts, ca):
    """No tray host: the settings open at start and minimise at Save; a second start brings them
    back; closing asks; timed outcomes go to the notification service; a later tray takes over, and
    when it goes the window is back on the taskbar."""
    notifications = NotificationWatch(desktop)
    server = update_server(ca)
    env = {"SSL_CERT_FILE": ca.ca_cert}
    try:
        write_service_override(desktop, server.port)
        with open(settings_path(desktop), "a") as f:
            f.write("[Settings]\nUpdateInterval=5\nUpdateNotificationsEnabled=1\n[User]\nDomain=home.example.org\n")
        program = start_program(desktop, [binary], "program", env)
        try:
            window = wait_for("the settings window at start", lambda: desktop.visible_window(WINDOW_NAME))
            run(["import", "-window", window, os.path.join(artifacts, "no-tray-start.png")], desktop.env)
            desktop.wait_focused(window)
            desktop.xdotool("key", "Return")
            wait_for("Save to minimise the window", lambda: desktop.minimized(window))
            check(program.running(), "Save ended the program")
            _, saved = read_settings(desktop)

            second = start_program(desktop, [binary], "second", env)
            check(second.exit_code(5) == 0, "a second start did not end at once with 0")
            wait_for("the second start to bring the window back", lambda: desktop.visible_window(WINDOW_NAME))
            check(not desktop.minimized(window), "the window stays minimised")
            check(read_settings(desktop)[1] == saved, "the second start touched the settings file")

            desktop.wait_focused(window)
            desktop.xdotool("key", "alt+F4")
            question = wait_for("the exit question", lambda: desktop.visible_window("Confirm"))
            desktop.wait_focused(question)
            desktop.xdotool("key", "Return")
            check(program.exit_code(10) == 0, "closing and OK did not end the program with 0")
        finally:
            program.kill()
        check(not server.targets, "an update ran although the window was open or the interval had not passed")

        # Set up (a token too) with a one-minute interval, as a hand-edited file may hold: the window
        # waits minimised from the start and the timed update comes within the test.
        with open(settings_path(desktop)) as f:
            text = f.read()
        with open(settings_path(desktop), "w") as f:
            f.write(re.sub(r"^Token=.*?(\r?)$", r"Token=t\1", text.replace("UpdateInterval=5", "UpdateInterval=1"),
                           flags=re.M))
        program = start_program(desktop, [binary], "timed", env)
        try:
            window = wait_for("the window on the taskbar", lambda: desktop.window_by_name(WINDOW_NAME))
            wait_for("the window to wait minimised", lambda: desktop.minimized(window))
            check(desktop.visible_window(WINDOW_NAME) is None, "a set-up start opened the settings window")
            wait_for("the timed update", lambda: server.targets, timeout=75)
            wait_for("the Notify call", notifications.calls)
            time.sleep(1)
            sent = notifications.calls()
            check(sent == [notice("New IPv4: 203.0.113.7", "dialog-information")], f"notifications {sent}")

            tray = desktop.start_trayer()
            wait_for("the icon in the tray started later", desktop.tray_icon)
            wait_for("the minimised window to give way to the icon", lambda: not desktop.viewable(window)
                     and not desktop.minimized(window))
            tray.terminate()
            tray.wait(5)
            wait_for("the window back on the taskbar when the tray goes", lambda: desktop.minimized(window))
            end_with_sigterm(program)
        finally:
            program.kill()
    finally:
        server.close()


def scenario_guard_failure(desktop, binary, artifacts, ca):
    """A guard that cannot be taken: an error box, the message on stderr, exit code 1, nothing written."""
    os.mkdir(os.path.join(desktop.env["XDG_RUNTIME_DIR"], "TavikDNSUpdaterMutex"))
    program = start_program(desktop, [binary], "program")
    try:
        box = wait_for("the error box", lambda: desktop.visible_window("Application Error"))
        run(["import", "-window", box, os.path.join(artifacts, "guard-error.png")], desktop.env)
        check(desktop.tray_icon() is None, "a tray icon shows although the guard failed")
        desktop.wait_focused(box)
        desktop.xdotool("key", "Return")
        code = program.exit_code(10)
        check(code == 1, f"exit code {code}")
        guard = os.path.join(desktop.env["XDG_RUNTIME_DIR"], "TavikDNSUpdaterMutex")
        check(f"Cannot lock {guard}: Is a directory" in program.output(), "stderr lacks the lock file and the reason")
        check(not os.path.exists(settings_path(desktop)), "the settings file was written")
    finally:
        program.kill()


def closed_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class NotificationWatch:
    """Every org.freedesktop.Notifications.Notify call on the session bus, as dbus-monitor sees it."""

    def __init__(self, desktop):
        self.log = os.path.join(desktop.folder, "notify-monitor.txt")
        desktop.start(["dbus-monitor", "--session",
                       "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"], self.log)
        # It prints its own connection's first signals once its match rules are in place.
        wait_for("the notification monitor", lambda: os.path.getsize(self.log) > 0)

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def calls(self):
        """Each Notify call whole: app name, replaced id, app icon, summary, body, hints, timeout."""
        calls = []
        for block in self.text().split("method call")[1:]:
            if "member=Notify" not in block:
                continue
            strings = dbus_strings(block)
            # No actions are sent: after the four texts come the hints' keys and values.
            hints = dict(zip(strings[4::2], strings[5::2]))
            replaces = int(re.search(r"uint32 (\d+)", block).group(1))
            timeout = int(re.findall(r"int32 (-?\d+)", block)[-1])
            calls.append((strings[0], replaces, strings[1], strings[2], strings[3], hints, timeout))
        return calls


def notice(body, kind_icon):
    """A Notify call as the program sends it for one outcome."""
    return (WINDOW_NAME, 0, "org.tavikdns.TavikDNSUpdater", WINDOW_NAME, body,
            {"desktop-entry": "org.tavikdns.TavikDNSUpdater", "image-path": kind_icon}, 10000)


class StatusItem:
    """The program's StatusNotifierItem and its exported menu, read and clicked over the session bus."""

    def __init__(self, desktop, item):
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self.GLib = GLib
        self.service, path = item.split("/", 1)
        self.path = "/" + path
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.connection = Gio.DBusConnection.new_for_address_sync(desktop.env["DBUS_SESSION_BUS_ADDRESS"], flags,
                                                                   None, None)

    def call(self, path, interface, method, signature, args):
        return self.connection.call_sync(self.service, path, interface, method,
                                         self.GLib.Variant(signature, args), None, 0, 5000, None).unpack()

    def property(self, name):
        return self.call(self.path, "org.freedesktop.DBus.Properties", "Get", "(ss)",
                         ("org.kde.StatusNotifierItem", name))[0]

    def tooltip(self):
        """The tooltip's title and text, as a host shows them."""
        _, _, title, text = self.property("ToolTip")
        return "\n".join(part for part in (title, text) if part)

    def menu_ids(self):
        """Each menu item's label (access key as "&") and id."""
        _, layout = self.call(self.property("Menu"), "com.canonical.dbusmenu", "GetLayout", "(iias)", (0, -1, []))
        ids = {}

        def walk(node):
            item_id, props, children = node
            if "label" in props:
                ids[props["label"].replace("_", "&")] = item_id
            for child in children:
                walk(child)
        walk(layout)
        return ids

    def click(self, label):
        self.call(self.property("Menu"), "com.canonical.dbusmenu", "Event", "(isvu)",
                  (self.menu_ids()[label], "clicked", self.GLib.Variant("i", 0), 0))

    def close(self):
        self.connection.close_sync(None)


def scenario_status_notifier(desktop, binary, artifacts, ca):
    """On xfce4-panel's Status Tray: the item, its menu, a left click, a failed timed update, a panel restart, Quit."""
    os.makedirs(os.path.dirname(settings_path(desktop)), exist_ok=True)
    with open(settings_path(desktop), "w") as f:
        # One minute, from a hand-edited file: the shortest period the program runs.
        f.write(f"[Settings]\nUpdateInterval=1\nUpdateNotificationsEnabled=1\n"
                f"[Service]\nHost=localhost:{closed_loopback_port()}\n")
    notifications = NotificationWatch(desktop)
    program = start_program(desktop, [binary], "program")
    started = time.monotonic()
    try:
        items = wait_for("the program's StatusNotifierItem", desktop.status_notifier_items, timeout=20)
        check(len(items) == 1, f"items {items}")
        service, path = items[0].split("/", 1)
        path = "/" + path

        def item_property(name):
            return dbus_property(desktop.env, service, path, "org.kde.StatusNotifierItem", name)

        check(dbus_strings(item_property("Title")) == [WINDOW_NAME], f"Title {item_property('Title')}")
        check(dbus_strings(item_property("Id")) == [WINDOW_NAME], f"Id {item_property('Id')}")
        tooltip = dbus_strings(item_property("ToolTip"))
        check(tooltip[1:2] == [f"{WINDOW_NAME}\nLast update: Unknown"], f"ToolTip {tooltip}")

        menu_path = re.search(r'object path "([^"]+)"', item_property("Menu") or "")
        check(menu_path, "the item exports no menu")
        layout = dbus_call(desktop.env, service, menu_path.group(1), "com.canonical.dbusmenu.GetLayout", "int32:0",
                           "int32:-1", "array:string:")
        check(layout, "GetLayout failed")
        labels = [label.replace("_", "&") for label in re.findall(r'string "label"\s*variant\s+string "([^"]*)"', layout)]
        check(labels == ["&Settings", "Start at &login", "&Enabled", "&Disabled", "Also update the IPv6 &address",
                         "Update after &wake-up or reconnect",
                         "&Force update", "&Open log", "&Quit"], f"menu labels {labels}")
        check(len(re.findall(r'string "toggle-type"\s*variant\s+string "radio"', layout)) == 2, "no radio pair")
        states = re.findall(r'string "toggle-state"\s*variant\s+int32 (\d)', layout)
        check(states == ["0", "1", "0", "0"], f"check marks {states}: Disabled should be checked, the options not")
        check(len(re.findall(r'string "toggle-type"\s*variant\s+string "checkmark"', layout)) == 2,
              "the two options are no check items")
        # Each item's own properties run from its struct to the first of its children.
        autostart = next(block for block in re.split(r"variant\s+struct \{", layout) if '"Start at _login"' in block)
        check(re.search(r'string "children-display"\s*variant\s+string "submenu"', autostart),
              "the autostart item is no submenu")
        check(len(re.findall(r'string "type"\s*variant\s+string "separator"', layout)) == 1, "no separator")

        # The panel grows by the icon once the tray shows it.
        panel = wait_for("the icon in the panel", lambda: (lambda p: p if p and p[2] >= 20 else None)(desktop.xfce_panel()))
        time.sleep(0.5)
        run(["import", "-window", "root", "-crop", "{2}x{3}+{0}+{1}".format(*panel),
             os.path.join(artifacts, "sni-panel-icon.png")], desktop.env)

        # The timed update at one minute: the closed port fails it, one notification tells.
        wait_for("the failure notification", notifications.calls, timeout=max(5, 90 - (time.monotonic() - started)))
        time.sleep(1)
        calls = notifications.calls()
        check(calls == [notice("Connection failed!", "dialog-error")], f"notifications {calls}")

        # A left click opens the settings: a normal window with a taskbar entry; the item goes.
        icon = (panel[0] + panel[2] // 2, panel[1] + panel[3] // 2)
        desktop.xdotool("mousemove", str(icon[0]), str(icon[1]))
        desktop.xdotool("click", "1")
        window = wait_for("the settings window", lambda: desktop.visible_window(WINDOW_NAME))
        desktop.wait_focused(window)
        wait_for("the item to leave the tray", lambda: not desktop.status_notifier_items())
        state = run(["xprop", "-id", window, "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_ICON"], desktop.env).stdout
        check("_NET_WM_WINDOW_TYPE_NORMAL" in state and "SKIP_TASKBAR" not in state, f"no taskbar entry: {state}")
        check("_NET_WM_ICON(CARDINAL) =" in state, "the window has no icon")
        time.sleep(0.3)
        # With its frame: the title bar shows the title, the minimise and the close box.
        run(["import", "-frame", "-window", window, os.path.join(artifacts, "sni-settings-window.png")], desktop.env)
        desktop.xdotool("windowminimize", window)
        wait_for("the window to minimise", lambda: desktop.visible_window(WINDOW_NAME) is None)
        desktop.xdotool("windowactivate", window)
        wait_for("the window to come back", lambda: desktop.visible_window(WINDOW_NAME))
        check(not desktop.status_notifier_items(), "the item came back while the window is shown")
        desktop.wait_focused(window)
        desktop.xdotool("key", "Escape")
        wait_for("the window to hide after Cancel", lambda: desktop.visible_window(WINDOW_NAME) is None)
        wait_for("the item after Cancel", desktop.status_notifier_items)

        # A panel restart: the item registers with the new host.
        desktop.restart_panel()
        wait_for("the item with the restarted panel", desktop.status_notifier_items)

        # The panel draws the exported menu; Quit from it asks, OK ends with 0.
        before = {w[1] for w in desktop.tree() if desktop.viewable(w[1])}
        panel = wait_for("the panel", desktop.xfce_panel)
        desktop.xdotool("mousemove", str(panel[0] + panel[2] // 2), str(panel[1] + panel[3] // 2))
        desktop.xdotool("click", "3")

        def menu_window():
            for indent, wid, name, klass, w, h, x, y in desktop.tree():
                if len(indent) == 5 and wid not in before and int(w) > 30 and desktop.viewable(wid):
                    return wid
            return None

        menu = wait_for("the panel's menu", menu_window)
        time.sleep(0.5)
        run(["import", "-window", menu, os.path.join(artifacts, "sni-menu.png")], desktop.env)
        desktop.xdotool("key", "q")
        question = wait_for("the exit question", lambda: desktop.visible_window("Confirm"))
        desktop.wait_focused(question)
        desktop.xdotool("key", "Return")
        code = program.exit_code(10)
        check(code == 0, f"Quit and OK ended the program with {code}")
        check(len(notifications.calls()) == 1, "more than one notification")
    finally:
        program.kill()


def check_item_reads_as_qts(desktop, item):
    """Title, Id, tooltip and menu labels as Qt's own item gives them (scenario_status_notifier)."""
    service, path = item.split("/", 1)
    reply = lambda name: dbus_property(desktop.env, service, "/" + path, "org.kde.StatusNotifierItem", name)
    check(dbus_strings(reply("Title")) == [WINDOW_NAME], f"Title {reply('Title')}")
    check(dbus_strings(reply("Id")) == [WINDOW_NAME], f"Id {reply('Id')}")
    tooltip = dbus_strings(reply("ToolTip"))
    check(tooltip[1:2] == [f"{WINDOW_NAME}\nLast update: Unknown"], f"ToolTip {tooltip}")
    status = StatusItem(desktop, item)
    try:
        labels = list(status.menu_ids())
    finally:
        status.close()
    check(labels == ["&Settings", "Start at &login", "&Enabled", "&Disabled", "Also update the IPv6 &address",
                         "Update after &wake-up or reconnect",
                     "&Force update", "&Open log", "&Quit"], f"menu labels {labels}")


def own_item(program):
    """Our own item as a watcher lists it; Qt's would be listed by its connection's unique name."""
    return f"org.kde.StatusNotifierItem-{program.process.pid}-1/StatusNotifierItem"


def on_session_bus(desktop, pid):
    names = dbus_strings(dbus_call(desktop.env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.ListNames"))
    return any(f"uint32 {pid}\n" in (dbus_call(desktop.env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{name}")
                                      or "") for name in names if name.startswith(":"))


def write_set_up_settings(desktop, port, extra=""):
    """Set up with a token, so that without a tray the window waits minimised; updates go to port."""
    write_service_override(desktop, port)
    with open(settings_path(desktop), "a") as f:
        f.write(f"[Settings]\nUpdateInterval=60\n[User]\nDomain=late.example.org\nToken=t\n{extra}")


def scenario_late_status_notifier(desktop, binary, artifacts, ca):
    """No tray at start under xfwm4: the set-up window waits minimised. xfce4-panel comes later, after Qt chose
    its protocol: our own StatusNotifierItem registers, reads as Qt's, and its menu works; the panel goes and
    the window is back on the taskbar."""
    server = update_server(ca)
    write_set_up_settings(desktop, server.port)
    program = start_program(desktop, [binary], "program", {"SSL_CERT_FILE": ca.ca_cert})
    try:
        window = wait_for("the window on the taskbar", lambda: desktop.window_by_name(WINDOW_NAME))
        wait_for("the window to wait minimised", lambda: desktop.minimized(window))

        desktop.write_panel_config()
        desktop.start_panel()
        items = wait_for("the program's own StatusNotifierItem", desktop.status_notifier_items, timeout=10)
        check(items == [own_item(program)], f"items {items}")
        wait_for("the minimised window to give way to the item",
                 lambda: not desktop.viewable(window) and not desktop.minimized(window))
        check_item_reads_as_qts(desktop, items[0])

        item = StatusItem(desktop, items[0])
        try:
            item.click("&Force update")
        finally:
            item.close()
        wait_for("the update request", lambda: server.targets, timeout=15)
        time.sleep(1)
        check(len(server.targets) == 1, f"{len(server.targets)} requests for one click")
        panel = desktop.xfce_panel()
        if panel:
            run(["import", "-window", "root", "-crop", "{2}x{3}+{0}+{1}".format(*panel),
                 os.path.join(artifacts, "late-sni-panel-icon.png")], desktop.env)

        desktop.panel.terminate()
        desktop.panel.wait(10)
        wait_for("the window back on the taskbar when the panel goes", lambda: desktop.minimized(window))
        end_with_sigterm(program)
    finally:
        program.kill()
        server.close()


def scenario_wayland_late_status_notifier(desktop, binary, artifacts, ca):
    """On Wayland (headless Weston, no X display) with no tray at start: a StatusNotifierItem watcher that comes
    later gets our own item, which reads as Qt's; the stored window place is kept byte for byte at the end."""
    server = update_server(ca)
    # Written back, even unchanged, "0123" would read "123".
    place = "[Window]\nTop=0123\nLeft=-45\n"
    write_set_up_settings(desktop, server.port, place)
    program = start_program(desktop, [binary], "program", {"SSL_CERT_FILE": ca.ca_cert})
    try:
        # Qt has chosen its tray once the program is on the session bus.
        wait_for("the program on the session bus", lambda: on_session_bus(desktop, program.process.pid))
        time.sleep(1)
        check(program.running(), f"the program ended on Wayland: {program.output()}")
        desktop.start_watcher()
        items = wait_for("the program's own StatusNotifierItem", desktop.status_notifier_items, timeout=10)
        check(items == [own_item(program)], f"items {items}")
        check_item_reads_as_qts(desktop, items[0])
        end_with_sigterm(program)
    finally:
        program.kill()
        server.close()
    _, text = read_settings(desktop)
    check(re.search(r"^\[Window\]\r?\nTop=0123\r?\nLeft=-45\r?$", text, re.M), f"the window place changed: {text}")


def scenario_outcome_on_icon(desktop, binary, artifacts, ca):
    """Notifications off, on xfce4-panel's Status Tray: a failed forced update badges the item and adds a
    tooltip line, with no notice; a success clears both and moves the stamp; the log holds both outcomes
    and opens through the desktop's URL handler."""
    failing = threading.Event()
    failing.set()
    server = update_server(ca, failing=failing)
    bin_dir = os.path.join(desktop.folder, "bin")
    os.makedirs(bin_dir)
    opened = os.path.join(desktop.folder, "xdg-open-calls")
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{opened}"\n')
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    state = os.path.join(desktop.folder, "state")
    env = {"SSL_CERT_FILE": ca.ca_cert, "XDG_STATE_HOME": state, "PATH": bin_dir + ":" + desktop.env["PATH"]}
    write_service_override(desktop, server.port)
    with open(settings_path(desktop), "a") as f:
        f.write("[User]\nDomain=home.example.org\n[Settings]\nUpdateInterval=60\n")
    notifications = NotificationWatch(desktop)
    program = start_program(desktop, [binary], "program", env)
    item = None
    try:
        items = wait_for("the program's StatusNotifierItem", desktop.status_notifier_items, timeout=20)
        item = StatusItem(desktop, items[0])
        plain = item.property("IconPixmap")
        check(plain, "the item shows no icon")
        check(item.tooltip() == f"{WINDOW_NAME}\nLast update: Unknown", f"tooltip {item.tooltip()!r}")

        item.click("&Force update")
        line = wait_for("the failure on the tooltip", lambda: (lambda t: t if "failed" in t else None)(item.tooltip()))
        check(re.fullmatch(rf"{WINDOW_NAME}\nLast update: Unknown\nLast attempt \d\d:\d\d failed: Failed to connect!",
                           line), f"tooltip {line!r}")
        badged = wait_for("the badge", lambda: (lambda p: p if p != plain else None)(item.property("IconPixmap")))
        check({size[:2] for size in badged} == {size[:2] for size in plain}, "the badge lacks a size the icon has")
        check(item.property("Status") == "Active", f"status {item.property('Status')}: no call for attention")
        time.sleep(1)
        panel = desktop.xfce_panel()
        if panel:
            run(["import", "-window", "root", "-crop", "{2}x{3}+{0}+{1}".format(*panel),
                 os.path.join(artifacts, "sni-panel-icon-warning.png")], desktop.env)

        failing.clear()
        item.click("&Force update")
        wait_for("the success to clear the tooltip line", lambda: "failed" not in item.tooltip())
        check(re.fullmatch(rf"{WINDOW_NAME}\nLast update: \S+ \S+", item.tooltip()), f"tooltip {item.tooltip()!r}")
        wait_for("the badge to go", lambda: item.property("IconPixmap") == plain)
        check(len(server.targets) == 2, f"{len(server.targets)} requests for two forced updates")
        check(notifications.calls() == [], f"notices with notifications off: {notifications.calls()}")

        log = os.path.join(state, "TavikDNSUpdater", "TavikDNSUpdater.log")
        with open(log) as f:
            text = f.read()
        for line in ("Performing forced update.", "- Failed to connect, response code: 500", "- IP address updated!"):
            check(re.search(rf"^\d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d {re.escape(line)}$", text, re.M),
                  f"the log lacks {line!r}: {text}")
        check(os.stat(log).st_mode & 0o777 == 0o600, "the log is readable by others")
        check(os.stat(os.path.dirname(log)).st_mode & 0o777 == 0o700, "the log's folder is open to others")

        item.click("&Open log")
        wait_for("the desktop's URL handler", lambda: os.path.exists(opened))
        with open(opened) as f:
            check(f.read() == "file://" + urllib.parse.quote(log) + "\n", "the log was not handed to the viewer")
        end_with_sigterm(program)
    finally:
        if item:
            item.close()
        program.kill()
        server.close()


def scenario_desktop_actions(desktop, binary, artifacts, ca):
    """The desktop entry's actions: --force-update starts the program and updates once; beside a running
    copy it hands the update over and ends; --settings opens the running copy's settings."""
    server = update_server(ca)
    env = {"SSL_CERT_FILE": ca.ca_cert}
    try:
        write_service_override(desktop, server.port)
        with open(settings_path(desktop), "a") as f:
            f.write("[User]\nDomain=action.example.org\n")
        program = start_program(desktop, [binary, "--force-update"], "program", env)
        try:
            wait_for("the update of a start with --force-update", lambda: server.targets, timeout=15)
            wait_for("the tray icon", desktop.tray_icon)
            check(desktop.visible_window(WINDOW_NAME) is None, "--force-update opened the settings")

            second = start_program(desktop, [binary, "--force-update"], "second", env)
            check(second.exit_code(5) == 0, "a second --force-update did not end at once with 0")
            wait_for("the running copy's update", lambda: len(server.targets) == 2, timeout=15)
            time.sleep(2)
            check(len(server.targets) == 2, f"{len(server.targets)} requests for two --force-update starts")
            check(all(t.startswith("/update?domains=action.example.org&") for t in server.targets), f"{server.targets}")
            check(desktop.visible_window(WINDOW_NAME) is None, "--force-update opened the running copy's settings")

            third = start_program(desktop, [binary, "--settings"], "third", env)
            check(third.exit_code(5) == 0, "--settings beside a running copy did not end at once with 0")
            window = wait_for("the running copy's settings", lambda: desktop.visible_window(WINDOW_NAME))
            desktop.wait_focused(window)
            check(len(server.targets) == 2, "--settings brought an update")
            end_with_sigterm(program)
        finally:
            program.kill()
    finally:
        server.close()


def scenario_startup_id(desktop, binary, artifacts, ca):
    """Without a tray, under xfwm4 with focus-stealing prevention on: a second start whose launcher gave
    it a startup id brings the minimised window back, focused, and answers that launch."""
    os.makedirs(os.path.dirname(settings_path(desktop)), exist_ok=True)
    with open(settings_path(desktop), "w") as f:
        f.write(f"[Settings]\nUpdateInterval=60\n[User]\nDomain=a.example.org\nToken=t\n"
                f"[Service]\nHost=localhost:{closed_loopback_port()}\n")
    program = start_program(desktop, [binary], "program")
    try:
        window = wait_for("the window on the taskbar", lambda: desktop.window_by_name(WINDOW_NAME))
        wait_for("the window to wait minimised", lambda: desktop.minimized(window))
        result = run(["xfconf-query", "-c", "xfwm4", "-p", "/general/prevent_focus_stealing", "-n", "-t", "bool",
                      "-s", "true"], desktop.env)
        check(result.returncode == 0, f"focus-stealing prevention not set: {result.stderr}")
        # The user works in another window meanwhile.
        desktop.start(["xmessage", "-center", "another program"])
        other = wait_for("another window", lambda: desktop.visible_window("xmessage"))
        desktop.xdotool("windowactivate", "--sync", other)
        desktop.xdotool("mousemove", "--window", other, "5", "5")
        desktop.xdotool("click", "1")
        startup_id = f"launcher-1_TIME{desktop.x.server_time()}"
        second = start_program(desktop, [binary], "second", {"DESKTOP_STARTUP_ID": startup_id})
        check(second.exit_code(5) == 0, "a second start did not end at once with 0")
        wait_for("the window back in front", lambda: not desktop.minimized(window) and desktop.viewable(window))
        desktop.wait_focused(window)
        claimed = run(["xprop", "-id", window, "_NET_STARTUP_ID"], desktop.env).stdout
        check(f'"{startup_id}"' in claimed, f"the window does not answer the launch: {claimed}")
        end_with_sigterm(program)
    finally:
        program.kill()


def scenario_accessibility(desktop, binary, artifacts, ca):
    """The settings window as a screen reader reads it over AT-SPI: every control's role and name."""
    desktop.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
    wait_for("the accessibility bus", lambda: dbus_call(desktop.env, "org.a11y.Bus", "/org/a11y/bus",
                                                        "org.a11y.Bus.GetAddress"))
    program = start_program(desktop, [binary], "program", {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
    try:
        wait_for("the settings window at first start", lambda: desktop.visible_window(WINDOW_NAME))
        expected = [[0, "application", WINDOW_NAME], [1, "dialog", WINDOW_NAME], [2, "push button", "Save"],
                    [2, "text", "Domain"], [2, "password text", "Token"], [2, "check box", "Update notification"],
                    [2, "combo box", "Update interval"], [2, "push button", "Cancel"],
                    # Without a tray the window offers the tray menu's commands.
                    [2, "push button", "Menu"]]

        def tree():
            reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")
            result = run(["/usr/bin/python3", reader, WINDOW_NAME], desktop.env)
            return json.loads(result.stdout) if result.returncode == 0 and result.stdout.strip() else []
        read = wait_for("the window in the accessibility tree", lambda: (lambda t: t if len(t) >= 9 else None)(tree()))
        check(read == expected, f"accessibility tree {read}")
        end_with_sigterm(program)
    finally:
        program.kill()


def scenario_ipv6(desktop, binary, artifacts, ca):
    """In a private network namespace (unshare -rn): an interface holding a stable global address, a
    deprecated one, a unique-local and a link-local one. The IPv6 option off sends the request as it always
    was; on, it adds exactly the stable global address; a new global address with both options on brings
    exactly one update, carrying it."""
    def ip(*args):
        result = run(["ip", *args], desktop.env)
        check(result.returncode == 0, f"ip {' '.join(args)}: {result.stderr}")
    ip("link", "add", "tv0", "type", "veth", "peer", "name", "tv1")
    ip("link", "set", "tv1", "up")
    ip("link", "set", "tv0", "up")
    ip("-6", "addr", "add", "2001:db8:1::5/64", "dev", "tv0", "nodad")
    ip("-6", "addr", "add", "2001:db8:1::4/64", "dev", "tv0", "nodad", "preferred_lft", "0")
    ip("-6", "addr", "add", "fd00::5/64", "dev", "tv0", "nodad")
    ip("-6", "route", "add", "default", "via", "2001:db8:1::1", "dev", "tv0")
    server = update_server(ca)
    env = {"SSL_CERT_FILE": ca.ca_cert}
    prefix = "/update?domains=v6.example.org&token=t&verbose=true"
    try:
        for on in (False, True):
            write_service_override(desktop, server.port)
            with open(settings_path(desktop), "a") as f:
                f.write(f"[User]\nDomain=v6.example.org\nToken=t\n"
                        f"[Settings]\nUpdateInterval=60\nUpdateIPv6={int(on)}\nUpdateOnNetworkChange={int(on)}\n")
            server.targets.clear()
            program = start_program(desktop, [binary, "--force-update"], "on" if on else "off", env)
            try:
                wait_for("the forced update", lambda: server.targets, timeout=15)
                expected = prefix + ("&ipv6=2001:db8:1::5" if on else "")
                check(server.targets == [expected], f"option {'on' if on else 'off'}: request targets {server.targets}")
                if on:
                    # The address to publish changes: one update after the burst's quiet time, with the new one.
                    ip("-6", "addr", "add", "2001:db8:1::7/64", "dev", "tv0", "nodad")
                    ip("-6", "addr", "del", "2001:db8:1::5/64", "dev", "tv0")
                    wait_for("the update for the new address", lambda: len(server.targets) == 2, timeout=30)
                    time.sleep(3)
                    check(server.targets[1:] == [prefix + "&ipv6=2001:db8:1::7"],
                          f"after the address changed: {server.targets}")
                end_with_sigterm(program)
            finally:
                program.kill()
            saved, _ = read_settings(desktop)
            check(saved.get("Settings", "UpdateIPv6") == str(int(on)), "the option was not written back")
    finally:
        server.close()


def scenario_network_change(desktop, binary, artifacts, ca):
    """Option on: going to sleep or losing the network brings nothing; a resume alone brings one update,
    and so does a reconnect alone, ten seconds after its event. Option off: the program never joins the
    system bus, and nothing comes."""
    server = update_server(ca)
    bus = SystemBus(desktop.folder)
    resume = [(SystemBus.LOGIN, "PrepareForSleep", "(b)", (False,))]
    reconnect = [(SystemBus.NETWORK, "StateChanged", "(u)", (40,)), (SystemBus.NETWORK, "StateChanged", "(u)", (70,))]
    try:
        env = {"SSL_CERT_FILE": ca.ca_cert, "DBUS_SYSTEM_BUS_ADDRESS": bus.address}
        for name, on, signals in (("resume", True, resume), ("reconnect", True, reconnect),
                                  ("off", False, resume + reconnect)):
            os.makedirs(os.path.dirname(settings_path(desktop)), exist_ok=True)
            with open(settings_path(desktop), "w") as f:
                f.write(f"[Service]\nHost=localhost:{server.port}\n[User]\nDomain=wake.example.org\nToken=t\n"
                        f"[Settings]\nUpdateOnNetworkChange={int(on)}\n")
            server.targets.clear()
            program = start_program(desktop, [binary], name, env)
            try:
                wait_for("the tray icon", desktop.tray_icon)
                pid = program.process.pid
                if on:
                    wait_for("the program's watch on the system bus", lambda: (bus.match_rules_of(pid) or 0) >= 2)
                if name == "resume":
                    bus.emit(SystemBus.LOGIN, "PrepareForSleep", "(b)", (True,))
                    bus.emit(SystemBus.NETWORK, "StateChanged", "(u)", (20,))
                    time.sleep(12)
                    check(not server.targets, "an update came after going to sleep or losing the network")
                # Each kind of event alone: one that is not heard brings nothing.
                for signal_args in signals:
                    bus.emit(*signal_args)
                last_event = time.monotonic()
                if on:
                    wait_for(f"the update after the {name}", lambda: server.targets, timeout=30)
                    waited = time.monotonic() - last_event
                    check(waited > 9, f"the update came {waited:.1f} s after the {name}")
                    check(server.targets[0].startswith("/update?domains=wake.example.org&token=t&"),
                          f"request target {server.targets[0]!r}")
                    time.sleep(5)
                    check(len(server.targets) == 1, f"{len(server.targets)} requests for one {name}")
                else:
                    time.sleep(12)
                    check(not server.targets, f"{len(server.targets)} requests with the option off")
                    check(bus.match_rules_of(pid) is None, "with the option off the program joined the system bus")
                end_with_sigterm(program)
            finally:
                program.kill()
            saved, _ = read_settings(desktop)
            check(saved.get("Settings", "UpdateOnNetworkChange") == str(int(on)), "the option was not written back")
    finally:
        bus.close()
        server.close()

def scenario_no_display(folder, binary):
    """No display server anywhere: one clear line on stderr, exit 1, nothing written."""
    home = os.path.join(folder, "home")
    os.makedirs(home)
    cases = {"nothing set": {}, "a display nobody serves": {"DISPLAY": ":97"},
             "a Wayland socket that is not there": {"WAYLAND_DISPLAY": "wayland-97"}}
    for name, extra in cases.items():
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "XDG_RUNTIME_DIR": folder,
               "XDG_CONFIG_HOME": os.path.join(folder, "config"), **extra}
        result = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=30)
        check(result.returncode == 1, f"{name}: exit code {result.returncode}")
        check(result.stderr == "Tavik DNS Updater needs a graphical desktop session (no display found)\n",
              f"{name}: stderr {result.stderr!r}")
        check(not os.path.exists(os.path.join(folder, "config")), f"{name}: settings were written")


SCENARIOS = {
    "settings_and_update": scenario_settings_and_update,
    "single_instance": scenario_single_instance,
    "session_end": scenario_session_end,
    "guard_failure": scenario_guard_failure,
    "no_tray": scenario_no_tray,
    "status_notifier": scenario_status_notifier,
    "outcome_on_icon": scenario_outcome_on_icon,
    "desktop_actions": scenario_desktop_actions,
    "startup_id": scenario_startup_id,
    "ipv6": scenario_ipv6,
    "accessibility": scenario_accessibility,
    "network_change": scenario_network_change,
    "late_status_notifier": scenario_late_status_notifier,
    "wayland_late_status_notifier": scenario_wayland_late_status_notifier,
    "no_display": None,
}
# Scenarios on a desktop that starts without a tray host.
WITHOUT_TRAY = {"no_tray", "late_status_notifier", "startup_id", "accessibility"}
# Scenarios on a Wayland compositor without X.
WAYLAND_SCENARIOS = {"wayland_late_status_notifier"}

# Scenarios on a StatusNotifierItem host; the rest run on an XEmbed tray.
XFCE_SCENARIOS = {"status_notifier", "outcome_on_icon"}


def main():
    if sys.argv[1:] == ["--status-notifier-watcher"]:
        return run_status_notifier_watcher()
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="tavik-e2e-")
    desktop = None
    try:
        if args.scenario == "no_display":
            scenario_no_display(folder, os.path.abspath(args.program))
            print(f"passed {args.scenario}")
            return 0
        ca = TestCa(folder)
        tray = "xfce" if args.scenario in XFCE_SCENARIOS else None if args.scenario in WITHOUT_TRAY else "trayer"
        desktop = (WaylandDesktop if args.scenario in WAYLAND_SCENARIOS else Desktop)(folder, tray)
        SCENARIOS[args.scenario](desktop, os.path.abspath(args.program), args.artifacts, ca)
    except Failure as failure:
        print(f"FAILED {args.scenario}: {failure}", file=sys.stderr)
        print_logs(folder)
        return 1
    finally:
        if desktop:
            desktop.close()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"passed {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
