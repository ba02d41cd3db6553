#!/usr/bin/python3
"""HTTP servers for a git remote's sign-in: one on 127.0.0.2 that asks for Basic sign-in and
records every Authorization header it receives; one on 127.0.0.1 that answers every request
with a 302 to the same path there; and one on 127.0.0.1 that asks for Basic sign-in first and
answers a request that carries it with that 302.

  redirecting_git_http.py STATE_DIR   writes "<redirect port> <sign-in port> <signed redirect
                                      port>" to STATE_DIR/ports
                                      and each received header, one a line, to STATE_DIR/received
"""
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE = sys.argv[1]
LOCK = threading.Lock()


class Quiet(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, headers):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()


class SignIn(Quiet):
    def do_GET(self):
        header = self.headers.get("Authorization")
        if header is not None:
            with LOCK, open(os.path.join(STATE, "received"), "a", encoding="utf-8") as f:
                f.write(header + "\n")
        self.answer(401, [("WWW-Authenticate", 'Basic realm="git"')])

    do_POST = do_GET


def redirector(target_port):
    class Redirect(Quiet):
        def do_GET(self):
            self.answer(302, [("Location", "http://127.0.0.2:%d%s" % (target_port, self.path))])

        do_POST = do_GET

    return Redirect


def signed_redirector(target_port):
    class SignedRedirect(Quiet):
        def do_GET(self):
            if self.headers.get("Authorization") is None:
                self.answer(401, [("WWW-Authenticate", 'Basic realm="git"')])
            else:
                self.answer(302, [("Location", "http://127.0.0.2:%d%s" % (target_port, self.path))])

        do_POST = do_GET

    return SignedRedirect


def main():
    sign_in = ThreadingHTTPServer(("127.0.0.2", 0), SignIn)
    redirect = ThreadingHTTPServer(("127.0.0.1", 0), redirector(sign_in.server_address[1]))
    signed = ThreadingHTTPServer(("127.0.0.1", 0), signed_redirector(sign_in.server_address[1]))
    for server in (sign_in, redirect, signed):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    tmp = os.path.join(STATE, "ports.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("%d %d %d\n" % (redirect.server_address[1], sign_in.server_address[1], signed.server_address[1]))
    os.rename(tmp, os.path.join(STATE, "ports"))
    threading.Event().wait()


if __name__ == "__main__":
    main()
