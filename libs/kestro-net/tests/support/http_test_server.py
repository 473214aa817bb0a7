#!/usr/bin/env python3
"""A loopback HTTP or HTTPS server for tests, answering from a table of routes.

The table is a JSON object read afresh for every request, so a test can change it while the server runs:

    {"/latest.json": {"status": 200, "body": "{...}", "headers": {"Content-Type": "application/json"}},
     "/moved":       {"status": 302, "location": "https://127.0.0.1:PORT/latest.json"},
     "/stall":       {"stall_ms": 30000}}

A route may name OAuth 1.0a secrets, {"oauth": {"consumer_secret": "...", "token_secret": "..."}}: the server then
recomputes the HMAC-SHA1 signature of the request as received (its Authorization items, its query and, for a
form body, its fields; the https address of the path) and logs "oauth": true or false.

A route {"sequence": [route, route, ...]} answers its requests in turn, the last one again once the others are
used (INIT, APPEND and FINALIZE of one upload share a path).

A route is looked up by the whole request target first, then by its path without the query, then under "*"
(any target). An unknown target answers 404 "not found". Every request is appended to the log file as one JSON line: method, path, headers (names
in lower case) and body. The listening port is printed as "PORT <n>" once the server accepts connections.
"""

import argparse
import base64
import hashlib
import hmac
import http.server
import re
import urllib.parse
import json
import ssl
import sys
import threading
import time

LOG_LOCK = threading.Lock()


def oauth_valid(secrets, method, host, target, headers, body):
    """Recomputes the request's OAuth 1.0a HMAC-SHA1 signature (RFC 5849) and compares it."""
    auth = headers.get("Authorization", "")
    if not auth.startswith("OAuth "):
        return False
    items = dict(re.findall(r'([a-z_]+)="([^"]*)"', auth))
    given = urllib.parse.unquote(items.pop("oauth_signature", ""))
    params = [(k, urllib.parse.unquote(v)) for k, v in items.items()]
    path, _, query = target.partition("?")
    params += urllib.parse.parse_qsl(query, keep_blank_values=True)
    if headers.get("Content-Type", "").startswith("application/x-www-form-urlencoded"):
        params += urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True)
    enc = lambda s: urllib.parse.quote(s, safe="-._~")
    normalized = "&".join(sorted(enc(k) + "=" + enc(v) for k, v in params))
    base = "&".join([method.upper(), enc("https://" + host + path), enc(normalized)])
    key = enc(secrets["consumer_secret"]) + "&" + enc(secrets["token_secret"])
    digest = base64.b64encode(hmac.new(key.encode(), base.encode(), hashlib.sha1).digest()).decode()
    return hmac.compare_digest(digest, given)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        counts = {}

        def log_message(self, *unused):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            with open(args.routes, encoding="utf-8") as f:
                routes = json.load(f)
            route = routes.get(self.path) or routes.get(self.path.split("?", 1)[0]) or routes.get("*")
            if route is None:
                route = {"status": 404, "body": "not found"}
            entry = {
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(body).decode(),
            }
            if "oauth" in route:
                entry["oauth"] = oauth_valid(route["oauth"], self.command, self.headers.get("Host", ""),
                                             self.path, self.headers, body)
            with LOG_LOCK, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
            if "sequence" in route:
                # Answers in turn: the first request gets the first answer, the last one repeats.
                with LOG_LOCK:
                    counts = Handler.counts
                    n = counts.get(self.path, 0)
                    counts[self.path] = n + 1
                route = route["sequence"][min(n, len(route["sequence"]) - 1)]
            if route.get("stall_ms"):
                # Sends nothing at all until the time is up (or the client has gone).
                time.sleep(route["stall_ms"] / 1000.0)
            payload = route.get("body", "").encode("utf-8")
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if "location" in route:
                self.send_header("Location", route["location"])
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(payload)

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = answer

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake happens on first use, in the thread of the connection, not in the accepting loop.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
