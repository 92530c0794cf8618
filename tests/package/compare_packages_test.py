#!/usr/bin/env python3
"""compare_packages.py on pairs of packages made to differ in one place each:
the line it prints must name the file and that place."""
import gzip
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_packages import compare_folders  # noqa: E402

ELF = open("/usr/bin/true", "rb").read()


def tar_gz(files):
    """files: (name, contents, fields) with fields overriding mode and mtime."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, contents, fields in files:
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime, info.uname, info.gname = len(contents), 0o644, 1000, "root", "root"
            for key, value in fields.items():
                setattr(info, key, value)
            tar.addfile(info, io.BytesIO(contents))
    # A fixed time in the gzip header: two packages made a second apart must differ only where a case says.
    return gzip.compress(out.getvalue(), mtime=0)


def ar(members):
    """members: (name, contents, mode)."""
    out = b"!<arch>\n"
    for name, contents, mode in members:
        out += f"{name:<16}{1000:<12}{0:<6}{0:<6}{mode:<8}{len(contents):<10}`\n".encode() + contents
        out += b"\n" if len(contents) % 2 else b""
    return out


def deb(data_files=(("./usr/bin/prog", ELF, {}), ("./usr/share/doc/p/copyright", b"text\n", {})), mode="100644"):
    control = tar_gz([("./control", b"Package: p\n", {})])
    return ar([("debian-binary", b"2.0\n", mode), ("control.tar.gz", control, "100644"),
               ("data.tar.gz", tar_gz(data_files), "100644")])


def zip_file(entries=(("p/LICENSE.txt", (2020, 1, 1, 0, 0, 0)), ("p/README.txt", (2020, 1, 1, 0, 0, 0)))):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, when in entries:
            archive.writestr(zipfile.ZipInfo(name, when), b"words\r\n")
    return out.getvalue()


def pe(stamp=0):
    """Bare PE headers: MZ, the PE signature at 0x40, a file header, an empty 112-byte optional header."""
    head = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    return head + b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 0, stamp, 0, 0, 112, 0x22) + bytes(112)


PE_CHECKSUM = 0x40 + 24 + 64


def with_byte(data, offset):
    return data[:offset] + bytes([data[offset] ^ 0xFF]) + data[offset + 1:]


def section_offset(path, name):
    """The file offset of one of the program's sections."""
    out = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True, check=True).stdout
    fields = next(line for line in out.splitlines() if f" {name} " in line).split("]", 1)[1].split()
    return int(fields[3], 16)


TEXT = section_offset("/usr/bin/true", ".text")
# The hash itself, past the note's 16-byte header.
BUILD_ID = section_offset("/usr/bin/true", ".note.gnu.build-id") + 16


def installer(folder, name, file_time):
    """A small NSIS installer holding one file with the given time."""
    os.makedirs(folder, exist_ok=True)
    payload = os.path.join(folder, "a.txt")
    with open(payload, "w") as f:
        f.write("payload\n")
    os.utime(payload, (file_time, file_time))
    script = os.path.join(folder, "s.nsi")
    with open(script, "w") as f:
        f.write(f'Unicode true\nOutFile "{name}"\nSection\nSetOutPath $INSTDIR\nFile "{payload}"\nSectionEnd\n')
    subprocess.run(["makensis", "-V1", "-NOCD", script], cwd=folder, check=True)
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


CASES = [
    # name, first folder's files, second folder's files, the line expected (None: no difference)
    ("the same packages", {"p.deb": deb(), "p.zip": zip_file()}, {"p.deb": deb(), "p.zip": zip_file()}, None),
    ("a program's code in the .deb", {"p.deb": deb()},
     {"p.deb": deb((("./usr/bin/prog", with_byte(with_byte(ELF, TEXT + 5), BUILD_ID), {}),
                    ("./usr/share/doc/p/copyright", b"text\n", {})))},
     f"p.deb: data.tar.gz: ./usr/bin/prog: bytes differ from offset {TEXT + 5} (section .text)"),
    ("a program's build id alone", {"prog": ELF}, {"prog": with_byte(ELF, BUILD_ID)},
     f"prog: bytes differ from offset {BUILD_ID} (section .note.gnu.build-id)"),
    ("the ELF header", {"p.deb": deb()},
     {"p.deb": deb((("./usr/bin/prog", with_byte(ELF, 16), {}), ("./usr/share/doc/p/copyright", b"text\n", {})))},
     "p.deb: data.tar.gz: ./usr/bin/prog: bytes differ from offset 16 (ELF header)"),
    ("a file's time in the .deb", {"p.deb": deb()},
     {"p.deb": deb((("./usr/bin/prog", ELF, {}), ("./usr/share/doc/p/copyright", b"text\n", {"mtime": 2000})))},
     "p.deb: data.tar.gz: ./usr/share/doc/p/copyright: time 1000 and 2000"),
    ("a file's mode in the .deb", {"p.deb": deb()},
     {"p.deb": deb((("./usr/bin/prog", ELF, {"mode": 0o700}), ("./usr/share/doc/p/copyright", b"text\n", {})))},
     "p.deb: data.tar.gz: ./usr/bin/prog: mode '0o644' and '0o700'"),
    ("an ar member's mode", {"p.deb": deb()}, {"p.deb": deb(mode="100600")},
     "p.deb: debian-binary: mode '100644' and '100600'"),
    ("a file only in one .deb", {"p.deb": deb()},
     {"p.deb": deb((("./usr/bin/prog", ELF, {}), ("./usr/share/doc/p/copyright", b"text\n", {}),
                    ("./usr/share/doc/p/extra", b"", {})))},
     "p.deb: data.tar.gz: ./usr/share/doc/p/extra: only in the second"),
    ("a zip entry's time", {"p.zip": zip_file()},
     {"p.zip": zip_file((("p/LICENSE.txt", (2020, 1, 1, 0, 0, 0)), ("p/README.txt", (2021, 1, 1, 0, 0, 0))))},
     "p.zip: p/README.txt: time (2020, 1, 1, 0, 0, 0) and (2021, 1, 1, 0, 0, 0)"),
    ("the zip's order", {"p.zip": zip_file()},
     {"p.zip": zip_file((("p/README.txt", (2020, 1, 1, 0, 0, 0)), ("p/LICENSE.txt", (2020, 1, 1, 0, 0, 0))))},
     "p.zip: the members come in another order: p/LICENSE.txt and p/README.txt"),
    ("a PE time stamp", {"a.exe": pe(0)}, {"a.exe": pe(1797409469)},
     "a.exe: bytes differ from offset 72 (PE header: link time stamp)"),
    ("a PE file's data and so its checksum", {"a.exe": pe() + b"data"}, {"a.exe": with_byte(pe(), PE_CHECKSUM) + b"date"},
     f"a.exe: bytes differ from offset {len(pe()) + 3} (data appended to the program)"),
    ("a PE checksum alone", {"a.exe": pe()}, {"a.exe": with_byte(pe(), PE_CHECKSUM)},
     f"a.exe: bytes differ from offset {PE_CHECKSUM} (PE header: checksum)"),
    ("a text file", {"SHA256SUMS": b"1  a\n2  b\n"}, {"SHA256SUMS": b"1  a\n3  b\n"}, "SHA256SUMS: line 2 differs"),
    ("a file in one folder only", {"a.zip": zip_file(), "b.zip": zip_file()}, {"a.zip": zip_file()},
     "b.zip: only in {first}"),
]


class ComparePackages(unittest.TestCase):
    def compare(self, first_files, second_files):
        with tempfile.TemporaryDirectory() as folder:
            first, second = os.path.join(folder, "first"), os.path.join(folder, "second")
            for path, files in ((first, first_files), (second, second_files)):
                os.mkdir(path)
                for name, contents in files.items():
                    with open(os.path.join(path, name), "wb") as f:
                        f.write(contents)
            return [line.replace(first, "{first}") for line in compare_folders(first, second)]

    def test_cases(self):
        for name, first, second, expected in CASES:
            with self.subTest(name):
                self.assertEqual(self.compare(first, second), [expected] if expected else [])

    @unittest.skipUnless(shutil.which("makensis") and shutil.which("7z"), "needs makensis and 7z")
    def test_a_file_time_inside_the_installer(self):
        with tempfile.TemporaryDirectory() as folder:
            first = installer(os.path.join(folder, "1"), "p-setup.exe", 1000000000)
            second = installer(os.path.join(folder, "2"), "p-setup.exe", 1000000100)
        lines = self.compare({"p-setup.exe": first}, {"p-setup.exe": second})
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^p-setup\.exe: a\.txt: modified '2001-09-09 01:46:40[^']*' and '2001-09-09 01:48:20")


if __name__ == "__main__":
    unittest.main()
