#!/usr/bin/env python3
"""End-to-end checks of the real program on a private X display with a real tray.

Each scenario starts its own Xvfb, D-Bus session, notification daemon (dunst) and
tray host (trayer), and a HTTPS server on 127.0.0.1 with a throwaway CA; the
program trusts that CA through SSL_CERT_FILE and reaches the server through the
[Service] Host override of its settings file. Nothing leaves the loopback.
"""
import argparse
import configparser
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavik_desktop import (WINDOW_NAME, Desktop, Failure, NotificationWatch, StatusItem, SystemBus,  # noqa: E402
                           WaylandDesktop, check, closed_loopback_port, dbus_call, dbus_property, dbus_strings,
                           on_session_bus, run, start_program, wait_for)
from tavik_testkit import (LoopbackHttpsServer, TestCa, held_reply, print_logs,  # noqa: E402
                           scripted_reply, tls_context, unavailable_reply)

SERVER_ERROR = b"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"
# The tooltip's last line while no domain or token is set.
NOT_SET_UP = "Not set up: open Settings to enter your domain and token"
UNAUTHORIZED = b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"
# What Qt's XEmbed tray code prints where the platform has no tray signal.
TRAY_SIGNAL_WARNING = "systemTrayWindowChanged"


def update_server(ca, hang=False, failing=None, failure=SERVER_ERROR):
    """The update service's stand-in: records each request target, answers the verbose reply,
    or failure (500 unless given) while failing (a threading.Event) is set."""
    def reply(target):
        return failure if failing is not None and failing.is_set() else scripted_reply(target)
    return LoopbackHttpsServer(tls_context(ca.cert, ca.key), reply=reply, hang=hang)


def end_with_sigterm(program):
    """Ends the program as a logout or a service manager does; it must end cleanly."""
    program.process.send_signal(signal.SIGTERM)
    check(program.exit_code(10) == 0, "SIGTERM did not end the program with 0")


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
            # The second notice takes the first one's place: the desktop shows one, not a stack.
            first_id = wait_for("the service's id for the first notice", lambda: notifications.ids()[0])
            check(calls == [notice("New IPv4: 203.0.113.7", "dialog-information"),
                            notice("Failed to connect!\nResponse code: 500", "dialog-warning", replaces=first_id)],
                  f"notifications {calls}, the first one's id {first_id}")
            shown = run(["dunstctl", "count", "displayed"], desktop.env).stdout.strip()
            check(shown == "1", f"{shown} notices shown at once")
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

            # Brought back, the window is the program's status: the tooltip's lines below its controls.
            second = start_program(desktop, [binary], "second", env)
            check(second.exit_code(5) == 0, "a second start did not end at once with 0")
            wait_for("the window in front", lambda: desktop.visible_window(WINDOW_NAME))
            time.sleep(0.5)
            run(["import", "-window", window, os.path.join(artifacts, "no-tray-status.png")], desktop.env)
            desktop.wait_focused(window)
            desktop.xdotool("key", "Escape")
            wait_for("Cancel to minimise the window", lambda: desktop.minimized(window))

            tray = desktop.start_trayer()
            wait_for("the icon in the tray started later", desktop.tray_icon)
            wait_for("the minimised window to give way to the icon", lambda: not desktop.viewable(window)
                     and not desktop.minimized(window))
            tray.terminate()
            tray.wait(5)
            wait_for("the window back on the taskbar when the tray goes", lambda: desktop.minimized(window))
            end_with_sigterm(program)
            check(TRAY_SIGNAL_WARNING not in program.output(), f"a toolkit warning: {program.output()!r}")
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


def notice(body, kind_icon, replaces=0):
    """A Notify call as the program sends it for one outcome, in place of the notice with id replaces."""
    return (WINDOW_NAME, replaces, "org.tavikdns.TavikDNSUpdater", WINDOW_NAME, body,
            {"desktop-entry": "org.tavikdns.TavikDNSUpdater", "image-path": kind_icon}, 10000)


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
        check(tooltip[1:2] == [f"{WINDOW_NAME}\nLast update: Unknown\n{NOT_SET_UP}"], f"ToolTip {tooltip}")

        menu_path = re.search(r'object path "([^"]+)"', item_property("Menu") or "")
        check(menu_path, "the item exports no menu")
        layout = dbus_call(desktop.env, service, menu_path.group(1), "com.canonical.dbusmenu.GetLayout", "int32:0",
                           "int32:-1", "array:string:")
        check(layout, "GetLayout failed")
        labels = [label.replace("_", "&") for label in re.findall(r'string "label"\s*variant\s+string "([^"]*)"', layout)]
        check(labels == ["&Settings", "Start at &login", "&Enabled", "&Disabled", "Also update the IPv6 &address",
                         "&Update at start, after wake-up or reconnect", "&Retry failed updates sooner",
                         "&Force update", "&Open log", "&Quit"], f"menu labels {labels}")
        check(len(re.findall(r'string "toggle-type"\s*variant\s+string "radio"', layout)) == 2, "no radio pair")
        states = re.findall(r'string "toggle-state"\s*variant\s+int32 (\d)', layout)
        check(states == ["0", "1", "0", "0", "0"], f"check marks {states}: Disabled should be checked, the options not")
        check(len(re.findall(r'string "toggle-type"\s*variant\s+string "checkmark"', layout)) == 3,
              "the three options are no check items")
        # Each item's own properties run from its struct to the first of its children.
        autostart = next(block for block in re.split(r"variant\s+struct \{", layout) if '"Start at _login"' in block)
        check(re.search(r'string "children-display"\s*variant\s+string "submenu"', autostart),
              "the autostart item is no submenu")
        check(len(re.findall(r'string "type"\s*variant\s+string "separator"', layout)) == 1, "no separator")
        check(items == [own_item(program)], f"items {items}: not our own item")
        check_menu_answers(desktop, items[0])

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


def check_menu_answers(desktop, item):
    """Each method of the item's menu answers within a second, a value or the error for what the menu lacks;
    GetLayout gives only the properties asked for."""
    invalid = "org.freedesktop.DBus.Error.InvalidArgs"

    def names(node):
        _, props, children = node
        return set(props).union(*(names(child) for child in children))
    status = StatusItem(desktop, item)
    try:
        menu = status.property("Menu")
        zero = status.GLib.Variant("i", 0)
        quit_id = status.menu_ids()["&Quit"]
        cases = [
            ("GetLayout, labels only", "GetLayout", "(iias)", (0, -1, ["label"]), None),
            ("GetLayout of an unknown id", "GetLayout", "(iias)", (999, -1, []), invalid),
            ("GetGroupProperties", "GetGroupProperties", "(aias)", ([0, quit_id], ["label"]), None),
            ("GetProperty", "GetProperty", "(is)", (quit_id, "label"), None),
            ("GetProperty of an unknown id", "GetProperty", "(is)", (999, "label"), invalid),
            ("GetProperty of an unknown name", "GetProperty", "(is)", (quit_id, "colour"), invalid),
            ("Event hovered", "Event", "(isvu)", (quit_id, "hovered", zero, 0), None),
            ("Event on an unknown id", "Event", "(isvu)", (999, "clicked", zero, 0), invalid),
            ("EventGroup", "EventGroup", "(a(isvu))", ([(quit_id, "hovered", zero, 0)],), None),
            ("AboutToShow", "AboutToShow", "(i)", (0,), None),
            ("AboutToShow of an unknown id", "AboutToShow", "(i)", (999,), invalid),
            ("AboutToShowGroup", "AboutToShowGroup", "(ai)", ([0, 999],), None),
        ]
        for name, method, signature, args, error in cases:
            kind, value = status.answer(menu, "com.canonical.dbusmenu", method, signature, args)
            check((kind, value) == ("error", error) if error else kind == "reply", f"{name}: {kind} {value}")
            if method == "GetLayout" and not error:
                check(names(value[1]) == {"label"}, f"GetLayout asked for labels gave {names(value[1])}")
        for prop in ("Version", "Status", "TextDirection", "IconThemePath"):
            kind, value = status.answer(menu, "org.freedesktop.DBus.Properties", "Get", "(ss)",
                                        ("com.canonical.dbusmenu", prop))
            check(kind == "reply", f"{prop}: {kind} {value}")
    finally:
        status.close()


def check_item_reads_as_qts(desktop, item):
    """Title, Id, tooltip and menu labels as Qt's own item gave them."""
    service, path = item.split("/", 1)
    reply = lambda name: dbus_property(desktop.env, service, "/" + path, "org.kde.StatusNotifierItem", name)
    check(dbus_strings(reply("Title")) == [WINDOW_NAME], f"Title {reply('Title')}")
    check(dbus_strings(reply("Id")) == [WINDOW_NAME], f"Id {reply('Id')}")
    tooltip = dbus_strings(reply("ToolTip"))
    check(tooltip[1:2] in ([f"{WINDOW_NAME}\nLast update: Unknown"], [f"{WINDOW_NAME}\nLast update: Unknown\n{NOT_SET_UP}"]),
          f"ToolTip {tooltip}")
    status = StatusItem(desktop, item)
    try:
        labels = list(status.menu_ids())
    finally:
        status.close()
    check(labels == ["&Settings", "Start at &login", "&Enabled", "&Disabled", "Also update the IPv6 &address",
                         "&Update at start, after wake-up or reconnect", "&Retry failed updates sooner",
                     "&Force update", "&Open log", "&Quit"], f"menu labels {labels}")


def own_item(program):
    """Our own item as a watcher lists it; Qt's would be listed by its connection's unique name."""
    return f"org.kde.StatusNotifierItem-{program.process.pid}-1/StatusNotifierItem"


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


def log_lines(state, line):
    """How often the program's log (under XDG_STATE_HOME state) holds line."""
    path = os.path.join(state, "TavikDNSUpdater", "TavikDNSUpdater.log")
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return len(re.findall(rf"^\d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d {re.escape(line)}$", f.read(), re.M))


def scenario_update_requests(desktop, binary, artifacts, ca):
    """On xfce4-panel's Status Tray, against a service that holds its replies: a burst of 20 --force-update
    second starts, and apart from it 20 Force update clicks in one EventGroup call of the item's menu, each
    reach the service as two requests: the one running and one after it. With sooner retries on, a forced
    update that gets 503 is tried again once, about five seconds later, and the tooltip says when meanwhile."""
    release = os.path.join(desktop.folder, "release")
    held = held_reply(release, patience=30)
    unavailable = threading.Event()

    def reply(target):
        if unavailable.is_set():
            unavailable.clear()
            return unavailable_reply(target)
        return held(target)
    server = LoopbackHttpsServer(tls_context(ca.cert, ca.key), reply=reply)
    state = os.path.join(desktop.folder, "state")
    env = {"SSL_CERT_FILE": ca.ca_cert, "XDG_STATE_HOME": state}
    write_service_override(desktop, server.port)
    with open(settings_path(desktop), "a") as f:
        f.write("FirstRetrySeconds=5\n[User]\nDomain=burst.example.org\nToken=t\n"
                "[Settings]\nUpdateInterval=60\nRetryFailedUpdates=1\n")
    program = start_program(desktop, [binary], "program", env)
    item = None
    try:
        items = wait_for("the program's StatusNotifierItem", desktop.status_notifier_items, timeout=20)
        item = StatusItem(desktop, items[0])
        done = "- IP address updated!"

        def burst(what, send):
            """send() asks 20 times while the first request is held; gives the requests it brought."""
            before, outcomes = len(server.targets), log_lines(state, done)
            send()
            wait_for(f"the first request of the {what}", lambda: len(server.targets) > before)
            with open(release, "w"):
                pass
            wait_for(f"the outcomes of the {what}", lambda: log_lines(state, done) - outcomes >= 2, timeout=15)
            time.sleep(2)
            os.remove(release)
            return len(server.targets) - before

        def second_starts():
            # Each ends once the running copy has taken its request.
            for i in range(20):
                second = start_program(desktop, [binary, "--force-update"], f"second{i}", env)
                check(second.exit_code(5) == 0, "a second --force-update did not end at once with 0")
        count = burst("20 --force-update starts", second_starts)
        check(count == 2, f"{count} requests for 20 --force-update starts during one update")
        count = burst("20 clicks", lambda: item.click_many("&Force update", 20))
        check(count == 2, f"{count} requests for 20 Force update clicks during one update")

        # Sooner retries: a 503, then the retry's success ends the series.
        with open(release, "w"):
            pass
        before = len(server.targets)
        unavailable.set()
        item.click("&Force update")
        wait_for("the forced update", lambda: len(server.targets) == before + 1, timeout=15)
        failed = time.monotonic()
        # The line shows from the failure until the retry starts.
        line = wait_for("the failure and the next try on the tooltip",
                        lambda: (lambda t: t if "; next try" in t else None)(item.tooltip()))
        check(re.fullmatch(rf"{WINDOW_NAME}\nLast update: [^\n]+\n"
                           r"Last attempt \d\d:\d\d failed: the service has a problem \(HTTP 503\); next try \d\d:\d\d", line),
              f"tooltip {line!r}")
        wait_for("the retry", lambda: len(server.targets) == before + 2, timeout=20)
        waited = time.monotonic() - failed
        check(4.5 < waited < 15, f"the retry came {waited:.1f} s after the failure")
        time.sleep(4)
        count = len(server.targets) - before
        check(count == 2, f"{count} requests for one failure and its retry")
        check(log_lines(state, "Performing retry of the failed update.") == 1, "the log does not tell of one retry")
        end_with_sigterm(program)
    finally:
        if item:
            item.close()
        program.kill()
        server.close()


def scenario_wayland_no_tray(desktop, binary, artifacts, ca):
    """On Wayland (headless Weston, no X display) with no tray: a set-up start waits minimised, as Weston takes the
    request once the window has drawn its first frame; --settings brings it back; nothing on standard error."""
    protocol = desktop.watch_protocol()
    write_set_up_settings(desktop, closed_loopback_port())
    program = start_program(desktop, [binary], "program")
    try:
        wait_for("the window's first frame", lambda: protocol.drew_first_frame(WINDOW_NAME))
        wait_for("the window to wait minimised", lambda: desktop.shown_windows(WINDOW_NAME) == 0)
        time.sleep(1)
        check(desktop.shown_windows(WINDOW_NAME) == 0, "the minimised window came back by itself")
        second = start_program(desktop, [binary, "--settings"], "second")
        check(second.exit_code(5) == 0, "--settings beside a running copy did not end at once with 0")
        wait_for("--settings to bring the window back", lambda: desktop.shown_windows(WINDOW_NAME) == 1)
        end_with_sigterm(program)
        check(program.output() == "", f"the program wrote to its output: {program.output()!r}")
    finally:
        program.kill()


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
        check(TRAY_SIGNAL_WARNING not in program.output(), f"a toolkit warning: {program.output()!r}")
    finally:
        program.kill()
        server.close()
    _, text = read_settings(desktop)
    check(re.search(r"^\[Window\]\r?\nTop=0123\r?\nLeft=-45\r?$", text, re.M), f"the window place changed: {text}")


def scenario_outcome_on_icon(desktop, binary, artifacts, ca):
    """Notifications off, on xfce4-panel's Status Tray: without a token the item carries its set-up badge and
    asks to be set up; set up, a forced update the service refuses (401) badges the item and names the cause on
    the tooltip, with no notice; a success clears the badge, moves the stamp and tells of the check; the log
    holds both outcomes and opens through the desktop's URL handler."""
    failing = threading.Event()
    failing.set()
    server = update_server(ca, failing=failing, failure=UNAUTHORIZED)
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

    def start():
        """The program and its item with its icon, as the panel sees them."""
        started = start_program(desktop, [binary], "program", env)
        try:
            items = wait_for("the program's StatusNotifierItem", desktop.status_notifier_items, timeout=20)
            shown = StatusItem(desktop, items[0])
        except BaseException:
            started.kill()
            raise
        icon = shown.property("IconPixmap")
        check(icon, "the item shows no icon")
        return started, shown, icon

    # No token yet: the set-up badge and the line that says what to do.
    program, item, set_up = start()
    try:
        check(item.tooltip() == f"{WINDOW_NAME}\nLast update: Unknown\n{NOT_SET_UP}", f"tooltip {item.tooltip()!r}")
        panel = desktop.xfce_panel()
        if panel:
            run(["import", "-window", "root", "-crop", "{2}x{3}+{0}+{1}".format(*panel),
                 os.path.join(artifacts, "sni-panel-icon-set-up.png")], desktop.env)
        end_with_sigterm(program)
    finally:
        item.close()
        program.kill()
    # The token by hand, as a user's editor would put it (the program protects it at the next start).
    with open(settings_path(desktop)) as f:
        text = re.sub(r"^Token=.*\n", "", f.read(), flags=re.M)
    with open(settings_path(desktop), "w") as f:
        f.write(re.sub(r"^(Domain=home\.example\.org\r?\n)", r"\1Token=t0ken\n", text, flags=re.M))

    program, item, plain = start()
    try:
        check(plain != set_up, "set up, the item still carries its set-up badge")
        check(item.tooltip() == f"{WINDOW_NAME}\nLast update: Unknown", f"tooltip {item.tooltip()!r}")

        item.click("&Force update")
        line = wait_for("the failure on the tooltip", lambda: (lambda t: t if "failed" in t else None)(item.tooltip()))
        check(re.fullmatch(rf"{WINDOW_NAME}\nLast update: Unknown\nLast attempt \d\d:\d\d failed: "
                           r"the service refused the token \(HTTP 401\): check the token", line), f"tooltip {line!r}")
        badged = wait_for("the badge", lambda: (lambda p: p if p != plain else None)(item.property("IconPixmap")))
        check(badged != set_up, "the failure shows the set-up badge")
        check({size[:2] for size in badged} == {size[:2] for size in plain}, "the badge lacks a size the icon has")
        check(item.property("Status") == "Active", f"status {item.property('Status')}: no call for attention")
        time.sleep(1)
        panel = desktop.xfce_panel()
        if panel:
            run(["import", "-window", "root", "-crop", "{2}x{3}+{0}+{1}".format(*panel),
                 os.path.join(artifacts, "sni-panel-icon-warning.png")], desktop.env)

        failing.clear()
        item.click("&Force update")
        wait_for("the success in place of the failure", lambda: "Last check" in item.tooltip())
        check(re.fullmatch(rf"{WINDOW_NAME}\nLast update: \S+ \S+\nLast check \d\d:\d\d: updated to 203\.0\.113\.7",
                           item.tooltip()), f"tooltip {item.tooltip()!r}")
        wait_for("the badge to go", lambda: item.property("IconPixmap") == plain)
        check(len(server.targets) == 2, f"{len(server.targets)} requests for two forced updates")
        check(notifications.calls() == [], f"notices with notifications off: {notifications.calls()}")

        log = os.path.join(state, "TavikDNSUpdater", "TavikDNSUpdater.log")
        with open(log) as f:
            text = f.read()
        for line in ("Performing forced update.", "- Failed to connect, response code: 401", "- IP address updated!"):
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
                    # Without a tray the window offers the tray menu's commands, and its status line says
                    # what the tooltip would: here, that it wants to be set up.
                    [2, "push button", "Menu"], [2, "label", f"Last update: Unknown\n{NOT_SET_UP}"]]

        def tree():
            reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")
            result = run(["/usr/bin/python3", reader, WINDOW_NAME], desktop.env)
            return json.loads(result.stdout) if result.returncode == 0 and result.stdout.strip() else []
        read = wait_for("the window in the accessibility tree", lambda: (lambda t: t if len(t) >= 10 else None)(tree()))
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
    """Option on: the start counts as a reconnect, one update about ten seconds after it; then going to
    sleep or losing the network brings nothing; a resume alone brings one update, and so does a reconnect
    alone, ten seconds after its event and a minute after the one before. Option off: no update at start,
    the program never joins the system bus, and nothing comes."""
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
            started = time.monotonic()
            program = start_program(desktop, [binary], name, env)
            try:
                wait_for("the tray icon", desktop.tray_icon)
                pid = program.process.pid
                if on:
                    wait_for("the program's watch on the system bus", lambda: (bus.match_rules_of(pid) or 0) >= 2)
                    wait_for("the update at start", lambda: server.targets, timeout=30)
                    waited = time.monotonic() - started
                    check(waited > 9, f"the update at start came {waited:.1f} s after the start")
                    check(server.targets[0].startswith("/update?domains=wake.example.org&token=t&"),
                          f"request target {server.targets[0]!r}")
                if name == "resume":
                    bus.emit(SystemBus.LOGIN, "PrepareForSleep", "(b)", (True,))
                    bus.emit(SystemBus.NETWORK, "StateChanged", "(u)", (20,))
                    time.sleep(12)
                    check(len(server.targets) == 1, f"{len(server.targets)} requests: more than the start's after"
                          " going to sleep or losing the network")
                # Each kind of event alone: one that is not heard brings nothing.
                for signal_args in signals:
                    bus.emit(*signal_args)
                last_event = time.monotonic()
                if on:
                    # At most one update a minute: the one at start holds this one back.
                    wait_for(f"the update after the {name}", lambda: len(server.targets) == 2, timeout=75)
                    waited = time.monotonic() - last_event
                    check(waited > 9, f"the update came {waited:.1f} s after the {name}")
                    time.sleep(5)
                    check(len(server.targets) == 2, f"{len(server.targets)} requests for the start and one {name}")
                else:
                    # Twice the wait of an update at start.
                    time.sleep(max(12, 20 - (time.monotonic() - started)))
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
    """No display server anywhere: what is missing and the console program on stderr, exit 1, nothing written."""
    home = os.path.join(folder, "home")
    os.makedirs(home)
    cases = {"nothing set": {}, "a display nobody serves": {"DISPLAY": ":97"},
             "a Wayland socket that is not there": {"WAYLAND_DISPLAY": "wayland-97"}}
    for name, extra in cases.items():
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "XDG_RUNTIME_DIR": folder,
               "XDG_CONFIG_HOME": os.path.join(folder, "config"), **extra}
        result = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=30)
        check(result.returncode == 1, f"{name}: exit code {result.returncode}")
        check(result.stderr == "Tavik DNS Updater needs a graphical desktop session (no display found).\n"
                               "Without a desktop, tavik-dns-update makes an update with the same settings.\n",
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
    "update_requests": scenario_update_requests,
    "late_status_notifier": scenario_late_status_notifier,
    "wayland_late_status_notifier": scenario_wayland_late_status_notifier,
    "wayland_no_tray": scenario_wayland_no_tray,
    "no_display": None,
}
# Scenarios on a desktop that starts without a tray host.
WITHOUT_TRAY = {"no_tray", "late_status_notifier", "startup_id", "accessibility"}
# Scenarios on a Wayland compositor without X.
WAYLAND_SCENARIOS = {"wayland_late_status_notifier", "wayland_no_tray"}

# Scenarios on a StatusNotifierItem host; the rest run on an XEmbed tray.
XFCE_SCENARIOS = {"status_notifier", "outcome_on_icon", "update_requests"}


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
