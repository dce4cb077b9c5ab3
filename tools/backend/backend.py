#!/usr/bin/env python3
"""Stand-in for the vendor's backend, for the demo and the tests.

An HTTPS server on loopback that answers every endpoint of the desktop
program's backend under /api/app, with one demo account and nodes that point
at a local VLESS server. Nothing here ever talks to anything but loopback.

  tools/backend/backend.py [--port N] [--cert C --key K] [--log FILE] ...

Without --cert it makes a throwaway certificate authority with the openssl
program and prints where its certificate is: hand that to the program as
SSL_CERT_FILE, and the server's origin as VELTOVPN_API_ORIGIN.

Sign-in, as the stand-in plays it:
  e-mail code:   any address, the code printed on the console (123456)
  e-mail link:   the poll answers "wait" a few times (--polls), then "ok"
  Telegram:      the same with the tg start/poll pair
  invite:        "invite-demo" (or a link ending in it); others are refused
Promo codes: VELTO30 is accepted, OLD2020 is refused with a reason.
Every request is recorded: GET /__requests answers them as a JSON list, and
--log appends each as one JSON line. POST /__revoke?token=T revokes a token;
POST /__delay?route=/logout&ms=500 holds that route's answers (tests of calls
that overlap).
"""

import argparse
import http.server
import json
import os
import secrets
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

DEMO_EMAIL = "demo@velto.test"
DEMO_CODE = "123456"
DEMO_INVITE = "invite-demo"
PROMO_OK = "VELTO30"
PROMO_REFUSED = "OLD2020"
LATEST = "0.3.29"
MINIMUM = "0.2.0"
MAX_BODY = 1 << 20

UNAUTHORIZED = "Сессия закончилась, войдите снова"


def version_key(text):
    parts = []
    for piece in text.split("."):
        digits = "".join(ch for ch in piece if ch.isdigit())
        parts.append(int(digits) if digits else 0)
    return parts


class State:
    """Everything the stand-in remembers, behind one lock."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.requests = []
        self.tokens = {}  # token -> {"email", "guest", "device"}
        self.revoked = set()
        self.delays = {}  # route -> seconds to hold its answer (POST /__delay?route=R&ms=N)
        self.devices = {}  # id -> {"model", "token"}
        self.next_device = 11
        self.polls = {}  # poll id -> {"count", "email"}
        self.location = "auto"
        self.trial_used = False
        self.subscription = {"kind": "paid", "days_left": 30, "is_active": True,
                             "expires_at": int(time.time()) + 30 * 86400}
        self.accesses = [
            {"slot": "a1", "number": 1, "label": "", "usage": "online", "shared": False},
            {"slot": "a2", "number": 2, "label": "Ноутбук мамы", "usage": "used", "shared": False},
            {"slot": "a3", "number": 3, "label": "", "usage": "free", "shared": False},
        ]

    # Sign-in tokens ---------------------------------------------------------

    def issue(self, email, guest, model):
        token = "tok-" + secrets.token_hex(12)
        device = self.next_device
        self.next_device += 1
        self.devices[device] = {"model": model or "неизвестно", "token": token}
        self.tokens[token] = {"email": email, "guest": guest, "device": device}
        return token

    def account(self, headers):
        auth = headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return None
        token = auth[len("Bearer "):]
        if token in self.revoked:
            return None
        return self.tokens.get(token)

    # Answers ------------------------------------------------------------------

    def nodes(self):
        a = self.args
        profiles = []
        for transport in a.transports.split(","):
            transport = transport.strip()
            if transport == "ws":
                profiles.append({"transport": "ws", "path": a.ws_path, "sni": a.sni, "host": a.sni})
            elif transport:
                profiles.append({"transport": transport, "sni": a.sni})
        out = []
        for code, country, name in (("nl-1", "nl", "Амстердам"), ("de-1", "de", "Франкфурт"),
                                    ("fi-1", "fi", "Хельсинки")):
            out.append({"code": code, "host": a.vless_host, "port": a.vless_port, "country": country,
                        "name": name, "profiles": profiles})
        return out

    def config(self, who, pings):
        countries = [
            {"country": "nl", "state": "ok", "ping": pings.get("nl-1")},
            {"country": "de", "state": "ok", "ping": pings.get("de-1")},
            {"country": "fi", "state": "full", "ping": pings.get("fi-1")},
        ]
        if self.location in ("nl", "de"):
            assigned = self.location + "-1"
        elif pings:
            open_codes = [c for c in ("nl-1", "de-1") if c in pings]
            assigned = min(open_codes, key=lambda c: pings[c]) if open_codes else "nl-1"
        else:
            assigned = "nl-1"
        return {
            "account": {"email": who["email"], "guest": who["guest"]},
            "credentials": {"uuid": self.args.uuid},
            "nodes": self.nodes(),
            "assigned": assigned,
            "assign_reason": "need_pings" if not pings else "best_ping",
            "location": self.location,
            "countries": countries,
            "subscription": self.subscription,
            "trial_available": not self.trial_used,
            "needs_slot": False,
            "accesses": self.access_list(who),
        }

    def access_list(self, who):
        out = []
        for a in self.accesses:
            item = {"slot": a["slot"], "number": a["number"], "label": a["label"], "usage": a["usage"]}
            if a["usage"] == "online":
                item["device"] = {"this": True, "model": self.devices.get(who["device"], {}).get("model", "")}
                item["devices"] = [item["device"]["model"]]
            elif a["usage"] == "used":
                item["device"] = {"this": False, "model": "Pixel 8"}
                item["devices"] = ["Pixel 8"]
            else:
                item["devices"] = []
            out.append(item)
        return out


def parse_pings(text):
    pings = {}
    for entry in filter(None, (text or "").split(",")):
        code, _, ms = entry.partition(":")
        if code and ms.isdigit():
            pings[code] = int(ms)
    return pings


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VeltoStandIn/1"

    def log_message(self, fmt, *args):
        if self.server.state.args.verbose:
            sys.stderr.write("backend: " + (fmt % args) + "\n")

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def reply(self, status, body):
        data = json.dumps(body, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self, method):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            self.close_connection = True
            return self.reply(413, {"detail": "слишком большой запрос"})
        raw = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        record = {"method": method, "path": url.path, "query": url.query,
                  "headers": {k: v for k, v in self.headers.items()},
                  "body": raw.decode("utf-8", "replace")}
        if url.path == "/__requests":
            with state.lock:
                return self.reply(200, state.requests)
        if url.path == "/__revoke" and method == "POST":
            token = urllib.parse.parse_qs(url.query).get("token", [""])[0]
            with state.lock:
                state.revoked.add(token)
            return self.reply(200, {})
        if url.path == "/__delay" and method == "POST":
            query = urllib.parse.parse_qs(url.query)
            with state.lock:
                state.delays[query.get("route", [""])[0]] = int(query.get("ms", ["0"])[0]) / 1000
            return self.reply(200, {})
        with state.lock:
            state.requests.append(record)
            if state.args.log:
                with open(state.args.log, "a", encoding="utf-8") as f:
                    f.write(json.dumps(record, ensure_ascii=False) + "\n")
        try:
            body = json.loads(raw) if raw else {}
        except ValueError:
            return self.reply(400, {"detail": "тело запроса не JSON"})
        if not isinstance(body, dict):
            return self.reply(400, {"detail": "тело запроса не объект"})
        prefix = "/api/app"
        if not url.path.startswith(prefix + "/"):
            return self.reply(404, {"detail": "нет такого адреса"})
        route = url.path[len(prefix):]
        query = urllib.parse.parse_qs(url.query)
        with state.lock:
            delay = state.delays.get(route, 0)
        if delay:
            time.sleep(min(delay, 30))
        with state.lock:
            status, answer = self.route(state, method, route, query, body)
        self.reply(status, answer)

    def route(self, state, method, route, query, body):
        site = state.args.site_origin
        model = urllib.parse.unquote_plus(self.headers.get("X-Device-Model", ""))
        text = lambda key: body.get(key) if isinstance(body.get(key), str) else ""

        # Without a sign-in ------------------------------------------------------
        if method == "GET" and route == "/version":
            current = query.get("current", [""])[0]
            newer = version_key(current) < version_key(LATEST)
            return 200, {"update_available": newer,
                         "update_required": version_key(current) < version_key(MINIMUM),
                         "latest": LATEST, "url": site + "/download"}
        if method == "POST" and route == "/auth/request":
            email = text("email").strip()
            if "@" not in email:
                return 400, {"detail": "Проверьте адрес почты"}
            if body.get("link") is True:
                poll = "poll-" + secrets.token_hex(8)
                state.polls[poll] = {"count": 0, "email": email}
                return 200, {"poll": poll}
            print(f"backend: код для {email}: {DEMO_CODE}", flush=True)
            return 200, {}
        if method == "POST" and route == "/auth/verify":
            if text("code").strip() != DEMO_CODE:
                return 400, {"detail": "Код не подошёл"}
            return 200, {"token": state.issue(text("email").strip(), False, model)}
        if method == "POST" and route == "/auth/tg/start":
            poll = "tg-" + secrets.token_hex(8)
            state.polls[poll] = {"count": 0, "email": ""}
            return 200, {"url": site + "/tg?start=" + poll, "poll": poll}
        if method == "POST" and route in ("/auth/link/poll", "/auth/tg/poll"):
            poll = state.polls.get(text("poll"))
            if poll is None:
                return 200, {"state": "expired"}
            poll["count"] += 1
            if poll["count"] < state.args.polls:
                return 200, {"state": "wait"}
            del state.polls[text("poll")]
            email = poll["email"] or DEMO_EMAIL
            return 200, {"state": "ok", "token": state.issue(email, False, model)}

        # The rest needs a valid token, except an invite for someone signed out.
        who = state.account(self.headers)
        if method == "POST" and route == "/auth/invite":
            invite = text("token").strip().rstrip("/").rsplit("/", 1)[-1]
            if invite != DEMO_INVITE:
                return 404, {"detail": "Приглашение не найдено или уже использовано"}
            return 200, {"token": state.issue("", True, model)}
        if who is None:
            return 401, {"detail": UNAUTHORIZED}
        if method == "POST" and route == "/logout":
            state.revoked.add(self.headers["Authorization"][len("Bearer "):])
            return 200, {}
        if method == "GET" and route == "/config":
            return 200, state.config(who, parse_pings(query.get("pings", [""])[0]))
        if method == "POST" and route == "/location":
            country = text("country")
            if country not in ("auto", "nl", "de", "fi"):
                return 400, {"detail": "Нет такой страны"}
            if country == "fi":
                return 409, {"detail": "В этой стране сейчас нет мест"}
            state.location = country
            return 200, state.config(who, parse_pings(text("pings")))
        if method == "POST" and route == "/trial":
            if state.trial_used:
                return 409, {"detail": "Пробный период уже был"}
            state.trial_used = True
            state.subscription = {"kind": "trial", "days_left": 3, "is_active": True,
                                  "expires_at": int(time.time()) + 3 * 86400}
            return 200, {}
        if method == "POST" and route == "/promo":
            code = text("code").strip().upper()
            if code == PROMO_REFUSED:
                return 400, {"detail": "Срок действия промокода истёк"}
            if code != PROMO_OK:
                return 404, {"detail": "Такого промокода нет"}
            state.subscription["days_left"] += 30
            state.subscription["expires_at"] += 30 * 86400
            answer = state.config(who, {})
            answer["message"] = "Промокод принят: +30 дней"
            return 200, answer
        if method == "POST" and route == "/report":
            return 200, {}
        if method == "GET" and route == "/accesses":
            return 200, {"accesses": state.access_list(who)}
        if route.startswith("/accesses/") and method == "POST":
            rest = route[len("/accesses/"):]
            slot, _, action = rest.partition("/")
            slot = urllib.parse.unquote(slot)
            access = next((a for a in state.accesses if a["slot"] == slot), None)
            if access is None:
                return 404, {"detail": "Доступ не найден"}
            if action == "share":
                if access["usage"] != "free":
                    return 409, {"detail": "Этим доступом уже пользуются"}
                access["shared"] = True
                return 200, {"url": site + "/join/" + DEMO_INVITE}
            if action == "share/cancel":
                access["shared"] = False
                return 200, {}
            if action == "label":
                access["label"] = text("label")
                return 200, {}
            if action == "unbind":
                access["usage"] = "free"
                return 200, {}
            if action == "take":
                for a in state.accesses:
                    if a["usage"] == "online":
                        a["usage"] = "free"
                access["usage"] = "online"
                return 200, state.config(who, {})
        if route.startswith("/devices/") and route.endswith("/revoke") and method == "POST":
            number = route[len("/devices/"):-len("/revoke")]
            device = state.devices.get(int(number)) if number.isdigit() else None
            if device is None:
                return 404, {"detail": "Устройство не найдено"}
            state.revoked.add(device["token"])
            return 200, state.config(who, {})
        return 404, {"detail": "нет такого адреса"}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def finish_request(self, request, client_address):
        # The TLS greeting runs on the connection's own thread, so a client
        # that never finishes it holds up nobody else.
        request.settimeout(30)
        # Head and body go out as two writes; without this the body waits for
        # the client's delayed acknowledgement of the head.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()


def make_pki(folder):
    """A throwaway authority and a certificate for 127.0.0.1, localhost and backend.test."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "san.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *ec, "-days", "2", "-subj", "/CN=Velto stand-in CA", "-keyout", ca_key, "-out", ca,
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-new", *ec, "-subj", "/CN=backend.test", "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:backend.test,DNS:localhost,IP:127.0.0.1\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
            "-extfile", ext, "-out", cert)
    return ca, cert, key


def main():
    p = argparse.ArgumentParser(description="Stand-in backend for Velto VPN (loopback only)")
    p.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    p.add_argument("--port", type=int, default=8443, help="0 picks a free port")
    p.add_argument("--port-file", help="write the port here once listening")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--log", help="append every request as a JSON line")
    p.add_argument("--site-origin", default="https://127.0.0.1:8444")
    p.add_argument("--vless-host", default="127.0.0.1")
    p.add_argument("--vless-port", type=int, default=10443)
    p.add_argument("--uuid", default="6f2c1c84-4f4e-4d5e-9a57-0c4c2b5d8e11")
    p.add_argument("--sni", default="vless.test")
    p.add_argument("--ws-path", default="/vless")
    p.add_argument("--transports", default="ws,tcp")
    p.add_argument("--polls", type=int, default=3, help="polls until a link or Telegram sign-in completes")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()
    if args.host not in ("127.0.0.1", "::1", "localhost") and not args.host.startswith("127."):
        p.error("the stand-in listens on loopback only")

    folder = None
    if not args.cert:
        folder = tempfile.mkdtemp(prefix="veltovpn-backend.")
        ca, args.cert, args.key = make_pki(folder)
        print(f"backend: SSL_CERT_FILE={ca}", flush=True)

    server = Server((args.host, args.port), Handler)
    server.state = State(args)
    server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.context.load_cert_chain(args.cert, args.key)
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print(f"backend: VELTOVPN_API_ORIGIN=https://{args.host}:{port}", flush=True)
    print(f"backend: code {DEMO_CODE}, invite {DEMO_INVITE}, promo {PROMO_OK} (refused: {PROMO_REFUSED})",
          flush=True)
    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        if folder:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
