#!/usr/bin/env python3
"""A fault-injecting HTTP/1.1 file server for the download engine's tests (Python standard library only).

Serves the files below --root with HEAD, GET and single byte ranges (206, Content-Range, ETag,
If-Range), binds 127.0.0.1 (and optionally --second-host), writes its ports to --port-file and one JSON
line per request to --log. Faults are chosen per request by query parameters of the URL; counters are
kept per path and query, so "N failures, then success" works across requests. Parameters:

  fail_status=S&fail_count=N[&fail_methods=GET,HEAD]
                      answer the first N matching requests with status S (default methods: GET); the
                      2-byte range probe at the end of the file is not counted unless fail_probe=1
  always_status=S     answer every request with status S
  head_fail_after=M   HEAD requests after the first M are answered 503
  short=N             the first N range answers (not the probe) send half the range with a matching
                      Content-Length (a short 206)
  wrong_range=N       the first N range answers carry a Content-Range shifted by one byte
  liar=1              range requests other than the probe are answered 200 with the whole file
  no_ranges=1         every range request is answered 200 with the whole file
  no_length=1         HEAD answers carry no Content-Length
  partial_from=K      a GET without Range is answered 206 with bytes K to the end (a partial answer to
                      a whole-file request)
  stall_after=K&stall_count=N&stall_seconds=T
                      the first N range answers (not the probe) stop after K body bytes and stay silent
                      for T seconds (default 600), then close
  cut_after=K&cut_count=N
                      the first N GET answers (not the probe) close the connection after K body bytes
  etag_change_after=M after M GET requests of this URL the file "changes": new ETag, every byte + 1
  digest=USER:PASS    require Digest authentication (MD5, qop=auth); basic=USER:PASS likewise Basic
  proxy_basic=USER:PASS
                      act as a proxy that requires Basic proxy authentication: answer 407 unless the
                      request carries that Proxy-Authorization (checked before any other rule)
  redirect_to=URL     answer 302 with Location URL (any method)
  loop=1              answer 302 to the same URL for ever
  set_cookie=N=V      every answer sets that cookie (Path=/)
  need_cookie=N=V     GET answers 403 unless the request carries that cookie
  corrupt_segment=I&corrupt_size=S[&corrupt_times=N]
                      the first N (default 1) GET answers whose range starts at I*S carry one flipped
                      byte; served right afterwards
  no_etag=1           send no ETag
  delay=T             wait T seconds before each successful GET answer other than the probe

The log line of a request: {"id","method","path","query","range","if_range","authorization" (true/false),
"proxied" (true when the request line held an absolute URL, as a client sends it to a proxy),
"cookie","host","status","bytes","time" (seconds of a monotonic clock when the request arrived)}. It is
written once the answer is out, so a line {"begun": id} comes first: a reader that finds a begun request
without its line knows the server is still at it. The server exits after --lifetime seconds.
"""
import argparse
import hashlib
import http.server
import json
import os
import secrets
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()
COUNTERS = {}
NEXT_ID = [0]
ARGS = None


def count(key):
    with LOCK:
        COUNTERS[key] = COUNTERS.get(key, 0) + 1
        return COUNTERS[key]


def peek(key):
    with LOCK:
        return COUNTERS.get(key, 0)


def log(entry):
    with LOCK:
        with open(ARGS.log, "a") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FaultServer/1.0"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        with LOCK:
            NEXT_ID[0] += 1
            self.request_id = NEXT_ID[0]
        self.arrived = time.monotonic()
        self.logged = False
        self.url = urllib.parse.urlsplit(self.path)
        log({"begun": self.request_id})
        try:
            self.serve(head)
        finally:
            # A request that ended in an exception (the client went away) is still logged.
            if not self.logged:
                self.finish_log(0, 0)

    # -- helpers --
    def finish_log(self, status, sent):
        if self.logged:
            return
        self.logged = True
        log({
            "id": self.request_id,
            "method": self.command,
            "path": self.url.path,
            "query": self.url.query,
            "range": self.headers.get("Range", ""),
            "if_range": self.headers.get("If-Range", ""),
            "authorization": "Authorization" in self.headers,
            "proxied": self.path.startswith("http://"),
            "cookie": self.headers.get("Cookie", ""),
            "host": self.headers.get("Host", ""),
            "status": status,
            "bytes": sent,
            "time": self.arrived,
        })

    def simple(self, status, headers=None, body=b""):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if self.options.get("set_cookie"):
            self.send_header("Set-Cookie", self.options["set_cookie"] + "; Path=/")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)
        self.finish_log(status, len(body))

    def check_digest(self, user, password):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        fields = {}
        for part in header[7:].split(","):
            if "=" in part:
                k, v = part.strip().split("=", 1)
                fields[k] = v.strip('"')
        if fields.get("username") != user:
            return False
        ha1 = hashlib.md5(f"{user}:{fields.get('realm')}:{password}".encode()).hexdigest()
        ha2 = hashlib.md5(f"{self.command}:{fields.get('uri')}".encode()).hexdigest()
        if fields.get("qop"):
            expect = hashlib.md5(
                f"{ha1}:{fields.get('nonce')}:{fields.get('nc')}:{fields.get('cnonce')}:{fields.get('qop')}:{ha2}"
                .encode()).hexdigest()
        else:
            expect = hashlib.md5(f"{ha1}:{fields.get('nonce')}:{ha2}".encode()).hexdigest()
        return fields.get("response") == expect

    def serve(self, head):
        self.options = dict(urllib.parse.parse_qsl(self.url.query))
        o = self.options
        key = self.url.path + "?" + self.url.query
        if "proxy_basic" in o:
            import base64
            want = "Basic " + base64.b64encode(o["proxy_basic"].encode()).decode()
            if self.headers.get("Proxy-Authorization") != want:
                return self.simple(407, {"Proxy-Authenticate": 'Basic realm="fault-proxy"'})
        if "always_status" in o:
            return self.simple(int(o["always_status"]))
        if head and "head_fail_after" in o and count(key + "#heads") > int(o["head_fail_after"]):
            return self.simple(503)
        if o.get("loop"):
            return self.simple(302, {"Location": self.path})
        if "redirect_to" in o:
            return self.simple(302, {"Location": o["redirect_to"]})
        if "basic" in o:
            import base64
            want = "Basic " + base64.b64encode(o["basic"].encode()).decode()
            if self.headers.get("Authorization") != want:
                return self.simple(401, {"WWW-Authenticate": 'Basic realm="fault"'})
        if "digest" in o:
            user, password = o["digest"].split(":", 1)
            if not self.check_digest(user, password):
                nonce = secrets.token_hex(8)
                return self.simple(401, {"WWW-Authenticate":
                                         f'Digest realm="fault", qop="auth", nonce="{nonce}", algorithm=MD5'})
        if "need_cookie" in o and not head and o["need_cookie"] not in self.headers.get("Cookie", ""):
            return self.simple(403)

        path = os.path.normpath(os.path.join(ARGS.root, self.url.path.lstrip("/")))
        if not path.startswith(os.path.abspath(ARGS.root)) or not os.path.isfile(path):
            return self.simple(404)
        with open(path, "rb") as f:
            data = f.read()
        size = len(data)

        version = 0
        if "etag_change_after" in o:
            gets = peek(key + "#gets")
            if gets >= int(o["etag_change_after"]):
                version = 1
        if version:
            data = bytes((b + version) & 0xFF for b in data)
        etag = f'"v{version}-{size}"'

        rng = self.headers.get("Range", "")
        start = end = None
        if rng.startswith("bytes=") and "," not in rng:
            a, _, b = rng[6:].partition("-")
            if a.isdigit():
                start = int(a)
                end = int(b) if b.isdigit() else size - 1
                end = min(end, size - 1)
        is_probe = start is not None and end == size - 1 and end - start + 1 == 2

        if not head:
            count(key + "#gets")

        if "fail_status" in o:
            methods = o.get("fail_methods", "GET").split(",")
            if self.command in methods and (not is_probe or o.get("fail_probe")):
                n = count(key + "#fail")
                if n <= int(o.get("fail_count", "1")):
                    return self.simple(int(o["fail_status"]))

        headers = {"Accept-Ranges": "bytes", "Last-Modified": "Mon, 01 Jan 2024 00:00:00 GMT"}
        if not o.get("no_etag"):
            headers["ETag"] = etag
        if o.get("set_cookie"):
            headers["Set-Cookie"] = o["set_cookie"] + "; Path=/"

        if head:
            self.send_response(200)
            for k, v in headers.items():
                self.send_header(k, v)
            if not o.get("no_length"):
                self.send_header("Content-Length", str(size))
            self.end_headers()
            return self.finish_log(200, 0)

        if_range = self.headers.get("If-Range")
        if start is not None and if_range and if_range != etag:
            start = None
        if start is not None and (o.get("no_ranges") or (o.get("liar") and not is_probe)):
            start = None
        if start is None and not rng and "partial_from" in o:
            first = min(int(o["partial_from"]), size - 1)
            body = data[first:]
            status = 206
            content_range = f"bytes {first}-{size - 1}/{size}"
        elif start is None or start >= size:
            body = data
            status = 200
            content_range = None
        else:
            body = data[start:end + 1]
            status = 206
            content_range = f"bytes {start}-{end}/{size}"
            if "corrupt_segment" in o and start == int(o["corrupt_segment"]) * int(o["corrupt_size"]):
                n = count(key + "#corrupt")
                if n <= int(o.get("corrupt_times", "1")) and body:
                    body = bytes([body[0] ^ 0xFF]) + body[1:]
            if not is_probe and "wrong_range" in o and count(key + "#wrong") <= int(o["wrong_range"]):
                content_range = f"bytes {start + 1}-{end + 1}/{size}"
            if not is_probe and "short" in o and count(key + "#short") <= int(o["short"]):
                body = body[: len(body) // 2]

        stall_after = cut_after = None
        if not is_probe and status == 206 and "stall_after" in o:
            if count(key + "#stall") <= int(o.get("stall_count", "1")):
                stall_after = int(o["stall_after"])
        if not is_probe and "cut_after" in o:
            if count(key + "#cut") <= int(o.get("cut_count", "1")):
                cut_after = int(o["cut_after"])

        if "delay" in o and not is_probe:
            time.sleep(float(o["delay"]))
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if content_range:
            self.send_header("Content-Range", content_range)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        sent = 0
        try:
            limit = stall_after if stall_after is not None else cut_after
            if limit is not None:
                self.wfile.write(body[:limit])
                self.wfile.flush()
                sent = min(limit, len(body))
                if stall_after is not None:
                    self.finish_log(status, sent)
                    time.sleep(float(o.get("stall_seconds", "600")))
                else:
                    self.finish_log(status, sent)
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            view = memoryview(body)
            step = 1 << 16
            for i in range(0, len(body), step):
                self.wfile.write(view[i:i + step])
            sent = len(body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.finish_log(status, sent)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--second-host", default="")
    parser.add_argument("--lifetime", type=int, default=900)
    ARGS = parser.parse_args()
    ARGS.root = os.path.abspath(ARGS.root)
    servers = [Server(("127.0.0.1", 0), Handler)]
    if ARGS.second_host:
        servers.append(Server((ARGS.second_host, 0), Handler))
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    tmp = ARGS.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(" ".join(str(s.server_address[1]) for s in servers) + "\n")
    os.rename(tmp, ARGS.port_file)
    time.sleep(ARGS.lifetime)
    return 0


if __name__ == "__main__":
    sys.exit(main())
