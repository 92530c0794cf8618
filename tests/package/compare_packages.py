#!/usr/bin/env python3
"""Compares two folders of packages byte for byte and names, for each file that
differs, the first place inside it that does: the .deb's ar members and the
files of its tar archives, the zip's entries, the installer's files as 7z
unpacks them (the whole installer's bytes without 7z), down to the header field
or the section of an ELF or PE program. diffoscope's report follows where it is
installed.

    compare_packages.py FOLDER-A FOLDER-B     exit 0 when every file is the same
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile


def first_byte(a, b):
    """The offset of the first byte that differs (the shorter length when one is a prefix)."""
    for offset, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return offset
    return min(len(a), len(b))


def elf_place(data, offset):
    """The ELF header or the section holding offset, or None."""
    if data[:4] != b"\x7fELF" or data[4] != 2:
        return None
    if offset < 64:
        return "ELF header"
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    if shoff <= offset < shoff + shentsize * shnum:
        return "ELF section headers"
    sections = [struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names = sections[shstrndx][4] if shstrndx < shnum else None
    for name, kind, _, _, start, size in sections:
        if kind != 8 and start <= offset < start + size:  # SHT_NOBITS has no bytes in the file
            if names is None:
                return "an ELF section"
            end = data.index(b"\0", names + name)
            return "section " + data[names + name:end].decode(errors="replace")
    return None


def pe_place(data, offset):
    """The PE header field or the section holding offset, or None."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    pe, = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    fields = {pe + 8: "PE header: link time stamp", pe + 24 + 64: "PE header: checksum"}
    for start, name in fields.items():
        if start <= offset < start + 4:
            return name
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional
    if offset < table + 40 * sections:
        return "PE headers"
    last_end = 0
    for i in range(sections):
        name = data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode(errors="replace")
        size, start = struct.unpack_from("<II", data, table + 40 * i + 16)
        last_end = max(last_end, start + size)
        if start <= offset < start + size:
            return "section " + name
    if offset >= last_end:
        return "data appended to the program"
    return None


def derived_ranges(data):
    """Where a program holds a sum or hash of its other bytes: the PE checksum, the ELF build id."""
    if data[:2] == b"MZ" and len(data) >= 0x40:
        pe, = struct.unpack_from("<I", data, 0x3C)
        return [(pe + 24 + 64, pe + 24 + 64 + 4)] if data[pe:pe + 4] == b"PE\0\0" else []
    if data[:4] == b"\x7fELF" and data[4] == 2:
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
        notes = [struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize) for i in range(shnum)]
        # The build id: a note of type 3 (NT_GNU_BUILD_ID) named "GNU".
        return [(start, start + size) for _, kind, _, _, start, size in notes
                if kind == 7 and data[start + 8:start + 12] == b"\3\0\0\0" and data[start + 12:start + 16] == b"GNU\0"]
    return []


def masked(data, ranges):
    data = bytearray(data)
    for start, end in ranges:
        data[start:end] = bytes(len(data[start:end]))
    return bytes(data)


def bytes_difference(a, b):
    if len(a) != len(b) and a[:min(len(a), len(b))] == b[:min(len(a), len(b))]:
        return f"one is longer ({len(a)} and {len(b)} bytes)"
    if b"\0" not in a + b:
        line = a[:first_byte(a, b)].count(b"\n") + 1
        return f"line {line} differs"
    # A checksum or build id differs because something else does: name that first.
    ranges = guarded(derived_ranges, a) or []
    offset = first_byte(masked(a, ranges), masked(b, ranges))
    if offset == len(a) == len(b):
        offset = first_byte(a, b)
    place = guarded(elf_place, a, offset) or guarded(pe_place, a, offset)
    return f"bytes differ from offset {offset}" + (f" ({place})" if place else "")


def guarded(reader, *args):
    """What reader finds in a program's headers, or None where they are cut short or garbled."""
    try:
        return reader(*args)
    except (struct.error, IndexError, ValueError):
        return None


def read_ar(data):
    """The members of an ar archive: (name, header fields, contents)."""
    if data[:8] != b"!<arch>\n":
        raise ValueError("not an ar archive")
    members, pos = [], 8
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode().strip().rstrip("/")
        fields = dict(zip(("time", "owner", "group", "mode"),
                          (header[16:28].decode().strip(), header[28:34].decode().strip(),
                           header[34:40].decode().strip(), header[40:48].decode().strip())))
        size = int(header[48:58])
        members.append((name, fields, data[pos + 60:pos + 60 + size]))
        pos += 60 + size + (size & 1)
    return members


def compare_members(a, b, describe):
    """a, b: lists of (name, fields, contents); the first difference, or None."""
    names_a, names_b = [m[0] for m in a], [m[0] for m in b]
    if names_a != names_b:
        only = sorted(set(names_a) ^ set(names_b))
        if only:
            return f"{only[0]}: only in {'the first' if only[0] in names_a else 'the second'}"
        return "the members come in another order: " + next(f"{x} and {y}" for x, y in zip(names_a, names_b) if x != y)
    for (name, fields_a, data_a), (_, fields_b, data_b) in zip(a, b):
        for key in fields_a:
            if fields_a[key] != fields_b[key]:
                return f"{name}: {key} {fields_a[key]!r} and {fields_b[key]!r}"
        if data_a != data_b:
            return f"{name}: {describe(name, data_a, data_b)}"
    return None


def tar_members(data):
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as tar:
        return [(m.name, {"type": m.type, "mode": oct(m.mode), "owner": (m.uid, m.uname), "group": (m.gid, m.gname),
                          "time": m.mtime, "link": m.linkname},
                 tar.extractfile(m).read() if m.isfile() else b"") for m in tar.getmembers()]


def zip_members(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return [(i.filename, {"time": i.date_time, "attributes": hex(i.external_attr), "made on": i.create_system,
                              "extra fields": i.extra.hex(), "comment": i.comment, "method": i.compress_type},
                 archive.read(i)) for i in archive.infolist()]


def sevenzip_members(data):
    """The installer's files as 7z unpacks them, with the times and sizes it lists; None without 7z."""
    tool = shutil.which("7z")
    if not tool:
        return None
    with tempfile.TemporaryDirectory() as folder:
        archive = os.path.join(folder, "archive")
        with open(archive, "wb") as f:
            f.write(data)
        # Times in UTC, whatever the caller's zone.
        env = dict(os.environ, TZ="UTC")
        listing = subprocess.run([tool, "l", "-slt", archive], capture_output=True, text=True, env=env)
        unpacked = subprocess.run([tool, "x", "-y", f"-o{folder}/files", archive], capture_output=True, env=env)
        if listing.returncode != 0 or unpacked.returncode != 0:
            return None
        entries, current = [], None
        for line in listing.stdout.split("----------\n", 1)[-1].splitlines():
            key, _, value = line.partition(" = ")
            if key == "Path":
                current = (value, {})
                entries.append(current)
            elif current and key in ("Size", "Modified", "Attributes", "Method"):
                current[1][key.lower()] = value
        members = []
        for name, fields in entries:
            path = os.path.join(folder, "files", name)
            contents = b""
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    contents = f.read()
            members.append((name, fields, contents))
        return members


def describe(name, a, b):
    """Where two different contents of a file called name first differ."""
    lower = name.lower()
    try:
        if lower.endswith(".deb"):
            found = compare_members(read_ar(a), read_ar(b), describe)
        elif ".tar" in lower:
            found = compare_members(tar_members(a), tar_members(b), describe)
        elif lower.endswith(".zip"):
            found = compare_members(zip_members(a), zip_members(b), describe)
        elif lower.endswith("-setup.exe"):
            members_a, members_b = sevenzip_members(a), sevenzip_members(b)
            found = None
            if members_a is not None and members_b is not None:
                found = compare_members(members_a, members_b, describe)
        else:
            found = None
    except (ValueError, tarfile.TarError, zipfile.BadZipFile, KeyError, EOFError):
        found = None
    return found or bytes_difference(a, b)


def compare_folders(first, second):
    """One line per file that differs or is missing on one side; empty when all are the same."""
    names = sorted(set(os.listdir(first)) | set(os.listdir(second)))
    lines = []
    for name in names:
        paths = [os.path.join(first, name), os.path.join(second, name)]
        missing = [p for p in paths if not os.path.isfile(p)]
        if missing:
            lines.append(f"{name}: only in {second if missing[0] == paths[0] else first}")
            continue
        contents = []
        for path in paths:
            with open(path, "rb") as f:
                contents.append(f.read())
        if contents[0] != contents[1]:
            lines.append(f"{name}: {describe(name, *contents)}")
    return lines


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    first, second = sys.argv[1:]
    lines = compare_folders(first, second)
    for line in lines:
        print(f"differs: {line}")
    diffoscope = shutil.which("diffoscope")
    for line in lines if diffoscope else []:
        name = line.split(":", 1)[0]
        # The checksums' own lines say all there is.
        if name == "SHA256SUMS" or not all(os.path.isfile(os.path.join(f, name)) for f in (first, second)):
            continue
        print(f"diffoscope on {name}:")
        try:
            report = subprocess.run([diffoscope, "--text", "-", os.path.join(first, name), os.path.join(second, name)],
                                    capture_output=True, text=True, timeout=600)
            print("\n".join(report.stdout.splitlines()[:150]))
        except subprocess.TimeoutExpired:
            print("(no report within 10 minutes)")
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main())
