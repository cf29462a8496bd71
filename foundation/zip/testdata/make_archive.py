#!/usr/bin/env python3
"""Writes a zip archive for the extraction tests, with exactly the entries asked for (hostile ones too).

    make_archive.py OUT ENTRY...

ENTRY is one of
    file:NAME:MODE:CONTENT     a regular file (MODE octal, e.g. 644 or 4755; CONTENT as text)
    dir:NAME:MODE              a folder entry (NAME should end with "/")
    link:NAME:TARGET           a symbolic link
    plain:NAME:CONTENT         a file made on a system without Unix modes (no mode stored)
    badcrc:NAME:CONTENT        a stored file whose data no longer matches its CRC
    encrypted:NAME:CONTENT     a file whose headers say it is encrypted
    prefix:TEXT                TEXT written before the archive (as in self-extracting archives)
NAME may hold "\\" as written. Nothing is normalised: the names go into the archive as given.
"""
import stat
import struct
import sys
import zipfile


def unix_info(name, mode):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
    info.create_system = 3
    info.external_attr = (mode & 0xFFFF) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def mark_encrypted(data, names):
    """Sets the "encrypted" flag of the named entries in their local and central headers."""
    end = data.rfind(b"PK\x05\x06")
    count, = struct.unpack_from("<H", data, end + 10)
    at, = struct.unpack_from("<I", data, end + 16)
    for _ in range(count):
        flags, = struct.unpack_from("<H", data, at + 8)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        local, = struct.unpack_from("<I", data, at + 42)
        if data[at + 46:at + 46 + name_len].decode() in names:
            struct.pack_into("<H", data, at + 8, flags | 1)
            local_flags, = struct.unpack_from("<H", data, local + 6)
            struct.pack_into("<H", data, local + 6, local_flags | 1)
        at += 46 + name_len + extra_len + comment_len


def main(out, entries):
    corrupt = []
    encrypted = set()
    prefix = b""
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for spec in entries:
            kind, rest = spec.split(":", 1)
            if kind == "file":
                name, mode, content = rest.split(":", 2)
                archive.writestr(unix_info(name, stat.S_IFREG | int(mode, 8)), content)
            elif kind == "dir":
                name, mode = rest.split(":", 1)
                info = unix_info(name, stat.S_IFDIR | int(mode, 8))
                info.external_attr |= 0x10
                archive.writestr(info, b"")
            elif kind == "link":
                name, target = rest.split(":", 1)
                archive.writestr(unix_info(name, stat.S_IFLNK | 0o777), target)
            elif kind == "plain":
                name, content = rest.split(":", 1)
                info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
                info.create_system = 0
                info.external_attr = 0
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, content)
            elif kind == "badcrc":
                name, content = rest.split(":", 1)
                info = unix_info(name, stat.S_IFREG | 0o644)
                info.compress_type = zipfile.ZIP_STORED
                archive.writestr(info, content)
                corrupt.append(content.encode())
            elif kind == "encrypted":
                name, content = rest.split(":", 1)
                archive.writestr(unix_info(name, stat.S_IFREG | 0o644), content)
                encrypted.add(name)
            elif kind == "prefix":
                prefix = rest.encode()
            else:
                raise SystemExit("unknown entry kind: " + kind)
    data = bytearray(open(out, "rb").read())
    for content in corrupt:
        at = data.find(content)
        if at < 0:
            raise SystemExit("stored data not found")
        data[at] ^= 0x20
    mark_encrypted(data, encrypted)
    open(out, "wb").write(prefix + bytes(data))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2:])
