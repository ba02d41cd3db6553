#!/usr/bin/env python3
"""Git's smart HTTP protocol on loopback: Debian git's `git http-backend` behind a small server.

Repositories live under --root and are served as /open/<repo>... (no sign-in needed; an
Authorization header sent anyway is still read) and /auth/<repo>... (HTTP basic authentication
with --password and any user name; without it: 401 and a Basic challenge). Every request is
logged to --log as one JSON line: method, path, whether an Authorization header came, and the
user name it carried (null when none).
"""
import argparse
import base64
import json
import os
import subprocess
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()
MAX_BODY = 64 << 20


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = ""
    password = ""
    log_path = ""

    def log_message(self, *args):
        pass

    def note(self, record):
        with LOG_LOCK, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")

    def credentials(self):
        header = self.headers.get("Authorization")
        if header is None:
            return False, None, None
        kind, _, value = header.partition(" ")
        if kind.lower() != "basic":
            return True, None, None
        try:
            user, _, password = base64.b64decode(value.strip(), validate=True).decode("utf-8").partition(":")
        except Exception:
            return True, None, None
        return True, user, password

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body)
                if len(body) + size > MAX_BODY:
                    raise ValueError("body too large")
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            raise ValueError("body too large")
        return self.rfile.read(length) if length else b""

    def reply(self, status, headers, body):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve(self):
        url = urllib.parse.urlsplit(self.path)
        sent, user, password = self.credentials()
        self.note({"method": self.command, "path": url.path, "authorization": sent, "user": user})
        body = self.read_body() if self.command == "POST" else b""
        area, _, rest = url.path.lstrip("/").partition("/")
        if area not in ("open", "auth") or not rest or ".." in rest.split("/"):
            self.reply(404, [("Content-Type", "text/plain")], b"not found\n")
            return
        if area == "auth" and (user is None or password != self.password):
            self.reply(401, [("WWW-Authenticate", 'Basic realm="orvel-git"'), ("Content-Type", "text/plain")],
                       b"sign in\n")
            return
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "GIT_PROJECT_ROOT": self.root,
            "GIT_HTTP_EXPORT_ALL": "1",
            "PATH_INFO": "/" + rest,
            "QUERY_STRING": url.query,
            "REQUEST_METHOD": self.command,
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(len(body)),
            "REMOTE_USER": user or "anonymous",
            "REMOTE_ADDR": self.client_address[0],
            "GIT_CONFIG_NOSYSTEM": "1",
            "HOME": self.root,
            # Pushes are allowed, and the repositories the tests made belong to them.
            "GIT_CONFIG_COUNT": "2",
            "GIT_CONFIG_KEY_0": "http.receivepack",
            "GIT_CONFIG_VALUE_0": "true",
            "GIT_CONFIG_KEY_1": "safe.directory",
            "GIT_CONFIG_VALUE_1": "*",
        }
        if self.headers.get("Content-Encoding"):
            env["HTTP_CONTENT_ENCODING"] = self.headers["Content-Encoding"]
        if self.headers.get("Git-Protocol"):
            env["GIT_PROTOCOL"] = self.headers["Git-Protocol"]
        done = subprocess.run(["git", "http-backend"], input=body, env=env, capture_output=True, timeout=120)
        head, _, payload = done.stdout.partition(b"\r\n\r\n")
        if not _:
            head, _, payload = done.stdout.partition(b"\n\n")
        status, headers = 200, []
        for line in head.decode("latin-1").splitlines():
            key, _, value = line.partition(":")
            if key.lower() == "status":
                status = int(value.strip().split()[0])
            elif key:
                headers.append((key.strip(), value.strip()))
        self.reply(status, headers, payload)

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--password-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port-file", required=True)
    args = ap.parse_args()
    Handler.root = args.root
    Handler.log_path = args.log
    with open(args.password_file, encoding="utf-8") as f:
        Handler.password = f.read().strip()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
