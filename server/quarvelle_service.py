#!/usr/bin/env python3
"""The reference web service of Quarvelle: what the program's update check, feedback upload
and crash report talk to. Standard library only (http.server and ssl), HTTPS only.

    python3 server/quarvelle_service.py --cert cert.pem --key key.pem --store /srv/quarvelle

Requests (paths below an optional --prefix):
  POST latest          form field "ver"; answers the text of STORE/latest.txt, for example
                       "Version: 1.4.2.7\\r\\nLanding: https://example.org/download" (sent without
                       a final line break; the program reads key: value lines)
  POST feedback        form fields version, type, comments, email and the files bin and log;
                       stored under STORE/feedback/<time>-<n>/ (fields.json, bin.<name>,
                       log.<name>); answers "OK"
  GET  support/report  the crash report's rows in the query; stored under
                       STORE/reports/<time>-<n>.txt; answers a short page

--test-endpoints adds the fault answers the program's tests need (under "test/") and keeps
the last raw request of each path in STORE (last-<path>.body and .headers). Never use it
for a public service.
"""

import argparse
import datetime
import itertools
import json
import os
import re
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 * 1024 * 1024  # the program sends at most a 16 MiB snapshot and a 16 MiB log
counter = itertools.count(1)
counter_lock = threading.Lock()


def next_name():
    with counter_lock:
        n = next(counter)
    return datetime.datetime.utcnow().strftime("%Y%m%dT%H%M%S") + "-%d" % n


def parse_form(body, boundary):
    """The program's multipart body: each part opens with "--B\\r\\n" and closes with
    "\\r\\n--B\\r\\n"; there is no final "--B--" (a standard closing one is accepted too)."""
    opening = b"--" + boundary + b"\r\n"
    closing = b"\r\n--" + boundary + b"\r\n"
    fields, files = {}, {}
    pos = 0
    while pos < len(body):
        if body.startswith(b"--" + boundary + b"--", pos):
            break
        if not body.startswith(opening, pos):
            raise ValueError("part %d does not open with the boundary" % pos)
        pos += len(opening)
        head_end = body.find(b"\r\n\r\n", pos)
        if head_end < 0:
            raise ValueError("part headers do not end")
        headers = body[pos:head_end].decode("utf-8", "replace")
        start = head_end + 4
        end = body.find(closing, start)
        if end < 0:
            final = body.find(b"\r\n--" + boundary + b"--", start)
            if final < 0:
                raise ValueError("part does not close")
            end, pos = final, len(body)
        else:
            pos = end + len(closing)
        content = body[start:end]
        disposition = re.search(r'Content-Disposition: form-data; name="([^"]*)"(; filename="([^"]*)")?',
                                headers)
        if not disposition:
            raise ValueError("part without a form-data name")
        name, filename = disposition.group(1), disposition.group(3)
        if filename is None:
            fields[name] = content.decode("utf-8", "replace")
        else:
            files[name] = (filename, content)
    return fields, files


def safe_name(name):
    name = os.path.basename(name.replace("\\", "/")) or "file"
    name = re.sub(r"[^A-Za-z0-9._ ()-]", "_", name).lstrip(".")
    return name[:120] or "file"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuarvelleService/1"

    def log_message(self, fmt, *args):
        if not self.server.quiet:
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def route(self):
        path = urllib.parse.urlsplit(self.path).path.lstrip("/")
        prefix = self.server.prefix
        if prefix:
            if not path.startswith(prefix):
                return None
            path = path[len(prefix):]
        return path

    def answer(self, status, body=b"", content_type="text/plain; charset=utf-8", length=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length < 0 or length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length)

    def keep_last(self, path, body):
        if not self.server.test_endpoints:
            return
        key = re.sub(r"[^A-Za-z0-9]+", "-", path).strip("-") or "root"
        store = self.server.store
        with open(os.path.join(store, "last-%s.body" % key), "wb") as f:
            f.write(body)
        with open(os.path.join(store, "last-%s.headers" % key), "w") as f:
            f.write(self.requestline + "\n" + str(self.headers))

    def do_POST(self):
        path = self.route()
        try:
            body = self.read_body()
        except ValueError:
            return self.answer(413, b"too large")
        if path is None:
            return self.answer(404, b"not found")
        self.keep_last(path, body)
        if self.server.test_endpoints and path.startswith("test/"):
            return self.test_answer(path[5:], body)
        boundary = None
        match = re.match(r"multipart/form-data; *boundary=(\S+)", self.headers.get("Content-Type", ""))
        if match:
            boundary = match.group(1).encode()
        try:
            fields, files = parse_form(body, boundary) if boundary and body else ({}, {})
        except ValueError as e:
            return self.answer(400, str(e).encode())
        if path == "latest":
            return self.latest(fields)
        if path == "feedback":
            return self.feedback(fields, files)
        return self.answer(404, b"not found")

    def do_GET(self):
        path = self.route()
        if path == "support/report":
            return self.report()
        return self.answer(404, b"not found")

    def latest(self, fields):
        try:
            with open(os.path.join(self.server.store, "latest.txt"), "rb") as f:
                text = f.read().rstrip(b"\r\n\t ")
        except OSError:
            return self.answer(503, b"no release published")
        self.log_message("update check from version %s", fields.get("ver", "?"))
        return self.answer(200, text)

    def feedback(self, fields, files):
        folder = os.path.join(self.server.store, "feedback", next_name())
        os.makedirs(folder)
        with open(os.path.join(folder, "fields.json"), "w", encoding="utf-8") as f:
            json.dump({"fields": fields, "files": {k: v[0] for k, v in files.items()}}, f,
                      ensure_ascii=False, indent=1)
        for key, (filename, content) in files.items():
            with open(os.path.join(folder, "%s.%s" % (safe_name(key), safe_name(filename))), "wb") as f:
                f.write(content)
        return self.answer(200, b"OK")

    def report(self):
        query = urllib.parse.urlsplit(self.path).query
        rows = urllib.parse.parse_qsl(query, keep_blank_values=True)
        folder = os.path.join(self.server.store, "reports")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, next_name() + ".txt"), "w", encoding="utf-8") as f:
            for name, value in rows:
                f.write("%15.15s : %s\n" % (name, value))
        page = (b"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quarvelle</title></head>"
                b"<body><p>Thank you. The crash report has been received.</p></body></html>")
        return self.answer(200, page, "text/html; charset=utf-8")

    def test_answer(self, what, body):
        parts = what.split("/")
        if parts[0] == "echo":
            return self.answer(200, body, "application/octet-stream")
        if parts[0] == "status":
            return self.answer(int(parts[1]), b"status")
        if parts[0] == "text":  # the rest of the path, unquoted, as the reply
            return self.answer(200, urllib.parse.unquote("/".join(parts[1:])).encode())
        if parts[0] == "length":  # announce one length, send another, close
            announced, sent = int(parts[1]), int(parts[2])
            return self.answer(200, b"x" * sent, length=announced)
        if parts[0] == "huge":
            return self.answer(200, b"y" * int(parts[1]))
        if parts[0] == "unannounced":  # no length: the end of the reply is the end of the connection
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"z" * int(parts[1]))
            self.close_connection = True
            return
        if parts[0] == "slow":  # nothing for a while, then the answer
            time.sleep(int(parts[1]) / 1000.0)
            return self.answer(200, b"late")
        if parts[0] == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
            return
        return self.answer(404, b"no such test answer")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, store, prefix, test_endpoints, quiet):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, Handler)
        self.context = context
        self.store = store
        self.prefix = prefix
        self.test_endpoints = test_endpoints
        self.quiet = quiet

    def get_request(self):
        sock, addr = super().get_request()
        # The handshake runs on the request's own thread, so a client that never finishes it
        # holds up nobody else.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        if not self.quiet:
            super().handle_error(request, client_address)


def main():
    p = argparse.ArgumentParser(description="The reference web service of Quarvelle (HTTPS).")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=8443, help="port (default 8443; 0 picks a free one)")
    p.add_argument("--cert", required=True, help="the server's certificate chain (PEM)")
    p.add_argument("--key", required=True, help="the server's private key (PEM)")
    p.add_argument("--store", required=True, help="folder for latest.txt and the uploads")
    p.add_argument("--prefix", default="", help="path below the host, e.g. quarvelle/")
    p.add_argument("--test-endpoints", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--quiet", action="store_true", help="no request log on standard error")
    a = p.parse_args()

    os.makedirs(a.store, exist_ok=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(a.cert, a.key)
    prefix = a.prefix.strip("/")
    server = Server((a.host, a.port), context, a.store, prefix + "/" if prefix else "",
                    a.test_endpoints, a.quiet)
    host = "[%s]" % a.host if ":" in a.host else a.host
    print("listening on https://%s:%d/%s" % (host, server.server_address[1], server.prefix), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
