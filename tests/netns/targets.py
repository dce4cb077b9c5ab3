"""What the tunnel's traffic reaches in the server namespace: targets.py LOG ADDRESS...

On every address: an HTTP server on port 80 (/generate_204 answers 204,
/bytes/N sends N bytes), a UDP echo on port 7 and a DNS responder on port 53
that answers every A question with the first IPv4 address and every AAAA
question with the first IPv6 address. Each request is written to LOG as
"<kind> <source address> <detail>", so a test sees where traffic came from.
Runs until killed."""
import http.server
import socket
import socketserver
import struct
import sys
import threading

log_path, addresses = sys.argv[1], sys.argv[2:]
answer4 = next(a for a in addresses if ":" not in a)
answer6 = next((a for a in addresses if ":" in a), None)
log_lock = threading.Lock()


def note(kind, source, detail):
    with log_lock, open(log_path, "a") as log:
        log.write(f"{kind} {source} {detail}\n")


class Web(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        note("tcp", self.client_address[0], self.headers.get("Host", "") + self.path)
        if self.path == "/generate_204":
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = int(self.path[len("/bytes/"):]) if self.path.startswith("/bytes/") else 2
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"x" * 65536
        while size > 0:
            self.wfile.write(chunk[: min(size, len(chunk))])
            size -= len(chunk)

    def log_message(self, *args):
        pass


def web_server(address):
    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        address_family = socket.AF_INET6 if ":" in address else socket.AF_INET
        daemon_threads = True
        allow_reuse_address = True

    return Server((address, 80), Web)


def udp_echo(address):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((address, 7))
    while True:
        data, peer = s.recvfrom(65536)
        note("udp", peer[0], len(data))
        s.sendto(data, peer)


def dns_answer(query):
    (ident,) = struct.unpack("!H", query[:2])
    at, labels = 12, []
    while query[at]:
        labels.append(query[at + 1 : at + 1 + query[at]].decode())
        at += 1 + query[at]
    qtype = struct.unpack("!H", query[at + 1 : at + 3])[0]
    question = query[12 : at + 5]
    name = ".".join(labels)
    answers = b""
    if qtype == 1:
        answers = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + socket.inet_pton(socket.AF_INET, answer4)
    elif qtype == 28 and answer6:
        answers = b"\xc0\x0c" + struct.pack("!HHIH", 28, 1, 60, 16) + socket.inet_pton(socket.AF_INET6, answer6)
    header = struct.pack("!HHHHHH", ident, 0x8180, 1, 1 if answers else 0, 0, 0)
    return name, header + question + answers


def dns(address):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((address, 53))
    while True:
        query, peer = s.recvfrom(512)
        try:
            name, reply = dns_answer(query)
        except (IndexError, struct.error):
            continue
        note("dns", peer[0], name)
        s.sendto(reply, peer)


for a in addresses:
    threading.Thread(target=web_server(a).serve_forever, daemon=True).start()
    threading.Thread(target=udp_echo, args=(a,), daemon=True).start()
    threading.Thread(target=dns, args=(a,), daemon=True).start()
print("ready", flush=True)
threading.Event().wait()
