#!/usr/bin/env python3
"""A small local stand-in for the model hub, for development and tests.

It serves the model folders under --root (one folder per repository id,
"<root>/<owner>/<name>/...") with the hub's HTTP interface:

  GET /api/models/<owner>/<name>/tree/<rev>?recursive=true   file list, paged
  GET /api/models/<owner>/<name>/revision/<rev>               {"sha": ...}
  GET /<owner>/<name>/resolve/<rev>/<path>                    one file

Large files ("LFS" files: *.safetensors, *.bin, *.npz, *.gguf, and any file
of at least --lfs-min-size bytes) are listed with an "lfs" object (SHA-256)
and their download redirects to a second server on another port, as the real
hub redirects to its storage host. Other files are listed with git's blob
SHA-1 as "oid" and served directly. Pages hold --page-size entries and point
to the next one with a `Link: <...>; rel="next"` header.

Tests steer faults and read what was asked through two control endpoints:

  POST /__faults  JSON {"corrupt": [paths], "slow": [paths], "missing": [paths],
                        "status": {path: code}, "extra_entries": [entries],
                        "next_link": "<absolute address for the first page's Link>"}
  GET  /__log     JSON list of {"server", "method", "path", "authorization"}

With --token T the hub (not the storage host) answers 401 unless a request
carries "Authorization: Bearer T". It prints "listening on <hub address>" and
"storage on <storage address>" once both accept requests. It binds to
127.0.0.1 only.
"""

import argparse
import hashlib
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LFS_SUFFIXES = (".safetensors", ".bin", ".npz", ".gguf")
FAKE_COMMIT = "0123456789abcdef0123456789abcdef01234567"


class Hub:
    def __init__(self, args):
        self.args = args
        self.root = os.path.realpath(args.root)
        self.lock = threading.Lock()
        self.faults = {}
        self.log = []
        self.storage_url = ""
        self.hashes = {}  # (path, size, mtime) -> (sha1 blob, sha256)

    def record(self, server, handler):
        with self.lock:
            self.log.append({
                "server": server,
                "method": handler.command,
                "path": handler.path,
                "authorization": handler.headers.get("Authorization") is not None,
            })

    def fault(self, name, default):
        with self.lock:
            return self.faults.get(name, default)

    def repo_folder(self, repo_id):
        parts = repo_id.split("/")
        if len(parts) != 2 or any(p in ("", ".", "..") for p in parts):
            return None
        folder = os.path.realpath(os.path.join(self.root, *parts))
        if not folder.startswith(self.root + os.sep) or not os.path.isdir(folder):
            return None
        return folder

    def file_hashes(self, full):
        stat = os.stat(full)
        key = (full, stat.st_size, stat.st_mtime_ns)
        with self.lock:
            cached = self.hashes.get(key)
        if cached:
            return cached
        sha1 = hashlib.sha1(b"blob %d\0" % stat.st_size)
        sha256 = hashlib.sha256()
        with open(full, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                sha1.update(block)
                sha256.update(block)
        value = (sha1.hexdigest(), sha256.hexdigest())
        with self.lock:
            self.hashes[key] = value
        return value

    def is_lfs(self, path, size):
        return path.endswith(LFS_SUFFIXES) or size >= self.args.lfs_min_size

    def entries(self, folder):
        result = []
        for current, dirs, files in os.walk(folder):
            dirs.sort()
            for d in dirs:
                rel = os.path.relpath(os.path.join(current, d), folder)
                result.append({"type": "directory", "path": rel.replace(os.sep, "/"),
                               "size": 0, "oid": FAKE_COMMIT[:40]})
            for name in sorted(files):
                full = os.path.join(current, name)
                rel = os.path.relpath(full, folder).replace(os.sep, "/")
                size = os.path.getsize(full)
                sha1, sha256 = self.file_hashes(full)
                entry = {"type": "file", "path": rel, "size": size, "oid": sha1}
                if self.is_lfs(rel, size):
                    entry["lfs"] = {"oid": sha256, "size": size, "pointerSize": 134}
                result.append(entry)
        result.sort(key=lambda e: (e["path"].count("/"), e["path"]))
        return result + list(self.fault("extra_entries", []))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_name_label = "hub"

    def log_message(self, fmt, *args):
        if self.server.hub.args.verbose:
            sys.stderr.write("%s %s\n" % (self.server_name_label, fmt % args))

    @property
    def hub(self):
        return self.server.hub

    def send_json(self, status, value, headers=()):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for name, val in headers:
            self.send_header(name, val)
        self.end_headers()
        self.wfile.write(body)

    def send_error_json(self, status, message):
        self.send_json(status, {"error": message})

    def authorized(self):
        token = self.hub.args.token
        return not token or self.headers.get("Authorization") == "Bearer " + token

    def do_POST(self):
        self.hub.record(self.server_name_label, self)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/__faults":
            with self.hub.lock:
                self.hub.faults = json.loads(body or b"{}")
            self.send_json(200, {"ok": True})
        else:
            self.send_error_json(404, "not found")

    def do_GET(self):
        if self.path == "/__log":
            with self.hub.lock:
                log = list(self.hub.log)
            self.send_json(200, log)
            return
        self.hub.record(self.server_name_label, self)
        parsed = urllib.parse.urlsplit(self.path)
        parts = [urllib.parse.unquote(p) for p in parsed.path.split("/")[1:]]
        if not self.authorized():
            self.send_error_json(401, "invalid credentials")
        elif len(parts) >= 6 and parts[0] == "api" and parts[1] == "models" and parts[4] == "tree":
            self.tree(parts[2] + "/" + parts[3], urllib.parse.parse_qs(parsed.query))
        elif len(parts) == 6 and parts[0] == "api" and parts[1] == "models" and parts[4] == "revision":
            if self.hub.repo_folder(parts[2] + "/" + parts[3]) is None:
                self.send_error_json(404, "Repository not found")
            else:
                self.send_json(200, {"id": parts[2] + "/" + parts[3], "sha": FAKE_COMMIT})
        elif len(parts) >= 5 and parts[2] == "resolve":
            self.resolve(parts[0] + "/" + parts[1], "/".join(parts[4:]))
        else:
            self.send_error_json(404, "not found")

    def tree(self, repo_id, query):
        folder = self.hub.repo_folder(repo_id)
        if folder is None:
            self.send_error_json(404, "Repository not found")
            return
        entries = self.hub.entries(folder)
        cursor = int(query.get("cursor", ["0"])[0])
        page = self.hub.args.page_size
        headers = []
        next_link = self.hub.fault("next_link", "")
        if next_link and cursor == 0:
            headers.append(("Link", '<%s>; rel="next"' % next_link))
        elif cursor + page < len(entries):
            host = "http://127.0.0.1:%d" % self.server.server_port
            next_query = urllib.parse.urlencode({"recursive": "true", "cursor": cursor + page})
            url = "%s%s?%s" % (host, urllib.parse.urlsplit(self.path).path, next_query)
            headers.append(("Link", '<%s>; rel="next"' % url))
        self.send_json(200, entries[cursor:cursor + page], headers)

    def resolve(self, repo_id, path):
        folder = self.hub.repo_folder(repo_id)
        status = self.hub.fault("status", {}).get(path)
        if status:
            self.send_error_json(int(status), "forced status")
            return
        full = os.path.realpath(os.path.join(folder, path)) if folder else ""
        if (folder is None or path in self.hub.fault("missing", [])
                or not full.startswith(folder + os.sep) or not os.path.isfile(full)):
            self.send_error_json(404, "Entry not found")
            return
        size = os.path.getsize(full)
        sha1, sha256 = self.hub.file_hashes(full)
        if self.hub.is_lfs(path, size):
            target = "%sblobs/%s?repo=%s&path=%s" % (
                self.hub.storage_url, sha256, urllib.parse.quote(repo_id, safe=""),
                urllib.parse.quote(path, safe=""))
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("X-Repo-Commit", FAKE_COMMIT)
            self.send_header("X-Linked-Etag", '"%s"' % sha256)
            self.send_header("X-Linked-Size", str(size))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_file(full, path, [("X-Repo-Commit", FAKE_COMMIT), ("ETag", '"%s"' % sha1)])

    def send_file(self, full, path, headers):
        with open(full, "rb") as f:
            data = f.read()
        if path in self.hub.fault("corrupt", []) and data:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        for name, val in headers:
            self.send_header(name, val)
        self.end_headers()
        if path in self.hub.fault("slow", []):
            self.send_slowly(data)
        else:
            self.wfile.write(data)

    def send_slowly(self, data):
        # The first piece at once (so the client sees progress), then a trickle
        # that lasts far longer than any test waits for it.
        first = min(len(data) - 1, 4096)
        try:
            self.wfile.write(data[:first])
            self.wfile.flush()
            for offset in range(first, len(data) - 1):
                time.sleep(0.05)
                self.wfile.write(data[offset:offset + 1])
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            return
        self.close_connection = True


class StorageHandler(Handler):
    server_name_label = "storage"

    def authorized(self):
        return True

    def do_GET(self):
        self.hub.record(self.server_name_label, self)
        parsed = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parsed.query)
        repo_id = query.get("repo", [""])[0]
        path = query.get("path", [""])[0]
        folder = self.hub.repo_folder(repo_id)
        full = os.path.realpath(os.path.join(folder, path)) if folder else ""
        if not folder or not full.startswith(folder + os.sep) or not os.path.isfile(full):
            self.send_error_json(404, "not found")
            return
        _, sha256 = self.hub.file_hashes(full)
        if not parsed.path.endswith("/" + sha256):
            self.send_error_json(404, "not found")
            return
        self.send_file(full, path, [])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--page-size", type=int, default=1000)
    parser.add_argument("--lfs-min-size", type=int, default=10 * 1024 * 1024)
    parser.add_argument("--token", default="")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    hub = Hub(args)
    storage = ThreadingHTTPServer(("127.0.0.1", 0), StorageHandler)
    storage.hub = hub
    storage.daemon_threads = True
    hub.storage_url = "http://127.0.0.1:%d/" % storage.server_port
    front = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    front.hub = hub
    front.daemon_threads = True
    threading.Thread(target=storage.serve_forever, daemon=True).start()
    print("listening on http://127.0.0.1:%d/" % front.server_port, flush=True)
    print("storage on %s" % hub.storage_url, flush=True)
    try:
        front.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
