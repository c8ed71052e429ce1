#!/usr/bin/env python3
"""A small local stand-in for Quelton's hosted backend.

It speaks the endpoints the app's BackendClient uses:

  GET  /auth/v1/authorize          sign-in page (PKCE challenge + state kept)
  POST /auth/v1/authorize/decide   the page's form: redirects to the app with a code
  POST /auth/v1/token?grant_type=pkce           code + verifier -> session
  POST /auth/v1/token?grant_type=refresh_token  refresh token -> new session
  GET  /auth/v1/user               the signed-in user
  POST /auth/v1/logout             ends every session of the user
  GET  /rest/v1/remote_config      rows of a JSON file, filtered by column=eq.value

It prints "listening on http://127.0.0.1:<port>" once it accepts requests.
Tokens and codes are random, single-use where the protocol says so, and never
printed. Only for development and tests: it binds to 127.0.0.1.
"""

import argparse
import base64
import hashlib
import html
import json
import os
import secrets
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CODE_LIFETIME_S = 300


class Backend:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.args = args
        self.user = {
            "id": "00000000-0000-4000-8000-000000000001",
            "email": args.user_email,
            "aud": "authenticated",
            "role": "authenticated",
            "app_metadata": {"provider": "google"},
            "user_metadata": {"full_name": "Quelton Developer"},
        }
        self.pending = {}   # request id -> {challenge, redirect, state}
        self.codes = {}     # code -> {challenge, issued}
        self.access = {}    # access token -> expires_at
        self.refresh = set()
        self.load_state()

    # Sessions survive a restart when a state file is given.
    def load_state(self):
        path = self.args.state_file
        if not path or not os.path.exists(path):
            return
        try:
            with open(path) as f:
                state = json.load(f)
            self.access = {k: float(v) for k, v in state.get("access", {}).items()}
            self.refresh = set(state.get("refresh", []))
        except (OSError, ValueError):
            pass

    def save_state(self):
        path = self.args.state_file
        if not path:
            return
        tmp = path + ".tmp"
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump({"access": self.access, "refresh": sorted(self.refresh)}, f)
        os.replace(tmp, path)

    def new_session(self):
        now = time.time()
        access = secrets.token_urlsafe(32)
        refresh = secrets.token_urlsafe(32)
        expires_at = int(now + self.args.token_lifetime)
        self.access[access] = expires_at
        self.refresh.add(refresh)
        self.save_state()
        return {
            "access_token": access,
            "token_type": "bearer",
            "expires_in": self.args.token_lifetime,
            "expires_at": expires_at,
            "refresh_token": refresh,
            "user": self.user,
        }

    def valid_access(self, token):
        expires = self.access.get(token)
        return expires is not None and expires > time.time()


def b64url_sha256(text):
    digest = hashlib.sha256(text.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


class Handler(BaseHTTPRequestHandler):
    server_version = "QueltonDevBackend/1"
    backend = None  # set in main

    # Log method and path only: query strings carry states and challenges.
    def log_message(self, fmt, *args):
        if self.backend.args.quiet:
            return
        path = urllib.parse.urlsplit(self.path).path
        sys.stderr.write("dev-backend: %s %s -> %s\n" % (self.command, path, args[1] if len(args) > 1 else ""))

    def send_json(self, status, body, headers=None):
        data = json.dumps(body).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def send_error_json(self, status, error, description):
        self.send_json(status, {"error": error, "error_description": description})

    def send_html(self, status, text):
        data = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 65536:
            return None
        return self.rfile.read(length) if length else b""

    def key_ok(self):
        key = self.backend.args.key
        return not key or self.headers.get("apikey") == key

    def bearer(self):
        value = self.headers.get("Authorization") or ""
        return value[7:] if value.startswith("Bearer ") else None

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path == "/auth/v1/authorize":
            return self.authorize(query)
        if not self.key_ok():
            return self.send_error_json(401, "invalid_api_key", "Invalid API key")
        if url.path == "/auth/v1/user":
            with self.backend.lock:
                ok = self.backend.valid_access(self.bearer())
            if not ok:
                return self.send_error_json(401, "bad_jwt", "invalid JWT")
            return self.send_json(200, self.backend.user)
        if url.path.startswith("/rest/v1/"):
            return self.rest(url.path[len("/rest/v1/"):], query)
        self.send_error_json(404, "not_found", "No such endpoint")

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        body = self.read_body()
        if body is None:
            return self.send_error_json(413, "too_large", "Request body too large")
        if url.path == "/auth/v1/authorize/decide":
            return self.decide(urllib.parse.parse_qs(body.decode("utf-8", "replace")))
        if not self.key_ok():
            return self.send_error_json(401, "invalid_api_key", "Invalid API key")
        if url.path == "/auth/v1/token":
            try:
                payload = json.loads(body or b"{}")
            except ValueError:
                return self.send_error_json(400, "invalid_request", "Body is not JSON")
            if not isinstance(payload, dict):
                return self.send_error_json(400, "invalid_request", "Body is not a JSON object")
            grant = (query.get("grant_type") or [""])[0]
            if grant == "pkce":
                return self.exchange(payload)
            if grant == "refresh_token":
                return self.refresh(payload)
            return self.send_error_json(400, "unsupported_grant_type", "Unsupported grant type")
        if url.path == "/auth/v1/logout":
            token = self.bearer()
            with self.backend.lock:
                if not self.backend.valid_access(token):
                    return self.send_error_json(401, "bad_jwt", "invalid JWT")
                # scope=global: every session of the (one) user ends.
                self.backend.access.clear()
                self.backend.refresh.clear()
                self.backend.save_state()
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_error_json(404, "not_found", "No such endpoint")

    def authorize(self, query):
        def one(name):
            return (query.get(name) or [""])[0]
        redirect = one("redirect_to")
        if not redirect.startswith(self.backend.args.redirect_prefix):
            return self.send_html(400, "<p>This redirect address is not allowed.</p>")
        if one("code_challenge_method").lower() != "s256" or len(one("code_challenge")) < 43 or not one("state"):
            return self.send_html(400, "<p>A PKCE challenge (S256) and a state are required.</p>")
        request_id = secrets.token_urlsafe(16)
        with self.backend.lock:
            self.backend.pending[request_id] = {
                "challenge": one("code_challenge"),
                "redirect": redirect,
                "state": one("state"),
                "issued": time.time(),
            }
        email = html.escape(self.backend.user["email"])
        provider = html.escape(one("provider") or "google")
        page = f"""<!doctype html><html><head><meta charset="utf-8"><title>Quelton sign-in (development)</title>
<style>body{{font-family:sans-serif;background:#111;color:#eee;display:flex;justify-content:center;padding-top:80px}}
form{{background:#222;padding:32px;border-radius:16px;width:360px}}button{{font-size:16px;padding:10px 20px;margin:8px 8px 0 0;border-radius:10px;border:0}}
.ok{{background:#fff}}.no{{background:#444;color:#ddd}}</style></head><body>
<form method="post" action="/auth/v1/authorize/decide">
<h2>Quelton development sign-in</h2>
<p>Provider: {provider}<br>Sign in as <b>{email}</b>?</p>
<input type="hidden" name="request" value="{html.escape(request_id)}">
<button class="ok" name="decision" value="approve" id="approve">Sign in</button>
<button class="no" name="decision" value="deny" id="deny">Cancel</button>
</form></body></html>"""
        self.send_html(200, page)

    def decide(self, form):
        request_id = (form.get("request") or [""])[0]
        decision = (form.get("decision") or [""])[0]
        with self.backend.lock:
            pending = self.backend.pending.pop(request_id, None)
            if pending is None or time.time() - pending["issued"] > CODE_LIFETIME_S:
                return self.send_html(400, "<p>This sign-in request is unknown or has expired.</p>")
            params = {"state": pending["state"]}
            if decision == "approve":
                code = secrets.token_urlsafe(24)
                self.backend.codes[code] = {"challenge": pending["challenge"], "issued": time.time()}
                params["code"] = code
            else:
                params["error"] = "access_denied"
                params["error_description"] = "The user cancelled the sign-in."
        separator = "&" if "?" in pending["redirect"] else "?"
        location = pending["redirect"] + separator + urllib.parse.urlencode(params, quote_via=urllib.parse.quote)
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        body = ('<p>Returning to Quelton… If nothing happens, <a href="%s">open Quelton</a>.</p>'
                % html.escape(location, quote=True)).encode("utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def exchange(self, payload):
        code = payload.get("auth_code")
        verifier = payload.get("code_verifier")
        if not isinstance(code, str) or not isinstance(verifier, str):
            return self.send_error_json(400, "invalid_request", "auth_code and code_verifier are required")
        with self.backend.lock:
            entry = self.backend.codes.pop(code, None)  # single use, even when the check fails
            if entry is None or time.time() - entry["issued"] > CODE_LIFETIME_S:
                return self.send_error_json(400, "invalid_grant", "Invalid or expired authorization code")
            if not secrets.compare_digest(b64url_sha256(verifier), entry["challenge"]):
                return self.send_error_json(400, "invalid_grant", "Code verifier does not match the challenge")
            session = self.backend.new_session()
        self.send_json(200, session)

    def refresh(self, payload):
        token = payload.get("refresh_token")
        with self.backend.lock:
            if not isinstance(token, str) or token not in self.backend.refresh:
                return self.send_error_json(400, "invalid_grant", "Invalid Refresh Token: Refresh Token Not Found")
            self.backend.refresh.discard(token)  # rotation: a refresh token works once
            session = self.backend.new_session()
        self.send_json(200, session)

    def rest(self, table, query):
        if table != "remote_config":
            return self.send_error_json(404, "42P01", 'relation "public.%s" does not exist' % table)
        path = self.backend.args.remote_config
        try:
            with open(path, encoding="utf-8") as f:
                rows = json.load(f)
            if not isinstance(rows, list):
                raise ValueError("not a list")
        except (OSError, ValueError) as error:
            return self.send_error_json(500, "XX000", "remote_config is unreadable: %s" % type(error).__name__)
        for column, values in query.items():
            if column == "select":
                continue
            value = values[0]
            if not value.startswith("eq."):
                return self.send_error_json(400, "PGRST100", "Only eq. filters are supported")
            rows = [r for r in rows if isinstance(r, dict) and str(r.get(column)) == value[3:]]
        self.send_json(200, rows)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=54321, help="0 picks a free port")
    parser.add_argument("--key", default="", help="require this publishable key in the apikey header")
    parser.add_argument("--remote-config", default=os.path.join(here, "remote_config.json"))
    parser.add_argument("--state-file", default="", help="keep sessions across restarts in this file")
    parser.add_argument("--token-lifetime", type=int, default=3600, help="access token lifetime in seconds")
    parser.add_argument("--user-email", default="developer@quelton.local")
    parser.add_argument("--redirect-prefix", default="quelton://login-callback")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()

    Handler.backend = Backend(args)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
