#!/usr/bin/env python3
"""Serves one page over https on 127.0.0.1 for the tests.

Usage: https_server.py CERT KEY PAGE_PATH PAGE_FILE SECONDS
Prints the chosen port, then one line per request ("GET /path"). Ends on
SIGTERM, when the process that started it is gone, or after SECONDS.
"""
import http.server
import os
import ssl
import sys
import threading
import time

cert, key, page_path, page_file, limit = sys.argv[1:6]
with open(page_file, "rb") as f:
    page = f.read()

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
lock = threading.Lock()


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        say("GET " + self.path)
        if self.path.split("?")[0] == page_path:
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so one idle
        # client cannot hold up the others.
        request.settimeout(20)
        with ctx.wrap_socket(request, server_side=True) as tls:
            self.RequestHandlerClass(tls, client_address, self)

    def handle_error(self, request, client_address):
        pass


def watchdog(parent, deadline):
    while time.monotonic() < deadline and os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


server = Server(("127.0.0.1", 0), Handler)
threading.Thread(target=watchdog, args=(os.getppid(), time.monotonic() + float(limit)), daemon=True).start()
say(str(server.server_address[1]))
server.serve_forever()
