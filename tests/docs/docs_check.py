#!/usr/bin/python3
"""The pages a user and a contributor read, checked against the tree and the programs.

links: every relative link and picture in README.md, CHANGELOG.md, CONTRIBUTING.md and docs/
names a file of the tree, and every #anchor a heading (or <a id>) of the page it points to.
readme: README.md stays a README: short, with the two set-up commands as written.
runnable: each ```sh runnable block runs with bash -e from the top of the tree, in a throw-away
home with settings that point the programs at a HTTPS server on 127.0.0.1 (the build's programs
first on PATH); each ```crontab block's command runs the same way and must print nothing.
units: systemd-analyze verify on the example units, silent and successful.
dispatcher: the NetworkManager dispatcher example parses, and against the loopback service sends
one update for an event that brings a connection up and none for the others.
--self-test breaks each of these once in a copy of the pages and wants each check to fail.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tavik_testkit import LoopbackHttpsServer, TestCa, tls_context  # noqa: E402

SETUP_COMMANDS = ("bash scripts/run", "bash scripts/test")
README_MAX_LINES = 130
BLOCK_TIMEOUT = 60
FENCE = re.compile(r"^(\s*)(```+|~~~+)\s*(.*)$")
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
HTML_ID = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"")
DISPATCHER = os.path.join("packaging", "examples", "90-tavik-dns-update")
UNITS = ("tavik-dns-update.service", "tavik-dns-update.timer")


def pages(root):
    found = [name for name in ("README.md", "CHANGELOG.md", "CONTRIBUTING.md") if os.path.exists(os.path.join(root, name))]
    for folder, _, files in os.walk(os.path.join(root, "docs")):
        found += [os.path.relpath(os.path.join(folder, f), root) for f in sorted(files) if f.endswith(".md")]
    return found


def split(text):
    """The page's prose lines (with their numbers) and its fenced blocks as (info, first line, body)."""
    prose, blocks = [], []
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if fence is None and match:
            fence = (match.group(2), match.group(3).strip(), number, [])
        elif fence is not None and match and match.group(2).startswith(fence[0]) and not match.group(3):
            blocks.append((fence[1], fence[2], "\n".join(fence[3]) + "\n"))
            fence = None
        elif fence is not None:
            fence[3].append(line)
        else:
            prose.append((number, line))
    if fence is not None:
        blocks.append(("unclosed", fence[2], ""))
    return prose, blocks


def slug(heading):
    text = re.sub(r"`|\*\*|__", "", heading.strip().lower())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    prose, _ = split(text)
    seen, result = {}, set()
    for _, line in prose:
        result.update(HTML_ID.findall(line))
        match = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not match:
            continue
        base = slug(match.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def strip_code_spans(line):
    return re.sub(r"(`+).*?\1", "", line)


def check_links(root, names):
    errors = []
    cache = {}
    for name in names:
        with open(os.path.join(root, name), encoding="utf-8") as f:
            text = f.read()
        if name.endswith(".md"):
            _, blocks = split(text)
            errors += [f"{name}:{line}: a code block is never closed" for info, line, _ in blocks if info == "unclosed"]
        for number, line in split(text)[0]:
            for target in LINK.findall(strip_code_spans(line)):
                if not target or re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue
                path, _, anchor = target.partition("#")
                where = f"{name}:{number}: {target}"
                resolved = os.path.normpath(os.path.join(os.path.dirname(name), path)) if path else name
                if resolved.startswith(".."):
                    errors.append(f"{where}: points outside the tree")
                    continue
                if not os.path.exists(os.path.join(root, resolved)):
                    errors.append(f"{where}: no file {resolved}")
                    continue
                if anchor:
                    if not resolved.endswith(".md"):
                        errors.append(f"{where}: an anchor into {resolved}, which has no headings")
                        continue
                    if resolved not in cache:
                        with open(os.path.join(root, resolved), encoding="utf-8") as f:
                            cache[resolved] = anchors(f.read())
                    if anchor not in cache[resolved]:
                        errors.append(f"{where}: no heading #{anchor} in {resolved}")
    return errors


def check_readme(root):
    path = os.path.join(root, "README.md")
    if not os.path.exists(path):
        return ["README.md is missing"]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    errors = []
    lines = text.splitlines()
    if len(lines) > README_MAX_LINES:
        errors.append(f"README.md: {len(lines)} lines; a README is at most {README_MAX_LINES}, details go to docs/")
    prose, blocks = split(text)
    # Fenced blocks and indented ones alike.
    commands = {line.strip() for _, _, body in blocks for line in body.splitlines()}
    commands |= {line.strip() for _, line in prose if line.startswith("    ")}
    for command in SETUP_COMMANDS:
        if command not in commands:
            errors.append(f"README.md: the set-up command '{command}' is not in a code block as written")
    return errors


class Service:
    """The loopback HTTPS service with its CA, and the environment a runnable block gets."""

    def __init__(self, folder, build):
        os.makedirs(os.path.join(folder, "ca"), mode=0o700)
        self.ca = TestCa(os.path.join(folder, "ca"))
        self.server = LoopbackHttpsServer(tls_context(self.ca.cert, self.ca.key))
        self.build = os.path.abspath(build)

    def environment(self, folder):
        env = {"PATH": self.build + ":/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
               "SSL_CERT_FILE": self.ca.ca_cert, "HOME": os.path.join(folder, "home")}
        for key, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                         ("XDG_STATE_HOME", ".local/state"), ("XDG_CACHE_HOME", ".cache"),
                         ("XDG_RUNTIME_DIR", "runtime")):
            env[key] = os.path.join(env["HOME"], sub)
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        settings = os.path.join(env["XDG_CONFIG_HOME"], "TavikDNSUpdater")
        os.makedirs(settings, mode=0o700, exist_ok=True)
        path = os.path.join(settings, "TavikDNSUpdater.ini")
        with open(path, "w") as f:
            f.write(f"[Service]\nHost=localhost:{self.server.port}\n[User]\nDomain=nochange\nToken=example-token\n"
                    "[Settings]\nUpdateInterval=15\n")
        os.chmod(path, 0o600)
        return env

    def close(self):
        self.server.close()


def run_block(root, service, script, where, silent=False):
    with tempfile.TemporaryDirectory(prefix="tavik-docs-") as folder:
        env = service.environment(folder)
        try:
            result = subprocess.run(["bash", "--noprofile", "--norc", "-e", "-o", "pipefail", "-c", script], cwd=root,
                                    env=env, capture_output=True, text=True, timeout=BLOCK_TIMEOUT,
                                    stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            return [f"{where}: still running after {BLOCK_TIMEOUT} s"]
        if result.returncode != 0:
            return [f"{where}: exit code {result.returncode}\n{result.stdout}{result.stderr}".rstrip()]
        # Cron mails whatever a line prints: against a working service it prints nothing.
        if silent and (result.stdout or result.stderr):
            return [f"{where}: printed something\n{result.stdout}{result.stderr}".rstrip()]
    return []


def check_runnable(root, names, service):
    errors, count = [], 0
    for name in names:
        with open(os.path.join(root, name), encoding="utf-8") as f:
            _, blocks = split(f.read())
        for info, line, body in blocks:
            words = info.split()
            if words[:2] == ["sh", "runnable"]:
                count += 1
                errors += run_block(root, service, body, f"{name}:{line}")
            elif words[:1] == ["crontab"]:
                for offset, entry in enumerate(body.splitlines(), 1):
                    if not entry.strip() or entry.lstrip().startswith("#"):
                        continue
                    fields = entry.split(None, 5)
                    if len(fields) < 6:
                        errors.append(f"{name}:{line + offset}: not a crontab line: {entry}")
                        continue
                    count += 1
                    errors += run_block(root, service, fields[5], f"{name}:{line + offset}", silent=True)
    return errors, count


def check_units(root, build):
    with tempfile.TemporaryDirectory(prefix="tavik-units-") as folder:
        for unit in UNITS:
            with open(os.path.join(root, "packaging", "examples", unit)) as f:
                text = f.read()
            # The build's program stands in for the installed one, which need not be there.
            text = text.replace("ExecStart=/usr/bin/tavik-dns-update",
                                "ExecStart=" + os.path.join(os.path.abspath(build), "tavik-dns-update"))
            with open(os.path.join(folder, unit), "w") as f:
                f.write(text)
        env = dict(os.environ, XDG_RUNTIME_DIR=folder, SYSTEMD_LOG_COLOR="0")
        result = subprocess.run(["systemd-analyze", "verify", "--man=no", *(os.path.join(folder, u) for u in UNITS)],
                                env=env, capture_output=True, text=True, timeout=60)
    said = (result.stdout + result.stderr).strip()
    if result.returncode != 0 or said:
        return [f"systemd-analyze verify on the example units: exit code {result.returncode}\n{said}".rstrip()]
    return []


def check_dispatcher(root, service):
    script = os.path.join(root, DISPATCHER)
    errors = []
    for shell in ("bash", "sh"):
        result = subprocess.run([shell, "-n", script], capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            errors.append(f"{DISPATCHER}: {shell} -n: {result.stderr.strip()}")
    if errors:
        return errors
    user = subprocess.run(["id", "-un"], capture_output=True, text=True, check=True).stdout.strip()
    before = len(service.server.targets)
    with tempfile.TemporaryDirectory(prefix="tavik-dispatcher-") as folder:
        env = service.environment(folder)
        env.update(TAVIK_DNS_UPDATE_USER=user, TAVIK_DNS_UPDATE_DELAY="0")
        events = [("eth0", "down", {}), ("eth0", "pre-up", {}), ("", "hostname", {}),
                  ("", "connectivity-change", {"CONNECTIVITY_STATE": "LIMITED"}), ("eth0", "up", {})]
        for interface, action, extra in events:
            result = subprocess.run([script, interface, action], env=dict(env, **extra), capture_output=True,
                                    text=True, timeout=30)
            if result.returncode != 0:
                errors.append(f"{DISPATCHER} {interface} {action}: exit code {result.returncode}: {result.stderr}")
            if action != "up":
                # Long enough for an update it should not have started to reach the service.
                time.sleep(0.5)
                if len(service.server.targets) != before:
                    errors.append(f"{DISPATCHER} {interface} {action}: sent an update")
                    before = len(service.server.targets)
        deadline = time.monotonic() + 20
        while len(service.server.targets) == before and time.monotonic() < deadline:
            time.sleep(0.1)
        if len(service.server.targets) != before + 1:
            errors.append(f"{DISPATCHER} eth0 up: {len(service.server.targets) - before} updates, not one")
        log = os.path.join(env["XDG_STATE_HOME"], "TavikDNSUpdater", "TavikDNSUpdater.log")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (os.path.exists(log) and "No update needed" in open(log).read()):
            time.sleep(0.1)
        if not os.path.exists(log) or "No update needed" not in open(log).read():
            errors.append(f"{DISPATCHER} eth0 up: the log tells of no update")
        result = subprocess.run([script, "eth0", "up"], env=dict(env, TAVIK_DNS_UPDATE_USER=""), capture_output=True,
                                text=True, timeout=30)
        if result.returncode == 0 or "no user set" not in result.stderr:
            errors.append(f"{DISPATCHER}: without a user it did not say so ({result.returncode}: {result.stderr})")
    return errors


def run_checks(root, build, service, only=None):
    names = pages(root)
    results = {}
    if only in (None, "links"):
        results["links"] = check_links(root, names)
    if only in (None, "readme"):
        results["readme"] = check_readme(root)
    if only in (None, "runnable"):
        results["runnable"], count = check_runnable(root, names, service)
        if only is None and count == 0:
            results["runnable"].append("no runnable block found")
    if only in (None, "units"):
        results["units"] = check_units(root, build)
    if only in (None, "dispatcher"):
        results["dispatcher"] = check_dispatcher(root, service)
    return results


def edit(root, name, old, new):
    path = os.path.join(root, name)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise SystemExit(f"self-test: '{old}' not in {name}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


def self_test(root, build, service):
    """Each fault alone in a copy of the tree's pages: the check it belongs to must fail."""
    faults = [
        ("links", "a link to a missing page", lambda t: edit(t, "README.md", "](docs/user-guide.md)",
                                                           "](docs/user-guide-gone.md)")),
        ("links", "a wrong anchor", lambda t: edit(t, "docs/troubleshooting.md", "](#connection-failed",
                                                   "](#connection-fails")),
        ("links", "a missing picture", lambda t: edit(t, "README.md", "](docs/tray.png)", "](docs/tray-gone.png)")),
        ("readme", "a set-up command missing", lambda t: edit(t, "README.md", "    bash scripts/test\n",
                                                             "    bash scripts/tests\n")),
        ("readme", "a long README", lambda t: edit(t, "README.md", "\n", "\n" + "\n" * README_MAX_LINES)),
        ("runnable", "a failing runnable block", lambda t: edit(t, "docs/console.md", "tavik-dns-update --quiet\n",
                                                                "tavik-dns-update --quite\n")),
        ("runnable", "a failing crontab line", lambda t: edit(t, "docs/console.md", "tavik-dns-update --quiet ||",
                                                              "tavik-dns-update --settings-file /nonexistent ||")),
        ("units", "a misspelt timer key", lambda t: edit(t, "packaging/examples/tavik-dns-update.timer",
                                                         "OnUnitActiveSec", "OnUnitActivSec")),
        ("dispatcher", "a dispatcher that does not parse", lambda t: edit(t, DISPATCHER, "esac\n", "")),
        ("dispatcher", "a dispatcher that updates on down", lambda t: edit(t, DISPATCHER, "  up |", "  up | down |")),
        ("dispatcher", "a dispatcher that never updates", lambda t: edit(t, DISPATCHER, "  up |", "  upp |")),
    ]
    failures = []
    for check, what, fault in faults:
        with tempfile.TemporaryDirectory(prefix="tavik-docs-self-") as copy:
            for name in pages(root) + [DISPATCHER] + [os.path.join("packaging", "examples", u) for u in UNITS]:
                os.makedirs(os.path.join(copy, os.path.dirname(name)), exist_ok=True)
                shutil.copy2(os.path.join(root, name), os.path.join(copy, name))
            # Everything else the pages name, as links to the tree.
            for entry in os.listdir(root):
                if not os.path.exists(os.path.join(copy, entry)):
                    os.symlink(os.path.join(root, entry), os.path.join(copy, entry))
            for entry in os.listdir(os.path.join(root, "docs")):
                if not os.path.exists(os.path.join(copy, "docs", entry)):
                    os.symlink(os.path.join(root, "docs", entry), os.path.join(copy, "docs", entry))
            clean = run_checks(copy, build, service, only=check)[check]
            if clean:
                failures.append(f"{what}: the {check} check fails on the unchanged copy: {clean[0]}")
                continue
            fault(copy)
            found = run_checks(copy, build, service, only=check)[check]
            print(f"-- {what}: {'caught' if found else 'NOT caught'}" + (f" ({found[0].splitlines()[0]})" if found else ""))
            if not found:
                failures.append(f"{what}: the {check} check did not fail")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the build folder with tavik-dns-update")
    parser.add_argument("--self-test", action="store_true", help="break each check once and want it to fail")
    args = parser.parse_args()
    root = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    build = os.path.join(root, args.build) if not os.path.isabs(args.build) else args.build
    if not os.access(os.path.join(build, "tavik-dns-update"), os.X_OK):
        sys.exit(f"no {build}/tavik-dns-update: build first")
    with tempfile.TemporaryDirectory(prefix="tavik-docs-service-") as folder:
        service = Service(folder, build)
        try:
            if args.self_test:
                failures = self_test(root, build, service)
            else:
                results = run_checks(root, build, service)
                failures = [e for check in results.values() for e in check]
                for check, found in results.items():
                    print(f"-- {check}: {'ok' if not found else f'{len(found)} problems'}", flush=True)
        finally:
            service.close()
    for failure in failures:
        print(failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
