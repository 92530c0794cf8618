#!/usr/bin/env python3
"""The Debian package as a user meets it: installed with dpkg -i, the console
program run as /usr/bin/tavik-dns-update without a desktop, the tray program
started as /usr/bin/TavikDNSUpdater on a private Xvfb display with a tray,
its login autostart entry written with the menu entry's icon and comment,
ended by SIGTERM, then the package removed with dpkg -r.

The user's side runs under a temporary HOME with the XDG folders at their
defaults, so ~/.config and ~/.local/share are the temporary ones.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavik_desktop import (WINDOW_NAME, Desktop, Failure, check, closed_loopback_port, run, start_program,  # noqa: E402
                           wait_for)
from tavik_testkit import print_logs  # noqa: E402

PROGRAM = "/usr/bin/TavikDNSUpdater"
CONSOLE_PROGRAM = "/usr/bin/tavik-dns-update"
PACKAGE = "tavik-dns-updater"
EXAMPLES = f"/usr/share/doc/{PACKAGE}/examples"
DESKTOP_ENTRY = "/usr/share/applications/org.tavikdns.TavikDNSUpdater.desktop"
INSTALLED = [
    PROGRAM,
    CONSOLE_PROGRAM,
    "/usr/share/man/man1/tavik-dns-update.1.gz",
    f"{EXAMPLES}/tavik-dns-update.service",
    f"{EXAMPLES}/tavik-dns-update.timer",
    f"{EXAMPLES}/90-tavik-dns-update",
    DESKTOP_ENTRY,
    "/usr/share/metainfo/org.tavikdns.TavikDNSUpdater.metainfo.xml",
    "/usr/share/icons/hicolor/scalable/apps/org.tavikdns.TavikDNSUpdater.svg",
    "/usr/share/man/man1/TavikDNSUpdater.1.gz",
    f"/usr/share/doc/{PACKAGE}/copyright",
    f"/usr/share/doc/{PACKAGE}/changelog.gz",
] + [f"/usr/share/icons/hicolor/{s}x{s}/apps/org.tavikdns.TavikDNSUpdater.png" for s in (16, 32, 48, 64, 128, 256)]


def desktop_entry_keys(path):
    """The keys of a desktop entry's [Desktop Entry] group."""
    keys, group = {}, None
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line:
                key, value = line.split("=", 1)
                keys[key] = value
    return keys


def as_root(args):
    return args if os.geteuid() == 0 else ["sudo", *args]


def installed():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True, text=True)
    return "install ok installed" in result.stdout


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, names in os.walk(folder) for f in names)


def choose_start_at_login(desktop, autostart_entry):
    """Start at login > Enabled from the tray menu, tried twice."""
    for key in ("l", "l"):
        desktop.choose_from_tray_menu(key)
        time.sleep(0.3)
        desktop.xdotool("key", "e")
        try:
            return wait_for("the autostart entry", lambda: os.path.exists(autostart_entry), timeout=3)
        except Failure:
            desktop.xdotool("key", "Escape", "Escape")
            time.sleep(0.3)
    raise Failure("no autostart entry after choosing Start at login > Enabled")


def check_installed_program(folder, version):
    desktop = Desktop(folder)
    try:
        home = desktop.env["HOME"]
        # The XDG defaults, so the folders are ~/.config and ~/.local/share.
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            shutil.rmtree(desktop.env.pop(key), ignore_errors=True)
        config = os.path.join(home, ".config", "TavikDNSUpdater")
        ini = os.path.join(config, "TavikDNSUpdater.ini")
        key_file = os.path.join(home, ".local", "share", "TavikDNSUpdater", "token.key")
        autostart = os.path.join(home, ".config", "autostart", "Tavik DNS Updater.desktop")

        answer = run([PROGRAM, "--version"], desktop.env)
        check(answer.returncode == 0 and answer.stdout == f"Tavik DNS Updater {version}\n",
              f"--version gave {answer.returncode} {answer.stdout!r}")
        answer = run([PROGRAM, "--help"], desktop.env)
        check(answer.returncode == 0 and ini in answer.stdout and key_file in answer.stdout,
              f"--help gave {answer.returncode} {answer.stdout!r}")
        check(files_under(home) == [], f"--version and --help wrote {files_under(home)}")
        # Qt's environment variables still reach Qt: an unknown platform plugin ends the start.
        answer = run([PROGRAM], dict(desktop.env, QT_QPA_PLATFORM="no-such-platform"))
        check(answer.returncode != 0 and "no-such-platform" in answer.stderr,
              f"QT_QPA_PLATFORM was not read: {answer.returncode} {answer.stderr!r}")
        # Qt's own options are not the program's: refused before anything starts.
        answer = run([PROGRAM, "-platform", "no-such-platform"], desktop.env)
        check((answer.returncode, answer.stderr) == (2, "Unknown option: -platform (see --help)\n"),
              f"-platform gave {answer.returncode} {answer.stderr!r}")
        answer = run([CONSOLE_PROGRAM, "--version"], desktop.env)
        check(answer.returncode == 0 and answer.stdout == f"tavik-dns-update (Tavik DNS Updater) {version}\n",
              f"tavik-dns-update --version gave {answer.returncode} {answer.stdout!r}")
        check(files_under(home) == [], f"the answers wrote {files_under(home)}")

        # A plain token in the file, as typed by hand on a server.
        os.makedirs(config, mode=0o700)
        with open(ini, "w") as f:
            # Any update goes to a closed loopback port, never to the real service.
            f.write("[User]\nDomain=home.example.org\nToken=plain-token\n"
                    f"[Service]\nHost=localhost:{closed_loopback_port()}\n")
        os.chmod(ini, 0o600)
        # The console program without a desktop: the tray program's file, its token protected in place, no reply.
        bare = {k: v for k, v in desktop.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        answer = run([CONSOLE_PROGRAM], bare)
        check((answer.returncode, answer.stdout, answer.stderr) ==
              (1, "", "Connection failed: the service could not be reached (connection refused)\n"),
              f"tavik-dns-update gave {answer.returncode} {answer.stdout!r} {answer.stderr!r}")
        with open(ini) as f:
            text = f.read()
        check("plain-token" not in text and "Domain=home.example.org" in text,
              f"tavik-dns-update did not protect the token in place:\n{text}")
        check(os.path.exists(key_file), "no token key after the token was protected")
        first = start_program(desktop, [PROGRAM], "first")
        try:
            wait_for("the installed program's tray icon", desktop.tray_icon, timeout=20)
            second = start_program(desktop, [PROGRAM], "second")
            check(second.exit_code(10) == 0, "a second start did not end with 0")
            for option in ("--version", "--help"):
                check(run([PROGRAM, option], desktop.env).returncode == 0, f"{option} beside a running copy")
            check(first.process.poll() is None, "the running copy ended after the second start")
            # The second start asks the running copy to open its settings; Cancel puts it back in the tray.
            window = wait_for("the settings after the second start", lambda: desktop.visible_window(WINDOW_NAME))
            desktop.wait_focused(window)
            desktop.xdotool("key", "Escape")
            wait_for("the window to hide", lambda: desktop.visible_window(WINDOW_NAME) is None)

            choose_start_at_login(desktop, autostart)
            with open(autostart) as f:
                entry = f.read()
            check(f'Exec="{PROGRAM}"' in entry.splitlines(), f"the autostart entry does not start {PROGRAM}:\n{entry}")
            # After the package is removed a desktop skips the entry instead of starting a program that is gone.
            check(f"TryExec={PROGRAM}" in entry.splitlines(), f"the autostart entry does not try {PROGRAM}:\n{entry}")
            # Shown in the desktop's list of startup programs as the menu shows the program.
            autostart_keys, desktop_keys = desktop_entry_keys(autostart), desktop_entry_keys(DESKTOP_ENTRY)
            for key in ("Icon", "Comment"):
                check(autostart_keys.get(key) == desktop_keys[key],
                      f"the autostart entry's {key} is {autostart_keys.get(key)!r}, not {desktop_keys[key]!r}")
            check(subprocess.run(["desktop-file-validate", autostart], capture_output=True).returncode == 0,
                  "the autostart entry is not a valid desktop entry")

            first.process.send_signal(signal.SIGTERM)
            code = first.exit_code(10)
            check(code == 0, f"SIGTERM ended the installed program with {code}")
        finally:
            first.kill()
        with open(ini) as f:
            text = f.read()
        check("Domain=home.example.org" in text and "plain-token" not in text and "[LastUpdate]" in text,
              f"the end did not write the settings as expected:\n{text}")
        check(not os.path.exists("/usr/bin/TavikDNSUpdater.ini"), "a settings file beside /usr/bin/TavikDNSUpdater")
        return files_under(home)
    finally:
        desktop.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--version", required=True)
    parser.add_argument("deb")
    args = parser.parse_args()
    if installed():
        print(f"SKIPPED: {PACKAGE} is installed already; this test installs and removes it", file=sys.stderr)
        return 0
    folder = tempfile.mkdtemp(prefix="tavik-package-")
    ours = False
    try:
        result = subprocess.run(as_root(["dpkg", "-i", args.deb]), capture_output=True, text=True)
        check(result.returncode == 0, f"dpkg -i failed:\n{result.stdout}{result.stderr}")
        ours = True
        missing = [path for path in INSTALLED if not os.path.isfile(path)]
        check(not missing, f"not installed: {missing}")
        if shutil.which("systemd-analyze"):
            units = [f"{EXAMPLES}/tavik-dns-update.service", f"{EXAMPLES}/tavik-dns-update.timer"]
            result = subprocess.run(["systemd-analyze", "verify", *units], capture_output=True, text=True)
            check(result.returncode == 0, f"the example units do not verify:\n{result.stdout}{result.stderr}")
        user_files = check_installed_program(folder, args.version)

        result = subprocess.run(as_root(["dpkg", "-r", PACKAGE]), capture_output=True, text=True)
        check(result.returncode == 0, f"dpkg -r failed:\n{result.stdout}{result.stderr}")
        ours = False
        left = [path for path in INSTALLED if os.path.exists(path)]
        check(not left, f"dpkg -r left {left}")
        home = os.path.join(folder, "home")
        check(files_under(home) == user_files, f"dpkg -r changed the user's files: {files_under(home)}")
    except Failure as failure:
        print(f"FAILED installed package: {failure}", file=sys.stderr)
        print_logs(folder)
        return 1
    finally:
        if ours:
            subprocess.run(as_root(["dpkg", "-r", PACKAGE]), capture_output=True)
        shutil.rmtree(folder, ignore_errors=True)
    print("passed installed package: dpkg -i, console update, start, second start, start at login, SIGTERM, dpkg -r")
    return 0


if __name__ == "__main__":
    sys.exit(main())
