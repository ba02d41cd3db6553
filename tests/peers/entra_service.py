#!/usr/bin/env python3
"""A stand-in Microsoft identity service on loopback for the Entra sign-in tests.

Speaks {tenant}/oauth2/v2.0/devicecode, /token and /authorize the way the real service does
for the grants the core uses (device code, authorization code with PKCE, refresh token, client
credentials). What a person would do in the browser is a plain GET:
  /device?code=<user code>&account=<name>[&decline=1]   enters a device code
  the /authorize page redirects at once to the redirect address, signed in as login_hint, or
  as test_account when given; test_bad_state=1 sends a state of its own.
/_requests answers how many OAuth requests arrived (a check that nothing was asked).
Access tokens of accounts whose name starts with "short" last one second.
"""
import argparse
import base64
import hashlib
import json
import secrets
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
DEVICE = {}    # device_code -> dict
USER_CODES = {}  # user_code -> device_code
CODES = {}     # authorization code -> dict
REFRESH = {}   # refresh token -> dict(account, tenant, client)
COUNT = {"oauth": 0}
SERVICE_PRINCIPALS = {"11111111-2222-3333-4444-555555555555": "sp-secret"}


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def id_token(account, tenant, client):
    head = b64url(json.dumps({"alg": "none", "typ": "JWT"}).encode())
    body = b64url(json.dumps({"preferred_username": account, "tid": "tid-" + tenant, "aud": client}).encode())
    return head + "." + body + ".sig"


def tokens(account, tenant, client, scope):
    refresh = "rt-" + secrets.token_urlsafe(16)
    with LOCK:
        REFRESH[refresh] = {"account": account, "tenant": tenant, "client": client}
    return {
        "token_type": "Bearer",
        "scope": scope,
        "expires_in": 1 if account.lower().startswith("short") else 3600,
        "access_token": "at-" + secrets.token_urlsafe(16),
        "refresh_token": refresh,
        "id_token": id_token(account, tenant, client),
    }


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_json(self, status, obj):
        body = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_text(self, status, text):
        body = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/_requests":
            with LOCK:
                return self.send_json(200, {"oauth": COUNT["oauth"]})
        if url.path == "/device":
            with LOCK:
                dc = USER_CODES.get(q.get("code", ""))
                if dc and dc in DEVICE:
                    DEVICE[dc]["state"] = "declined" if q.get("decline") else "approved"
                    DEVICE[dc]["account"] = q.get("account", "")
                    return self.send_text(200, "code accepted")
            return self.send_text(404, "unknown code")
        parts = url.path.strip("/").split("/")
        if len(parts) == 4 and parts[1:] == ["oauth2", "v2.0", "authorize"]:
            with LOCK:
                COUNT["oauth"] += 1
            redirect = q.get("redirect_uri", "")
            if (not redirect.startswith("http://localhost:") or q.get("response_type") != "code"
                    or q.get("code_challenge_method") != "S256" or not q.get("code_challenge")
                    or not q.get("state")):
                return self.send_text(400, "bad authorize request")
            code = "ac-" + secrets.token_urlsafe(16)
            with LOCK:
                CODES[code] = {"account": q.get("test_account") or q.get("login_hint", ""),
                               "tenant": parts[0], "client": q.get("client_id", ""),
                               "redirect": redirect, "challenge": q["code_challenge"],
                               "scope": q.get("scope", "")}
            state = "forged-state" if q.get("test_bad_state") else q["state"]
            location = redirect + "/?" + urllib.parse.urlencode({"code": code, "state": state})
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_text(404, "not found")

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
        parts = url.path.strip("/").split("/")
        if len(parts) != 4 or parts[1:3] != ["oauth2", "v2.0"]:
            return self.send_text(404, "not found")
        tenant, what = parts[0], parts[3]
        with LOCK:
            COUNT["oauth"] += 1
        if what == "devicecode":
            dc = "dc-" + secrets.token_urlsafe(16)
            user_code = secrets.token_hex(4).upper()
            with LOCK:
                DEVICE[dc] = {"state": "pending", "tenant": tenant, "client": form.get("client_id", ""),
                              "scope": form.get("scope", ""), "account": ""}
                USER_CODES[user_code] = dc
            host = self.headers.get("Host", "127.0.0.1")
            page = "http://%s/device" % host
            return self.send_json(200, {
                "device_code": dc, "user_code": user_code, "verification_uri": page,
                "expires_in": 900, "interval": 1,
                "message": "To sign in, use a web browser to open the page %s and enter the code %s to authenticate."
                           % (page, user_code)})
        if what != "token":
            return self.send_text(404, "not found")
        grant = form.get("grant_type", "")
        client = form.get("client_id", "")
        scope = form.get("scope", "")
        if grant == "urn:ietf:params:oauth:grant-type:device_code":
            with LOCK:
                d = DEVICE.get(form.get("device_code", ""))
                if d is None:
                    return self.send_json(400, {"error": "expired_token", "error_description": "unknown code"})
                if d["state"] == "pending":
                    return self.send_json(400, {"error": "authorization_pending",
                                                "error_description": "AADSTS70016: pending"})
                if d["state"] == "declined":
                    return self.send_json(400, {"error": "authorization_declined",
                                                "error_description": "declined"})
                del DEVICE[form["device_code"]]
            return self.send_json(200, tokens(d["account"], d["tenant"], d["client"], d["scope"]))
        if grant == "authorization_code":
            with LOCK:
                c = CODES.pop(form.get("code", ""), None)
            verifier = form.get("code_verifier", "")
            if (c is None or c["redirect"] != form.get("redirect_uri") or c["client"] != client
                    or b64url(hashlib.sha256(verifier.encode()).digest()) != c["challenge"]):
                return self.send_json(400, {"error": "invalid_grant",
                                            "error_description": "AADSTS70000: the code or its verifier is wrong"})
            return self.send_json(200, tokens(c["account"], c["tenant"], client, c["scope"]))
        if grant == "refresh_token":
            with LOCK:
                r = REFRESH.pop(form.get("refresh_token", ""), None)
            if r is None or r["client"] != client:
                return self.send_json(400, {"error": "invalid_grant",
                                            "error_description": "AADSTS700082: the refresh token has expired"})
            return self.send_json(200, tokens(r["account"], r["tenant"], client, scope))
        if grant == "client_credentials":
            if SERVICE_PRINCIPALS.get(client) != form.get("client_secret"):
                return self.send_json(401, {"error": "invalid_client",
                                            "error_description": "AADSTS7000215: Invalid client secret provided."})
            return self.send_json(200, {"token_type": "Bearer", "expires_in": 3600,
                                        "access_token": "sp-" + secrets.token_urlsafe(16)})
        return self.send_json(400, {"error": "unsupported_grant_type"})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    args = ap.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(args.port_file + ".tmp", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
