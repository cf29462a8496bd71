#!/usr/bin/env python3
"""The older application manager's elevated helper, as a separate program for the handshake tests.

Usage: fake_helper.py MODE RECORD PREFIX SUFFIX --pipename=NAME
It opens the other ends of the installer's FIFOs ("/tmp/NAME_OUT" is read, "/tmp/NAME_IN" written),
sends SYNC, reads AUTH and checks its token on its own (MD5 of PREFIX + the GMT stamp of this or the
previous minute + SUFFIX) and its pid (the installer is its parent), answers AUTH_RESP, then reads
REINIT. It appends what it saw to RECORD: "args ...", "auth token-ok|token-bad pid-ok|pid-bad",
"reinit NAME", "eof". MODE:
  accept          eStatus and signStatus "true" when the token and pid check out, else eStatus "false"
  resp:E:S        eStatus E and signStatus S as given ("-" leaves the element out)
  wrong-id        an AUTH_RESP under another msgId
  not-xml         an answer that is not XML
  no-sync         a first message that is not SYNC
  exit-early      exits at once, without opening anything
"""

import hashlib
import os
import struct
import sys
import time
import xml.etree.ElementTree as ET


def record(path, line):
    with open(path, "a") as f:
        f.write(line + "\n")


def frame(text):
    data = text.encode() + b"\0"
    return struct.pack("<III", 10, 65535, len(data)) + data


def read_exact(fd, size):
    data = b""
    while len(data) < size:
        chunk = os.read(fd, size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_text(fd):
    header = read_exact(fd, 12)
    if header is None:
        return None
    length = struct.unpack("<III", header)[2]
    payload = read_exact(fd, length)
    return None if payload is None else payload.split(b"\0", 1)[0].decode()


def stamp(when):
    t = time.gmtime(when)
    return "%02d%02d%04d:%02d:%02d" % (t.tm_mday, t.tm_mon, t.tm_year, t.tm_hour, t.tm_min)


def main():
    mode, rec, prefix, suffix = sys.argv[1:5]
    args = sys.argv[5:]
    record(rec, "args " + " ".join(args))
    if mode == "exit-early":
        return
    name = args[0].split("=", 1)[1]
    reader = os.open("/tmp/%s_OUT" % name, os.O_RDONLY)
    writer = os.open("/tmp/%s_IN" % name, os.O_WRONLY)
    if mode == "no-sync":
        os.write(writer, frame("<msg><msgId>HELLO</msgId></msg>"))
    else:
        os.write(writer, frame("<msg><msgId>SYNC</msgId></msg>"))
    auth = read_text(reader)
    if auth is None:
        record(rec, "eof")
        return
    root = ET.fromstring(auth)
    token = root.findtext("token") or ""
    now = time.time()
    expected = [hashlib.md5((prefix + stamp(t) + suffix).encode()).hexdigest() for t in (now, now - 60)]
    token_ok = root.findtext("msgId") == "AUTH" and token in expected
    pid_ok = root.findtext("pid") == str(os.getppid())
    record(rec, "auth %s %s" % ("token-ok" if token_ok else "token-bad", "pid-ok" if pid_ok else "pid-bad"))
    if mode == "accept":
        ok = "true" if token_ok and pid_ok else "false"
        answer = "<msg><msgId>AUTH_RESP</msgId><eStatus>%s</eStatus><signStatus>true</signStatus></msg>" % ok
    elif mode.startswith("resp:"):
        _, e, s = mode.split(":")
        fields = "".join("<%s>%s</%s>" % (k, v, k) for k, v in (("eStatus", e), ("signStatus", s)) if v != "-")
        answer = "<msg><msgId>AUTH_RESP</msgId>%s</msg>" % fields
    elif mode == "wrong-id":
        answer = "<msg><msgId>AUTH_RESPONSE</msgId><eStatus>true</eStatus><signStatus>true</signStatus></msg>"
    else:
        answer = "this is not XML"
    os.write(writer, frame(answer))
    reinit = read_text(reader)
    if reinit is None:
        record(rec, "eof")
        return
    record(rec, "reinit " + (ET.fromstring(reinit).findtext("pipeName") or ""))


if __name__ == "__main__":
    main()
