#!/usr/bin/env python3
"""HTTPS test peer for the update checker, started by the tests on loopback.

Usage: update_server.py ROOT CERT KEY

Prints the port it listens on as its first line. The first path segment of a
request picks a behaviour; the rest is the path the engine asks for:

  /ok/quorvel/check_updates.php  ROOT/reply.txt
  /ok/quorvel/updates/NAME       ROOT/updates/NAME (404 when missing)
  /chunked/...                   as /ok, chunked, without a Content-Length
  /stall/...                     headers and a few bytes, then silence
  /redirect-https/REST           302 to https://localhost:PORT/ok/REST
  /redirect-http/REST            302 to http://127.0.0.1:PORT/ok/REST
  /redirect-file/REST            302 to file:///etc/hostname
  /redirect-loop/REST            302 to itself

Every request line is appended to ROOT/requests.log.
"""

import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

ROOT, CERT, KEY = sys.argv[1:4]
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOG_LOCK, open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        mode, _, rest = self.path.lstrip("/").partition("/")
        rest = "/" + rest
        port = self.server.server_address[1]
        if mode.startswith("redirect-"):
            target = {
                "redirect-https": f"https://localhost:{port}/ok{rest}",
                "redirect-http": f"http://127.0.0.1:{port}/ok{rest}",
                "redirect-file": "file:///etc/hostname",
                "redirect-loop": self.path,
            }.get(mode)
            if target is None:
                return self.send_error(404)
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = self.body_for(urllib.parse.urlsplit(rest).path)
        if body is None or mode not in ("ok", "chunked", "stall"):
            return self.send_error(404)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(body), 65536):
                chunk = body[start:start + 65536]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "stall":
            self.wfile.write(body[:1])
            self.wfile.flush()
            time.sleep(120)
            return
        self.wfile.write(body)

    @staticmethod
    def body_for(path):
        if path == "/quorvel/check_updates.php":
            name = os.path.join(ROOT, "reply.txt")
        elif path.startswith("/quorvel/updates/"):
            name = os.path.join(ROOT, "updates", urllib.parse.unquote(path[len("/quorvel/updates/"):]))
        else:
            return None
        try:
            with open(name, "rb") as f:
                return f.read()
        except OSError:
            return None


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate end the handshake early


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
