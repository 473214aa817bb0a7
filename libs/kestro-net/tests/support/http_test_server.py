#!/usr/bin/env python3
"""A loopback HTTP or HTTPS server for tests, answering from a table of routes.

The table is a JSON object read afresh for every request, so a test can change it while the server runs:

    {"/latest.json": {"status": 200, "body": "{...}", "headers": {"Content-Type": "application/json"}},
     "/moved":       {"status": 302, "location": "https://127.0.0.1:PORT/latest.json"},
     "/stall":       {"stall_ms": 30000}}

A route is looked up by the whole request target first, then by its path without the query, then under "*"
(any target). An unknown target answers 404 "not found". Every request is appended to the log file as one JSON line: method, path, headers (names
in lower case) and body. The listening port is printed as "PORT <n>" once the server accepts connections.
"""

import argparse
import http.server
import json
import ssl
import sys
import threading
import time

LOG_LOCK = threading.Lock()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            with LOG_LOCK, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({
                    "method": self.command,
                    "path": self.path,
                    "headers": {k.lower(): v for k, v in self.headers.items()},
                    "body": body.decode("utf-8", "replace"),
                }) + "\n")
            with open(args.routes, encoding="utf-8") as f:
                routes = json.load(f)
            route = routes.get(self.path) or routes.get(self.path.split("?", 1)[0]) or routes.get("*")
            if route is None:
                route = {"status": 404, "body": "not found"}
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
