#!/usr/bin/env python3
"""The recording event service for the analytics tests (Python standard library only).

An HTTPS/1.1 server on 127.0.0.1 (port 0, written to --port-file) with the certificate and key given.
Every POST is checked and recorded as one JSON line in --log, before it is answered:

  {"method", "path", "query", "mode", "status" (the status answered, 0 for none),
   "problems": [texts; empty when the request is well formed],
   "headers": {lower-case name: value; Proxy-Authorization and Authorization never recorded},
   "elements": [child element names of HostedServicesEvent, in order],
   "eventGuid", "eventDts", "eventCode", "eventSubCode", "eventSource", "userGuid",
   "eventReqActionCode", "userTID", "blob",
   "params": [name1, value1, name2, value2, ...] (the eventParam elements in order)}

Checks: path "/hsmessaging/rest" (query empty, "env=qa2" or "env=PR-Prod"); Content-Type
"text/xml; charset=utf-8", User-Agent "TavixApp", Connection "close", a Content-Length equal to the
body's length; a UTF-8 XML body whose root is eventList holding exactly one HostedServicesEvent, whose
children follow the order eventGuid, eventDts, eventCode, eventSubCode, eventSource, userGuid,
eventReqActionCode, userTID, blob, eventParamData (eventParamData last and present); eventGuid lower
case, 36 characters; eventDts "yyyy-MM-ddTHH:mm:ss.SSS+hh:mm"; the last eventParam named TimeStamp
and equal to eventDts.

The answer depends on the mode, read from --mode-file at each request (missing file: "200"):
  200, 400, 404, 500   answer with that status and a short text body
  slow:SECONDS         record, wait SECONDS, then answer 200
  hang                 record, then never answer (the connection stays open until the client leaves
                       or the server ends)
Other methods than POST are answered 405 and recorded with a problem. The server exits after
--lifetime seconds.
"""
import argparse
import http.server
import json
import os
import re
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

ARGS = None
LOG_LOCK = threading.Lock()
ORDER = ["eventGuid", "eventDts", "eventCode", "eventSubCode", "eventSource", "userGuid",
         "eventReqActionCode", "userTID", "blob", "eventParamData"]
DTS = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$")
GUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
PATHS = {("/hsmessaging/rest", ""), ("/hsmessaging/rest", "env=qa2"), ("/hsmessaging/rest", "env=PR-Prod")}
SECRET_HEADERS = {"authorization", "proxy-authorization"}


def current_mode():
    try:
        with open(ARGS.mode_file, encoding="utf-8") as f:
            return f.read().strip() or "200"
    except OSError:
        return "200"


def check_event(body, record, problems):
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        problems.append("body is not XML: %s" % e)
        return
    if root.tag != "eventList":
        problems.append("root is %s, not eventList" % root.tag)
    events = list(root)
    if len(events) != 1 or events[0].tag != "HostedServicesEvent":
        problems.append("eventList holds %s" % [e.tag for e in events])
        if not events:
            return
    event = events[0]
    names = [child.tag for child in event]
    record["elements"] = names
    positions = [ORDER.index(n) if n in ORDER else -1 for n in names]
    if -1 in positions or positions != sorted(positions) or len(set(names)) != len(names):
        problems.append("element order %s" % names)
    if not names or names[-1] != "eventParamData":
        problems.append("eventParamData is not last")
    for child in event:
        if child.tag in ORDER[:-1]:
            record[child.tag] = child.text or ""
    guid = record.get("eventGuid", "")
    if not GUID.match(guid):
        problems.append("eventGuid %r is not a lower-case 36-character GUID" % guid)
    dts = record.get("eventDts", "")
    if not DTS.match(dts):
        problems.append("eventDts %r does not match the pattern" % dts)
    params = []
    data = event.find("eventParamData")
    if data is not None:
        for param in data:
            if param.tag != "eventParam":
                problems.append("eventParamData holds %s" % param.tag)
                continue
            params.append((param.get("name", ""), param.text or ""))
    record["params"] = [item for pair in params for item in pair]
    if not params or params[-1][0] != "TimeStamp":
        problems.append("the last parameter is not TimeStamp")
    elif params[-1][1] != dts:
        problems.append("TimeStamp %r differs from eventDts %r" % (params[-1][1], dts))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def write_record(self, record):
        with LOG_LOCK:
            with open(ARGS.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(record, ensure_ascii=False) + "\n")
                f.flush()

    def answer(self, status):
        text = ("status %d\n" % status).encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(text)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(text)
        self.close_connection = True

    def do_GET(self):
        self.write_record({"method": "GET", "path": self.path, "query": "", "mode": current_mode(),
                           "status": 405, "problems": ["GET is not an event post"], "headers": {},
                           "elements": [], "params": []})
        self.answer(405)

    def do_POST(self):
        mode = current_mode()
        url = urllib.parse.urlsplit(self.path)
        problems = []
        headers = {k.lower(): v for k, v in self.headers.items() if k.lower() not in SECRET_HEADERS}
        record = {"method": "POST", "path": url.path, "query": url.query, "mode": mode, "status": 0,
                  "problems": problems, "headers": headers, "elements": [], "params": []}
        if (url.path, url.query) not in PATHS:
            problems.append("path %s" % self.path)
        expected = {"content-type": "text/xml; charset=utf-8", "user-agent": "TavixApp", "connection": "close"}
        for name, value in expected.items():
            if headers.get(name) != value:
                problems.append("header %s is %r" % (name, headers.get(name)))
        length = self.headers.get("Content-Length")
        body = b""
        try:
            body = self.rfile.read(int(length.strip())) if length else b""
        except ValueError:
            problems.append("Content-Length %r" % length)
        if not body:
            problems.append("empty body")
        else:
            try:
                check_event(body.decode("utf-8"), record, problems)
            except UnicodeDecodeError:
                problems.append("body is not UTF-8")
        if mode in ("200", "400", "404", "500"):
            record["status"] = int(mode)
            self.write_record(record)
            self.answer(int(mode))
        elif mode.startswith("slow:"):
            record["status"] = 200
            self.write_record(record)
            time.sleep(float(mode[5:]))
            self.answer(200)
        elif mode == "hang":
            self.write_record(record)
            # Hold the connection without a word until the client gives up.
            while self.connection.recv(1):
                pass
            self.close_connection = True
        else:
            problems.append("unknown mode %r" % mode)
            record["status"] = 500
            self.write_record(record)
            self.answer(500)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        sock, address = super().get_request()
        # The handshake runs on the request's own thread, so a silent client never blocks the others.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--mode-file", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=int, default=900)
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.context.minimum_version = ssl.TLSVersion.TLSv1_2
    server.context.load_cert_chain(ARGS.cert, ARGS.key)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(tmp, ARGS.port_file)
    time.sleep(ARGS.lifetime)
    return 0


if __name__ == "__main__":
    sys.exit(main())
