#!/usr/bin/env python3
"""Static pages on loopback for the hidden web page's tests, plus three answers that a static
server cannot give:

  /redirect?to=URL       302 to URL
  /cookies?set=NAME=VAL  a page that shows the Cookie header it was sent ("sent: ..."), and sets
                         NAME=VAL for a day when asked
  /slow?ms=N             a blank page after N milliseconds (at most 20000)

Every request is logged to stderr as http.server does ("GET /path HTTP/1.1").
"""
import html
import sys
import time
import urllib.parse
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer


class Handler(SimpleHTTPRequestHandler):
    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query)
        if parts.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query.get("to", ["/"])[0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if parts.path == "/cookies":
            sent = self.headers.get("Cookie", "")
            body = ('<!doctype html><html><head><meta charset="utf-8"><title>Cookies</title></head>'
                    '<body><p>sent: %s</p></body></html>' % html.escape(sent)).encode()
            self.send_response(200)
            if "set" in query:
                self.send_header("Set-Cookie", query["set"][0] + "; Max-Age=86400; Path=/")
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if parts.path == "/slow":
            time.sleep(min(int(query.get("ms", ["1000"])[0]), 20000) / 1000.0)
            self.path = "/blank.html"
        super().do_GET()


def main():
    directory, port = sys.argv[1], int(sys.argv[2])
    handler = lambda *a, **k: Handler(*a, directory=directory, **k)
    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer(("127.0.0.1", port), handler).serve_forever()


if __name__ == "__main__":
    main()
