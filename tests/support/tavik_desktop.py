#!/usr/bin/env python3
"""The private desktops the end-to-end and package runs drive the real program on: Xvfb or a
headless Weston with a D-Bus session and a tray host, a private system bus, and the waits and checks.

Run as tavik_desktop.py --status-notifier-watcher, it is the stand-in StatusNotifierWatcher
that WaylandDesktop.start_watcher starts; as tavik_desktop.py --on-weston COMMAND..., it runs
COMMAND on a headless Weston of its own.
"""
import ctypes
import ctypes.util
import os
import re
import signal
import socket
import subprocess
import sys
import time

from tavik_testkit import Started

HERE = os.path.dirname(os.path.abspath(__file__))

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


def closed_loopback_port():
    """A loopback port nobody listens on, for updates that must never reach a real service."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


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


def on_session_bus(desktop, pid):
    names = dbus_strings(dbus_call(desktop.env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.ListNames"))
    return any(f"uint32 {pid}\n" in (dbus_call(desktop.env, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.GetConnectionUnixProcessID", f"string:{name}")
                                      or "") for name in names if name.startswith(":"))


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
        self.set_up_user({"DISPLAY": ":" + number.decode().strip()})
        self.x = XDisplay(self.env["DISPLAY"])
        self.start_session_bus()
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

    def set_up_user(self, display_env):
        """env: a private HOME and XDG folders in folder, made for the owner alone, and the display's variables."""
        folder = self.folder
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.path.join(folder, "home"),
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": os.path.join(folder, "config"),
            "XDG_DATA_HOME": os.path.join(folder, "data"),
            "XDG_CACHE_HOME": os.path.join(folder, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(folder, "runtime"),
            **display_env,
        }
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)

    def start_session_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=self.env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        check(self.env["DBUS_SESSION_BUS_ADDRESS"], "the D-Bus session did not start")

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
        process = Started(args, log or os.devnull, self.env).process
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
        config = os.path.join(HERE, "system-bus.conf")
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
        self.set_up_user({"WAYLAND_DISPLAY": self.SOCKET, "QT_QPA_PLATFORM": "wayland"})
        self.start_session_bus()
        socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], self.SOCKET)
        # --debug lets weston-debug read what the compositor shows and what its clients ask for.
        self.start_host("compositor", ["weston", "--backend=headless-backend.so", f"--socket={self.SOCKET}",
                                       "--idle-time=0", "--debug"], lambda: os.path.exists(socket_path))

    def shown_windows(self, title):
        """How many windows titled title the compositor shows; one it keeps minimised is out of its scene."""
        scene = run(["weston-debug", "scene-graph"], self.env).stdout
        return len(re.findall(rf"top-level window '{re.escape(title)}'", scene))

    def watch_protocol(self):
        """Every client's requests from now on, as the compositor logs them (a ProtocolWatch)."""
        return ProtocolWatch(self)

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


class ProtocolWatch:
    """The Wayland requests of every client of a WaylandDesktop, as weston-debug's proto stream logs them."""

    def __init__(self, desktop):
        self.log = os.path.join(desktop.folder, "wayland-protocol.txt")
        desktop.start(["weston-debug", "proto"], self.log)
        def logged():
            # A client of its own shows up in the log once the stream is on.
            run(["weston-debug", "scene-graph"], desktop.env)
            return os.path.getsize(self.log) > 0
        wait_for("the protocol log", logged)

    def drew_first_frame(self, title):
        """Whether the client whose toplevel is titled title has attached a buffer to a surface since."""
        with open(self.log, errors="replace") as f:
            text = f.read()
        titled = re.search(rf'client (0x[0-9a-f]+) rq xdg_toplevel@\d+\.set_title\("{re.escape(title)}"\)', text)
        return bool(titled) and re.search(rf"client {titled.group(1)} rq wl_surface@\d+\.attach\(wl_buffer",
                                          text[titled.end():]) is not None


class NotificationWatch:
    """Every org.freedesktop.Notifications.Notify call on the session bus and the service's answers,
    as dbus-monitor sees them."""

    def __init__(self, desktop):
        self.log = os.path.join(desktop.folder, "notify-monitor.txt")
        desktop.start(["dbus-monitor", "--session",
                       "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
                       "type='method_return',sender='org.freedesktop.Notifications'"], self.log)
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
            block = block.split("\nmethod return")[0]
            strings = dbus_strings(block)
            # No actions are sent: after the four texts come the hints' keys and values.
            hints = dict(zip(strings[4::2], strings[5::2]))
            replaces = int(re.search(r"uint32 (\d+)", block).group(1))
            timeout = int(re.findall(r"int32 (-?\d+)", block)[-1])
            calls.append((strings[0], replaces, strings[1], strings[2], strings[3], hints, timeout))
        return calls

    def ids(self):
        """The id the service gave each Notify call, in the order of calls(); None while unanswered."""
        blocks = self.text().split("\nmethod ")
        answers = {}
        for block in blocks:
            head = re.match(r"return .*? -> destination=(\S+) serial=\d+ reply_serial=(\d+)\n\s*uint32 (\d+)", block)
            if head:
                answers[(head.group(1), head.group(2))] = int(head.group(3))
        calls = re.findall(r"method call .*? sender=(\S+) -> \S+ serial=(\d+) .*?member=Notify", self.text())
        return [answers.get(key) for key in calls]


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

    def answer(self, path, interface, method, signature, args):
        """One call given a second to answer: ("reply", its values) or ("error", the error's name)."""
        from gi.repository import Gio
        try:
            return "reply", self.connection.call_sync(self.service, path, interface, method,
                                                      self.GLib.Variant(signature, args), None, 0, 1000, None).unpack()
        except self.GLib.Error as error:
            return "error", Gio.DBusError.get_remote_error(error) or error.message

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

    def click_many(self, label, count):
        """count clicks on one item in one EventGroup call, as a host hands over clicks it gathered."""
        item = self.menu_ids()[label]
        events = [(item, "clicked", self.GLib.Variant("i", 0), 0)] * count
        (errors,) = self.call(self.property("Menu"), "com.canonical.dbusmenu", "EventGroup", "(a(isvu))", (events,))
        check(not errors, f"the menu knew no item {errors}")

    def close(self):
        self.connection.close_sync(None)


def run_on_weston(command):
    """command on a headless Weston with a D-Bus session of its own, all in a folder that goes with them;
    gives its exit code."""
    import shutil
    import tempfile
    folder = tempfile.mkdtemp(prefix="tavik-weston-")
    desktop = None
    try:
        desktop = WaylandDesktop(folder, None)
        return subprocess.run(command, env=dict(os.environ, **desktop.env)).returncode
    finally:
        if desktop:
            desktop.close()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["--on-weston"] and len(sys.argv) > 2:
        sys.exit(run_on_weston(sys.argv[2:]))
    if sys.argv[1:] != ["--status-notifier-watcher"]:
        sys.exit("usage: tavik_desktop.py --status-notifier-watcher | --on-weston COMMAND...")
    sys.exit(run_status_notifier_watcher())
