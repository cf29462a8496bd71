#!/usr/bin/python3
"""A writer of the store file made independently of the program: Python's sqlite3 for the database and
`openssl enc` for the cipher. Reads one JSON object on standard input:
  {"db": path, "user": login name, "ivByte": 90, "constant": "...", "root": machine facts root or "",
   "schema": true, "rows": [[domain, subDomain, key, value, mode], ...]}
mode is "key1" (serial-number key), "key2" (machine-signature key) or "plain" (stored as given).
Prints {"key1": hex, "key2": hex, "signature": text} for the checks of the caller."""
import base64
import hashlib
import json
import os
import sqlite3
import struct
import subprocess
import sys

SCHEMA = [
    "CREATE TABLE IF NOT EXISTS zor_data ( domain varchar(25), subDomain varchar(25), key varchar(100), "
    "value TEXT, PRIMARY KEY (domain, subDomain, key) );",
    "CREATE TABLE IF NOT EXISTS zor_meta ( key varchar(25), value TEXT, constraint pk PRIMARY KEY (key) )",
]


def swap_pairs(data: bytes) -> bytes:
    out = bytearray(data)
    for i in range(0, len(out) - 1, 2):
        out[i], out[i + 1] = out[i + 1], out[i]
    return bytes(out)


def openssl_encrypt(cipher: str, key: bytes, iv: bytes, plain: bytes) -> bytes:
    return subprocess.run(["openssl", "enc", "-" + cipher, "-K", key.hex(), "-iv", iv.hex()],
                          input=plain, stdout=subprocess.PIPE, check=True).stdout


def derive_key(text: bytes, user: bytes, constant: bytes, iv: bytes) -> bytes:
    mixed = text[:len(text) // 2] + user[:len(user) // 2] + text[len(text) // 2:] + user[len(user) // 2:]
    mixed = swap_pairs(mixed.split(b"\0")[0])
    cipher_hex = openssl_encrypt("aes-192-cbc", swap_pairs(constant), iv, mixed).hex().upper()
    digest = hashlib.sha256(cipher_hex.encode()).hexdigest().upper().encode()
    return swap_pairs(bytes(digest[i] ^ digest[32 + i] for i in range(32)))


# The signature digest: MD5 with big-endian message words (the two length words excepted) and a
# big-endian result.
_S = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
_K = [int(abs(__import__("math").sin(i + 1)) * 2 ** 32) & 0xFFFFFFFF for i in range(64)]


def _rotl(x, n):
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def _compress(state, words):
    a, b, c, d = state
    for i in range(64):
        if i < 16:
            f, g = (b & c) | (~b & d), i
        elif i < 32:
            f, g = (b & d) | (c & ~d), (5 * i + 1) % 16
        elif i < 48:
            f, g = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, g = c ^ (b | (~d & 0xFFFFFFFF)), (7 * i) % 16
        a, d, c, b = d, c, b, (b + _rotl((a + (f & 0xFFFFFFFF) + _K[i] + words[g]) & 0xFFFFFFFF, _S[i])) & 0xFFFFFFFF
    return [(x + y) & 0xFFFFFFFF for x, y in zip(state, (a, b, c, d))]


def signature_digest(data: bytes) -> bytes:
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    padded = data + b"\x80" + b"\0" * ((55 - len(data)) % 64)
    for offset in range(0, len(padded) - 56, 64):
        state = _compress(state, list(struct.unpack(">16I", padded[offset:offset + 64])))
    last = list(struct.unpack(">14I", padded[-56:]))
    bits = len(data) * 8
    state = _compress(state, last + [bits & 0xFFFFFFFF, (bits >> 32) & 0xFFFFFFFF])
    return struct.pack(">4I", *state)


def read_line(path):
    try:
        with open(path, "rb") as f:
            return f.read(255).split(b"\n")[0]
    except OSError:
        return None


def serial_text(root):
    for source in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
        line = read_line(root + source)
        if line is not None and line.strip():
            return line.strip()[:23].strip()
    return None


def mac_text(root):
    best = None
    net = root + "/sys/class/net"
    for name in (os.listdir(net) if os.path.isdir(net) else []):
        base = os.path.join(net, name)
        if not os.path.exists(os.path.join(base, "device")):
            continue
        if read_line(base + "/type") != b"1" or read_line(base + "/addr_assign_type") != b"0":
            continue
        index = int(read_line(base + "/ifindex"))
        if best is None or index < best[0]:
            best = (index, read_line(base + "/address").replace(b":", b"").lower())
    return best[1] if best else None


def machine_signature(root):
    mac, serial = mac_text(root), serial_text(root)
    if mac is None and serial is None:
        return None
    part = lambda text: base64.b64encode(signature_digest(text or b"EmptyValue"))[:14]
    return b"5000" + part(mac) + part(serial)


def main():
    job = json.load(sys.stdin)
    root = job.get("root", "")
    user = job["user"].encode()
    constant = job.get("constant", "OrchidLanternCooperative").encode()
    iv = bytes([job.get("ivByte", 0x5A)]) * 16
    keys = {}
    serial = serial_text(root)
    if serial:
        keys["key1"] = derive_key(serial, user, constant, iv)
    signature = machine_signature(root)
    if signature:
        keys["key2"] = derive_key(signature, user, constant, iv)
    db = sqlite3.connect(job["db"])
    if job.get("schema", True):
        with db:
            for statement in SCHEMA:
                db.execute(statement)
            for key in ("schema_version", "schema_compatibility_version"):
                db.execute("INSERT OR REPLACE INTO zor_meta (key,value) VALUES (?, '1')", (key,))
    with db:
        for domain, sub, key, value, mode in job.get("rows", []):
            if mode != "plain":
                value = openssl_encrypt("aes-256-cbc", keys[mode], iv, value.encode()).hex().upper()
            db.execute("INSERT OR REPLACE INTO zor_data (domain, subDomain, key, value) VALUES (?,?,?,?)",
                       (domain, sub, key, value))
    db.close()
    print(json.dumps({"key1": keys.get("key1", b"").hex(), "key2": keys.get("key2", b"").hex(),
                      "signature": (signature or b"").decode()}))


if __name__ == "__main__":
    main()
