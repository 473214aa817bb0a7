#!/usr/bin/env python3
"""The X and YouTube upload stand-in of publish_bench: HTTPS on loopback, answering the routes the uploads use,
reading every body to its end in 1 MiB pieces and keeping only byte counts, so a 1 GB upload costs it no memory.

    sink_server.py CERT KEY      prints "PORT <n>" once it accepts connections

Routes (anything else answers 404):
    POST /1.1/media/upload.json   form INIT -> {"media_id_string": "987"}; form FINALIZE -> {} (processed);
                                  multipart APPEND -> 204, its "media" part's bytes counted under "x"
    POST /2/tweets                -> 201 {"data": {"id": "1799"}}
    POST /token                   -> {"access_token": "bench-token"}
    POST /upload/youtube/v3/videos?... -> 200 with Location https://127.0.0.1:PORT/put-target
    PUT  /put-target              -> 200 {"id": "bench-video"}, the body's bytes counted under "put"
    GET  /counts                  -> {"x": bytes, "put": bytes, "segments": n}, then the counts restart at 0
A body is read by its Content-Length; a request without one is refused (411), so nothing is guessed.
"""
import http.server
import json
import re
import ssl
import sys
import threading

COUNTS = {"x": 0, "put": 0, "segments": 0}
LOCK = threading.Lock()
PIECE = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def length(self):
        value = self.headers.get("Content-Length")
        if value is None or not value.isdigit():
            self.answer(411, b"length required")
            return None
        return int(value)

    def drain(self, length):
        """Reads `length` bytes; answers how many came and the first and last KiB (for the multipart framing)."""
        got, head, tail = 0, b"", b""
        while got < length:
            piece = self.rfile.read(min(PIECE, length - got))
            if not piece:
                break
            if len(head) < 1024:
                head += piece[: 1024 - len(head)]
            tail = (tail + piece)[-1024:]
            got += len(piece)
        return got, head, tail

    def do_GET(self):
        if self.path == "/counts":
            with LOCK:
                body = json.dumps(COUNTS).encode()
                COUNTS.update({"x": 0, "put": 0, "segments": 0})
            return self.answer(200, body, {"Content-Type": "application/json"})
        self.answer(404, b"not found")

    def do_POST(self):
        length = self.length()
        if length is None:
            return
        kind = self.headers.get("Content-Type", "")
        if self.path == "/1.1/media/upload.json" and kind.startswith("multipart/form-data"):
            got, head, tail = self.drain(length)
            # The media part starts after its own headers and ends before the closing boundary.
            start = head.find(b'name="media"')
            start = head.find(b"\r\n\r\n", start) + 4 if start >= 0 else -1
            end = tail.rfind(b"\r\n--")
            if got != length or start < 4 or end < 0:
                return self.answer(400, b"bad segment")
            with LOCK:
                COUNTS["x"] += got - start - (len(tail) - end)
                COUNTS["segments"] += 1
            return self.answer(204)
        got, head, _ = self.drain(length)
        if got != length:
            return self.answer(400, b"short body")
        text = head.decode("utf-8", "replace")
        if self.path == "/1.1/media/upload.json" and "command=INIT" in text:
            return self.answer(200, b'{"media_id": 987, "media_id_string": "987"}')
        if self.path == "/1.1/media/upload.json" and "command=FINALIZE" in text:
            return self.answer(200, b"{}")
        if self.path == "/2/tweets":
            return self.answer(201, b'{"data": {"id": "1799"}}')
        if self.path == "/token":
            return self.answer(200, b'{"access_token": "bench-token"}')
        if self.path.startswith("/upload/youtube/v3/videos?"):
            port = self.server.server_address[1]
            return self.answer(200, b"", {"Location": f"https://127.0.0.1:{port}/put-target"})
        self.answer(404, b"not found")

    def do_PUT(self):
        length = self.length()
        if length is None:
            return
        got, _, _ = self.drain(length)
        if self.path != "/put-target" or got != length:
            return self.answer(400, b"bad put")
        with LOCK:
            COUNTS["put"] += got
        self.answer(200, b'{"id": "bench-video"}')


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
