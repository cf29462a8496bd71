#!/usr/bin/env python3
"""The desktop client's side of a self-update, as a separate program.

Starts the installer (ZOV_CONFIG names its settings) with --mode=update and --nxdPipeName=NAME, opens
the other ends of the installer's FIFO pair ("/tmp/NAME_IN" is read, "/tmp/NAME_OUT" written), and
plays one scenario. It prints what it saw, one line each:
  recv NAME key=value ...     a message from the installer (fields in order)
  sent NAME                   a message it sent
  died                        it ended its side abruptly (the scenario says so)
  exit N                      the installer's exit status
Scenarios:
  update         answers START_NXD_UPDATE (with proxy credentials) and waits for QUIT
  retry          as update; answers every recoverable ERROR with USER_ACTION RETRY and credentials
  cancel         as update; answers a recoverable ERROR with USER_ACTION CANCEL
  die-at-error   as update; leaves without answering the first ERROR
  die-in-install as update; leaves at the first PROGRESS of the install (above the 5 of the steps)
  die-after-start  leaves right after sending START_NXD_UPDATE
  leave-after-quit as update; closes its ends as soon as QUIT came
  wrong-answer   answers ZOV_STARTED with a USER_ACTION
  no-client      never opens the FIFOs (a refused pipe name, a planted FIFO)
"""

import os
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

PASSWORD = "s3cret-Proxy-Pw"


def frame(text):
    data = text.encode() + b"\0"
    return struct.pack("<III", 10, 65535, len(data)) + data


def message(name, **fields):
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in fields.items())
    return "<message><name>%s</name>%s</message>" % (name, body)


def read_exact(fd, size):
    data = b""
    while len(data) < size:
        chunk = os.read(fd, size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_message(fd):
    header = read_exact(fd, 12)
    if header is None:
        return None
    _, _, length = struct.unpack("<III", header)
    payload = read_exact(fd, length)
    if payload is None:
        return None
    text = payload.split(b"\0", 1)[0].decode()
    root = ET.fromstring(text)
    return [(child.tag, (child.text or "")) for child in root]


def say(line):
    print(line, flush=True)


def main():
    zov, pipe, scenario = sys.argv[1], sys.argv[2], sys.argv[3]
    extra = sys.argv[4:]
    args = [zov, "--mode=update"] + (extra if extra else ["--nxdPipeName=" + pipe])
    installer = subprocess.Popen(args, stdin=subprocess.DEVNULL)
    if scenario == "no-client":
        say("exit %d" % installer.wait(timeout=600))
        return
    in_path, out_path = "/tmp/%s_IN" % pipe, "/tmp/%s_OUT" % pipe
    deadline = time.monotonic() + 120
    while not (os.path.exists(in_path) and os.path.exists(out_path)):
        if installer.poll() is not None or time.monotonic() > deadline:
            say("exit %d" % installer.wait(timeout=600))
            return
        time.sleep(0.01)
    reader = os.open(in_path, os.O_RDONLY)
    writer = os.open(out_path, os.O_WRONLY)

    def send(text, name):
        os.write(writer, frame(text))
        say("sent " + name)

    def leave():
        os.close(writer)
        os.close(reader)
        say("died")

    alive = True
    while alive:
        fields = read_message(reader)
        if fields is None:
            break
        name = dict(fields).get("name", "")
        say("recv " + " ".join([name] + ["%s=%s" % kv for kv in fields if kv[0] != "name"]))
        if name == "ZOV_STARTED":
            if scenario == "wrong-answer":
                send(message("USER_ACTION", action_type="RETRY"), "USER_ACTION")
                continue
            send(message("START_NXD_UPDATE", applicationXmlPath="", proxyUserName="nxd-user",
                         proxyUserPassword=PASSWORD), "START_NXD_UPDATE")
            if scenario == "die-after-start":
                leave()
                alive = False
        elif name == "ERROR" and dict(fields).get("isRecoverable") != "true":
            # An error that cannot be recovered from asks for no answer: the installer is ending.
            continue
        elif name == "ERROR":
            if scenario == "retry":
                send(message("USER_ACTION", action_type="RETRY", proxyUserName="nxd-user",
                             proxyUserPassword=PASSWORD), "USER_ACTION")
            elif scenario == "cancel":
                send(message("USER_ACTION", action_type="CANCEL"), "USER_ACTION")
            elif scenario == "die-at-error":
                leave()
                alive = False
        elif name == "PROGRESS" and scenario == "die-in-install" and int(dict(fields)["percent"]) > 5:
            leave()
            alive = False
        elif name == "QUIT" and scenario == "leave-after-quit":
            leave()
            alive = False
    say("exit %d" % installer.wait(timeout=600))


if __name__ == "__main__":
    main()
