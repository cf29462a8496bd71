#!/usr/bin/env python3
"""Builds a test package: the asset, its validation.xml and a manifest.xml naming it.

The digests are computed here with hashlib, apart from the code under test, so a fault in the
product's own validation writer or reader cannot hide itself.

  make_test_package.py --out DIR --type ZIP|DMG|BINARY --source PATH --segment-size N
                       [--asset-name NAME] [--asset-ref rel|abs] [--validation-ref rel|abs]
                       [--url-prefix PREFIX] [--no-actions]

ZIP packs the tree at --source (folders, file modes, symbolic links) with Python's zipfile; DMG
writes an ISO 9660 image (Rock Ridge and Joliet) with xorriso, which 7zz extracts like a disk
image; BINARY copies the file at --source. Relative references are the bare file names (the
client passes the package folder's URL as its base URL); absolute ones are --url-prefix followed
by the file name. Prints one line: the asset's size in bytes.
"""
import argparse
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import zipfile
from xml.sax.saxutils import escape


def write_zip(source, target):
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for root, dirs, files in os.walk(source):
            dirs.sort()
            for name in sorted(dirs):
                path = os.path.join(root, name)
                rel = os.path.relpath(path, source)
                if os.path.islink(path):
                    add_link(archive, path, rel)
                    continue
                info = zipfile.ZipInfo(rel + "/")
                info.external_attr = ((stat.S_IFDIR | (os.stat(path).st_mode & 0o777)) << 16) | 0x10
                archive.writestr(info, b"")
            for name in sorted(files):
                path = os.path.join(root, name)
                rel = os.path.relpath(path, source)
                if os.path.islink(path):
                    add_link(archive, path, rel)
                    continue
                info = zipfile.ZipInfo(rel)
                info.external_attr = (stat.S_IFREG | (os.stat(path).st_mode & 0o777)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as handle:
                    archive.writestr(info, handle.read())


def add_link(archive, path, rel):
    info = zipfile.ZipInfo(rel)
    info.create_system = 3
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    archive.writestr(info, os.readlink(path))


def write_iso(source, target):
    result = subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-joliet-long", "-o", target,
                             source], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        sys.stderr.write(result.stdout.decode(errors="replace"))
        raise SystemExit("xorriso failed")


def validation_xml(asset_path, segment_size):
    digests = []
    last = 0
    with open(asset_path, "rb") as handle:
        while True:
            chunk = handle.read(segment_size)
            if not chunk:
                break
            digests.append(hashlib.md5(chunk).hexdigest())
            last = len(chunk)
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<validationInfo>",
             f"  <segmentSize>{segment_size}</segmentSize>", "  <version>1.0</version>",
             "  <algorithm>TYPE1</algorithm>", f"  <segmentCount>{len(digests)}</segmentCount>",
             f"  <lastSegmentSize>{last}</lastSegmentSize>", "  <segments>"]
    for number, digest in enumerate(digests, start=1):
        lines.append(f'    <segment segmentNumber="{number}">{digest}</segment>')
    lines += ["  </segments>", "</validationInfo>", ""]
    return "\n".join(lines)


def manifest_xml(args, asset_name, asset_size):
    def ref(mode, rel_tag, abs_tag, name):
        if mode == "rel":
            return f"      <{rel_tag}>{escape(name)}</{rel_tag}>"
        return f"      <{abs_tag}>{escape(args.url_prefix + name)}</{abs_tag}>"

    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<manifest>", "  <version>1.0</version>",
             "  <asset_list>", "    <asset>", f"      <asset_type>{args.type}</asset_type>",
             "      <sequence_no>1</sequence_no>", f"      <asset_size>{asset_size}</asset_size>",
             ref(args.asset_ref, "asset_rel_path", "asset_path", asset_name),
             ref(args.validation_ref, "validation_data_rel_url", "validation_data", "validation.xml")]
    if not args.no_actions:
        lines += ["      <actions>", "        <action>", "          <name>extract</name>",
                  "          <type>extract</type>", "          <sequence_no>1</sequence_no>",
                  "        </action>", "      </actions>"]
    lines += ["    </asset>", "  </asset_list>", "</manifest>", ""]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--type", required=True, choices=["ZIP", "DMG", "BINARY"])
    parser.add_argument("--source", required=True)
    parser.add_argument("--segment-size", type=int, required=True)
    parser.add_argument("--asset-name")
    parser.add_argument("--asset-ref", choices=["rel", "abs"], default="rel")
    parser.add_argument("--validation-ref", choices=["rel", "abs"], default="rel")
    parser.add_argument("--url-prefix", default="")
    parser.add_argument("--no-actions", action="store_true")
    args = parser.parse_args()

    default_names = {"ZIP": "asset.zip", "DMG": "asset.dmg", "BINARY": "asset.bin"}
    asset_name = args.asset_name or default_names[args.type]
    os.makedirs(args.out, exist_ok=True)
    asset_path = os.path.join(args.out, asset_name)
    if args.type == "ZIP":
        write_zip(args.source, asset_path)
    elif args.type == "DMG":
        write_iso(args.source, asset_path)
    else:
        shutil.copyfile(args.source, asset_path)

    asset_size = os.path.getsize(asset_path)
    with open(os.path.join(args.out, "validation.xml"), "w", encoding="utf-8") as handle:
        handle.write(validation_xml(asset_path, args.segment_size))
    with open(os.path.join(args.out, "manifest.xml"), "w", encoding="utf-8") as handle:
        handle.write(manifest_xml(args, asset_name, asset_size))
    print(asset_size)
    return 0


if __name__ == "__main__":
    sys.exit(main())
