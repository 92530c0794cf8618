#!/usr/bin/env python3
"""The user guide's pictures of the Linux program, taken from the real program on private desktops:
xfce4-panel's Status Tray for the tray icon, its tooltip and its menu, and a desktop without a tray
for the settings window with its status line. Each picture's texts are checked against what the
program hands the desktop (the item's ToolTip, its exported menu, the status line over AT-SPI)
before the picture is kept; any picture that cannot be made fails the run with its cause.

    docs_pictures.py --program BINARY --out DIR
"""
import argparse
import ctypes
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavik_desktop import (WINDOW_NAME, Desktop, Failure, StatusItem, check, dbus_call, run,  # noqa: E402
                           start_program, wait_for)
from tavik_testkit import (LoopbackHttpsServer, TestCa, print_logs, scripted_reply, tls_context,  # noqa: E402
                           unavailable_reply)

HERE = os.path.dirname(os.path.abspath(__file__))
MENU_LABELS = ["&Settings", "Start at &login", "&Enabled", "&Disabled", "Also update the IPv6 &address",
               "&Update at start, after wake-up or reconnect", "&Retry failed updates sooner",
               "&Force update", "&Open log", "&Quit"]
# The status line is the tooltip without its title.
UPDATED_STATUS = r"Last update: \S+ \S+\nLast check \d\d:\d\d: updated to 203\.0\.113\.7"
UPDATED = rf"{WINDOW_NAME}\n{UPDATED_STATUS}"
RETRY = (rf"{WINDOW_NAME}\nLast update: \S+ \S+\n"
         r"Last attempt \d\d:\d\d failed: the service has a problem \(HTTP 503\); next try \d\d:\d\d")
# Room around the icon, its menu and its tooltip in the tray picture.
MARGIN = 12
# The desktop behind the panel: Xvfb's black would swallow the tooltip's edge.
BACKGROUND = 0x5A7A96


class Service:
    """The update service's stand-in on loopback: the address changed, or 503 while failing is set."""

    def __init__(self, ca):
        self.failing = threading.Event()
        self.server = LoopbackHttpsServer(tls_context(ca.cert, ca.key), reply=self.reply)

    def reply(self, target):
        return unavailable_reply(target) if self.failing.is_set() else scripted_reply(target)

    def close(self):
        self.server.close()


def write_settings(desktop, port, extra=""):
    path = os.path.join(desktop.env["XDG_CONFIG_HOME"], "TavikDNSUpdater", "TavikDNSUpdater.ini")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    # Notices off: a notice on screen would stand in the pictures.
    with open(path, "w") as f:
        f.write(f"[Service]\nHost=localhost:{port}\n{extra}[User]\nDomain=home.example.org\nToken=q7Rm2xKd9Lp4Vw8s\n"
                "[Settings]\nUpdateInterval=60\nUpdateNotificationsEnabled=0\n")


def shoot(desktop, args, path):
    result = run(["import", *args, path], desktop.env)
    check(result.returncode == 0 and os.path.exists(path), f"the screenshot {os.path.basename(path)} failed: "
          f"{result.stderr.strip()}")


def geometry(desktop, window):
    out = run(["xwininfo", "-id", window], desktop.env).stdout
    values = {key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))
              for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"], values["Width"], values["Height"])


def new_popup(desktop, before, what, smallest=30):
    """A top-level window shown since before (a set of ids): the panel's tooltip or menu."""
    def shown():
        for indent, wid, name, klass, w, h, x, y in desktop.tree():
            if len(indent) == 5 and wid not in before and int(w) > smallest and desktop.viewable(wid):
                return wid
        return None
    return wait_for(what, shown, timeout=10)


def shown_ids(desktop):
    return {w[1] for w in desktop.tree() if desktop.viewable(w[1])}


def icon_centre(desktop):
    x, y, w, h = wait_for("the panel", desktop.xfce_panel)
    return x + w // 2, y + h // 2


def hover_tooltip(desktop, item, pattern, path):
    """The panel's tooltip over the icon once the item's ToolTip reads pattern; gives the tooltip's window."""
    text = wait_for(f"the tooltip {pattern!r}", lambda: (lambda t: t if re.fullmatch(pattern, t) else None)(
        item.tooltip()), timeout=20)
    # Away first: a tooltip shown before the change may keep its old text.
    desktop.xdotool("mousemove", "0", "0")
    time.sleep(0.6)
    before = shown_ids(desktop)
    x, y = icon_centre(desktop)
    desktop.xdotool("mousemove", str(x), str(y))
    tip = new_popup(desktop, before, "the panel's tooltip over the icon", smallest=20)
    # Until it has drawn itself, and the text read once more: the picture must show what the item says now.
    time.sleep(0.8)
    check(item.tooltip() == text, f"the tooltip changed while it was taken: {item.tooltip()!r}")
    shoot(desktop, ["-window", tip], path)
    return tip, text


def tray_pictures(folder, binary, out, ca):
    """tray.png, tooltip-updated.png, menu.png and tooltip-retry.png on xfce4-panel's Status Tray."""
    desktop = Desktop(os.path.join(folder, "tray"), "xfce")
    paint_background(desktop)
    service = Service(ca)
    program = item = None
    try:
        # The retry waits its longest, so that its line stays while it is taken.
        write_settings(desktop, service.server.port, "FirstRetrySeconds=60\n")
        with open(os.path.join(desktop.env["XDG_CONFIG_HOME"], "TavikDNSUpdater", "TavikDNSUpdater.ini"), "a") as f:
            f.write("RetryFailedUpdates=1\n")
        program = start_program(desktop, [binary], "program", {"SSL_CERT_FILE": ca.ca_cert})
        items = wait_for("the program's StatusNotifierItem", desktop.status_notifier_items, timeout=20)
        item = StatusItem(desktop, items[0])
        labels = list(item.menu_ids())
        check(labels == MENU_LABELS, f"the menu's labels are {labels}, the pictures' are {MENU_LABELS}")

        item.click("&Force update")
        wait_for("the update request", lambda: service.server.targets, timeout=15)
        tip, text = hover_tooltip(desktop, item, UPDATED, os.path.join(out, "tooltip-updated.png"))
        tip_box = geometry(desktop, tip)

        # A click closes the tooltip before the menu opens: the tray picture puts the two side by side.
        before = shown_ids(desktop)
        x, y = icon_centre(desktop)
        desktop.xdotool("click", "3")
        menu = new_popup(desktop, before - {tip}, "the panel's menu")
        time.sleep(0.5)
        check(list(item.menu_ids()) == MENU_LABELS, "the menu changed while it was open")
        shoot(desktop, ["-window", menu], os.path.join(out, "menu.png"))
        mx, my, mw, mh = geometry(desktop, menu)
        px, py, pw, ph = desktop.xfce_panel()
        left, top = min(mx, px) - MARGIN, min(my, py, tip_box[1]) - MARGIN
        right, bottom = max(mx + mw, px + pw) + MARGIN, max(my + mh, py + ph)
        screen = os.path.join(desktop.folder, "menu-on-panel.png")
        shoot(desktop, ["-window", "root", "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage"], screen)
        desktop.xdotool("key", "Escape")
        wait_for("the menu to close", lambda: not desktop.viewable(menu))
        # The tooltip at the height it showed at, to the right of the menu.
        compose(desktop, screen, (right - left, bottom - top), os.path.join(out, "tooltip-updated.png"),
                (right - left, tip_box[1] - top), tip_box[2], os.path.join(out, "tray.png"))
        check(item.tooltip() == text, f"the tooltip changed while the menu was taken: {item.tooltip()!r}")

        service.failing.set()
        item.click("&Force update")
        wait_for("the failing request", lambda: len(service.server.targets) == 2, timeout=15)
        hover_tooltip(desktop, item, RETRY, os.path.join(out, "tooltip-retry.png"))
        desktop.xdotool("mousemove", "0", "0")
        return tip_box
    finally:
        if item:
            item.close()
        if program:
            program.kill()
        service.close()
        desktop.close()


def compose(desktop, screen, size, tooltip, at, tip_width, path):
    """The menu open on the panel (screen, of size), and the tooltip put at at to its right, on the desktop's colour."""
    width, height = size[0] + tip_width + MARGIN, size[1]
    result = run(["convert", "-size", f"{width}x{height}", f"xc:#{BACKGROUND:06x}", screen, "-geometry", "+0+0",
                  "-composite", tooltip, "-geometry", f"+{at[0]}+{at[1]}", "-composite", "+repage", path], desktop.env)
    check(result.returncode == 0, f"the tray picture could not be put together: {result.stderr.strip()}")


def paint_background(desktop):
    """The root window in BACKGROUND, as a desktop's wallpaper stands behind the panel."""
    xlib, display = desktop.x.xlib, desktop.x.display
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    xlib.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    root = xlib.XDefaultRootWindow(display)
    xlib.XSetWindowBackground(display, root, BACKGROUND)
    xlib.XClearWindow(display, root)
    xlib.XFlush(display)


def status_line_over_atspi(desktop):
    """The settings window's labels as a screen reader reads them."""
    result = run(["/usr/bin/python3", os.path.join(HERE, "atspi_tree.py"), WINDOW_NAME], desktop.env)
    tree = json.loads(result.stdout) if result.returncode == 0 and result.stdout.strip() else []
    return [name for depth, role, name in tree if role == "label"]


def no_tray_picture(folder, binary, out, ca):
    """no-tray-window.png: without a tray, the settings window brought back after an update, its status line below."""
    desktop = Desktop(os.path.join(folder, "no-tray"), None)
    paint_background(desktop)
    service = Service(ca)
    program = None
    try:
        desktop.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        wait_for("the accessibility bus", lambda: dbus_call(desktop.env, "org.a11y.Bus", "/org/a11y/bus",
                                                            "org.a11y.Bus.GetAddress"))
        write_settings(desktop, service.server.port)
        env = {"SSL_CERT_FILE": ca.ca_cert, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
        program = start_program(desktop, [binary], "program", env)
        window = wait_for("the window on the taskbar", lambda: desktop.window_by_name(WINDOW_NAME))
        wait_for("the window to wait minimised", lambda: desktop.minimized(window))
        forced = start_program(desktop, [binary, "--force-update"], "forced", env)
        check(forced.exit_code(5) == 0, "a second start with --force-update did not end at once with 0")
        wait_for("the update request", lambda: service.server.targets, timeout=15)
        time.sleep(1)
        shown = start_program(desktop, [binary], "second", env)
        check(shown.exit_code(5) == 0, "a second start did not end at once with 0")
        wait_for("the window in front", lambda: desktop.visible_window(WINDOW_NAME))
        line = wait_for("the status line over AT-SPI", lambda: next(
            (name for name in status_line_over_atspi(desktop) if re.fullmatch(UPDATED_STATUS, name)), None), timeout=15)
        desktop.xdotool("mousemove", "0", "0")
        time.sleep(0.5)
        shoot(desktop, ["-frame", "-window", window], os.path.join(out, "no-tray-window.png"))
        check(line in status_line_over_atspi(desktop), "the status line changed while it was taken")
    finally:
        if program:
            program.kill()
        service.close()
        desktop.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    folder = tempfile.mkdtemp(prefix="tavik-pictures-")
    try:
        ca = TestCa(folder)
        tray_pictures(folder, os.path.abspath(args.program), args.out, ca)
        no_tray_picture(folder, os.path.abspath(args.program), args.out, ca)
    except Failure as failure:
        print(f"a picture could not be made: {failure}", file=sys.stderr)
        for sub in ("tray", "no-tray"):
            if os.path.isdir(os.path.join(folder, sub)):
                print_logs(os.path.join(folder, sub))
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
