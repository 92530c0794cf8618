#!/usr/bin/env python3
"""scripts/source-date on small trees of its own: a throw-away git repository and a tree outside git
(a source tarball), each changed in one way per case. The date it prints, or why it refuses, and what
it says about where the date came from."""
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
COMMIT = 1700000000  # the commit's time in the git tree
NEWEST = 1650000000  # the newest file's time in the tree outside git
# A hang through a link must fail the case, not stop the test run.
TIMEOUT = 60

GIT_ENV = {"GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull, "GIT_AUTHOR_NAME": "Tester",
           "GIT_AUTHOR_EMAIL": "tester@example.org", "GIT_COMMITTER_NAME": "Tester",
           "GIT_COMMITTER_EMAIL": "tester@example.org"}


def write(path, text, when=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    if when is not None:
        os.utime(path, (when, when))


def link(tree, name, target, when):
    """A link dated by its own time, whatever its target's is."""
    path = os.path.join(tree, name)
    os.symlink(target, path)
    os.utime(path, (when, when), follow_symlinks=False)


def make_tree(folder, in_git, commit_time=COMMIT, committed=lambda tree: None):
    tree = os.path.join(folder, "tree")
    os.makedirs(os.path.join(tree, "scripts"))
    shutil.copy(os.path.join(SCRIPTS, "source-date"), os.path.join(tree, "scripts"))
    shutil.copy(os.path.join(SCRIPTS, "make-windows-packages"), os.path.join(tree, "scripts"))
    write(os.path.join(tree, "main.cpp"), "int main() {}\n", 1600000000)
    write(os.path.join(tree, "README.md"), "words\n", NEWEST)
    write(os.path.join(tree, ".gitignore"), "/build*/\n", 1500000000)
    for path in ("scripts/source-date", "scripts/make-windows-packages"):
        os.utime(os.path.join(tree, path), (1500000000, 1500000000))
    committed(tree)
    if in_git:
        env = dict(os.environ, **GIT_ENV, GIT_AUTHOR_DATE=f"@{commit_time} +0000",
                   GIT_COMMITTER_DATE=f"@{commit_time} +0000")
        for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "sources"]):
            subprocess.run(["git", *command], cwd=tree, env=env, check=True)
    return tree


def source_date(tree, *args, epoch=None):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env.update(GIT_ENV)
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    return subprocess.run(["bash", os.path.join(tree, "scripts", "source-date"), *args], env=env,
                          capture_output=True, text=True, timeout=TIMEOUT)


def untracked_link_to_dev_zero(tree):
    link(tree, "zero", "/dev/zero", 1800000000)


def log_written_into_the_tree(tree):
    # As `bash scripts/package > build.log` leaves it: newer than every source.
    write(os.path.join(tree, "build.log"), "== Debian package\n")


def changed_tracked_file(tree):
    write(os.path.join(tree, "main.cpp"), "int main() { return 1; }\n", 1800000000)


def deleted_tracked_file(tree):
    os.remove(os.path.join(tree, "main.cpp"))


def link_to_dev_zero_newest(tree):
    link(tree, "zero", "/dev/zero", 1660000000)


def link_to_a_newer_file_elsewhere(tree):
    outside = os.path.join(os.path.dirname(tree), "elsewhere.txt")
    write(outside, "not a source\n", 1800000000)
    link(tree, "elsewhere", outside, 1500000000)


def dangling_link(tree):
    link(tree, "gone", "/nonexistent/file", 1500000000)


def nothing(tree):
    pass


SAID_COMMIT = r"^source date: 1700000000 \(2023-11-14 22:13:20 UTC\) from commit [0-9a-f]+$"
SAID_DIFFERS = (r"^source date: 1700000000 \(2023-11-14 22:13:20 UTC\) from commit [0-9a-f]+, whose time is used "
                r"although the work tree differs from it \(1 changed or new file\)$")
SAID_GIVEN = r"^source date: {} \({}\) as the caller's SOURCE_DATE_EPOCH gives it$"
NOT_A_NUMBER = r"^SOURCE_DATE_EPOCH is not a whole number of seconds: '{}'$"
BEFORE_1980 = r"^SOURCE_DATE_EPOCH is before 1980 \(a zip holds no earlier time\): {}$"
AFTER_2107 = r"^SOURCE_DATE_EPOCH is after 2107 \(a zip holds times up to 2107-12-31 23:59:58 UTC\): {}$"

CASES = [
    # name, in git, change to the tree, SOURCE_DATE_EPOCH, date printed (None: refused), first line said
    ("a clean work tree", True, nothing, None, COMMIT, SAID_COMMIT),
    ("an untracked link to /dev/zero", True, untracked_link_to_dev_zero, None, COMMIT, SAID_DIFFERS),
    ("a log written into the tree", True, log_written_into_the_tree, None, COMMIT, SAID_DIFFERS),
    ("a tracked file changed", True, changed_tracked_file, None, COMMIT, SAID_DIFFERS),
    ("a tracked file deleted", True, deleted_tracked_file, None, COMMIT, SAID_DIFFERS),
    ("outside git", False, nothing, None, NEWEST,
     r"^source date: 1650000000 \(2022-04-15 05:20:00 UTC\) from the newest file: .* is not a git work tree$"),
    ("outside git, a link to /dev/zero newer than every file", False, link_to_dev_zero_newest, None, 1660000000,
     r"^source date: 1660000000 .* from the newest file"),
    ("outside git, a link to a newer file elsewhere", False, link_to_a_newer_file_elsewhere, None, NEWEST,
     r"^source date: 1650000000 .* from the newest file"),
    ("outside git, a dangling link", False, dangling_link, None, NEWEST, r"^source date: 1650000000 .* from the newest file"),
    ("the first second of 1980", True, nothing, "315532800", 315532800,
     SAID_GIVEN.format(315532800, "1980-01-01 00:00:00 UTC")),
    ("the last second a zip holds, at the end of 2107", True, nothing, "4354819198", 4354819198,
     SAID_GIVEN.format(4354819198, "2107-12-31 23:59:58 UTC")),
    ("leading zeros", True, nothing, "0001700000001", 1700000001, SAID_GIVEN.format(1700000001, ".*")),
    ("the last second before 1980", True, nothing, "315532799", None, BEFORE_1980.format(315532799)),
    ("nought", True, nothing, "0", None, BEFORE_1980.format(0)),
    ("a negative number", True, nothing, "-1", None, BEFORE_1980.format(-1)),
    ("2107's last odd second, which zip rounds up into 2108", True, nothing, "4354819199", None,
     AFTER_2107.format(4354819199)),
    ("the first second of 2108", True, nothing, "4354819200", None, AFTER_2107.format(4354819200)),
    ("the largest 64-bit number", True, nothing, "9223372036854775807", None, AFTER_2107.format(9223372036854775807)),
    ("twenty-one digits", True, nothing, "100000000000000000000", None, AFTER_2107.format(100000000000000000000)),
    ("2**64 and a 2023 date, which 64-bit arithmetic wraps into range", True, nothing, str(2**64 + COMMIT), None,
     AFTER_2107.format(2**64 + COMMIT)),
    ("1e20", True, nothing, "1e20", None, NOT_A_NUMBER.format("1e20")),
    ("a fraction", True, nothing, "1700000000.5", None, NOT_A_NUMBER.format(r"1700000000\.5")),
    ("a space before the number", True, nothing, " 1700000000", None, NOT_A_NUMBER.format(" 1700000000")),
]


class SourceDate(unittest.TestCase):
    def test_cases(self):
        for name, in_git, change, epoch, expected, said in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                tree = make_tree(folder, in_git)
                change(tree)
                out = source_date(tree, epoch=epoch)
                first_line = out.stderr.splitlines()[0] if out.stderr else ""
                self.assertRegex(first_line, said, out.stderr)
                if expected is None:
                    self.assertEqual((out.returncode, out.stdout), (1, ""), out.stderr)
                    self.assertIn("Set SOURCE_DATE_EPOCH to whole seconds from 315532800", out.stderr)
                else:
                    self.assertEqual((out.returncode, out.stdout), (0, f"{expected}\n"), out.stderr)

    def test_a_commit_dated_before_1980_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            tree = make_tree(folder, True, commit_time=315532799)
            out = source_date(tree)
        self.assertEqual((out.returncode, out.stdout), (1, ""), out.stderr)
        self.assertRegex(out.stderr, r"^the time of commit [0-9a-f]+ is before 1980 \(a zip holds no earlier time\): "
                                     r"315532799\nSet SOURCE_DATE_EPOCH to .* instead\.\n$")

    def test_sums_take_a_link_by_the_name_it_holds(self):
        # What scripts/package records of the sources: reading through the link would never end. In git
        # only what it tracks: a log written into the tree grows while the build runs.
        def links(tree):
            untracked_link_to_dev_zero(tree)
            dangling_link(tree)
        for in_git, recorded in ((True, [".gitignore", "README.md", "gone", "main.cpp", "scripts/make-windows-packages",
                                         "scripts/source-date", "zero"]),
                                 (False, [".gitignore", "README.md", "gone", "main.cpp", "notes.txt",
                                          "scripts/make-windows-packages", "scripts/source-date", "zero"])):
            with self.subTest("in git" if in_git else "outside git"), tempfile.TemporaryDirectory() as folder:
                tree = make_tree(folder, in_git, committed=links)
                write(os.path.join(tree, "notes.txt"), "a new file\n")
                out = source_date(tree, "--sums")
                self.assertEqual(out.returncode, 0, out.stderr)
                sums = dict(reversed(line.split("  ", 1)) for line in out.stdout.splitlines())
                self.assertEqual(sorted(sums), recorded)
                self.assertEqual(sums["zero"], hashlib.sha256(b"/dev/zero").hexdigest())
                self.assertEqual(sums["gone"], hashlib.sha256(b"/nonexistent/file").hexdigest())
                self.assertEqual(sums["README.md"], hashlib.sha256(b"words\n").hexdigest())

    def test_the_windows_packages_refuse_a_date_a_zip_cannot_hold(self):
        # The CMake build runs this without scripts/package: it checks the caller's date itself.
        for epoch, reason in (("4354819200", AFTER_2107.format(4354819200)), ("315532799", BEFORE_1980.format(315532799)),
                              ("1e20", NOT_A_NUMBER.format("1e20"))):
            with self.subTest(epoch), tempfile.TemporaryDirectory() as folder:
                tree = make_tree(folder, True)
                env = dict(os.environ, SOURCE_DATE_EPOCH=epoch, **GIT_ENV)
                zip_path = os.path.join(folder, "p.zip")
                out = subprocess.run(["bash", os.path.join(tree, "scripts", "make-windows-packages"), "false",
                                      os.path.join(folder, "files"), zip_path, os.path.join(folder, "setup.exe"),
                                      os.path.join(folder, "installer.nsi"), os.path.join(folder, "icon.ico")],
                                     env=env, capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(out.returncode, 1, out.stderr)
                self.assertRegex(out.stderr.splitlines()[0], reason)
                self.assertFalse(os.path.exists(zip_path))


if __name__ == "__main__":
    unittest.main()
