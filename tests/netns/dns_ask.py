"""Asks a DNS server for a name's IPv4 address: dns_ask.py SERVER NAME.

Prints the address; exits 1 without an answer within 2 seconds."""
import socket
import struct
import sys

server, name = sys.argv[1], sys.argv[2]
query = struct.pack("!HHHHHH", 0x5e1f, 0x0100, 1, 0, 0, 0)
query += b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0" + struct.pack("!HH", 1, 1)
family = socket.AF_INET6 if ":" in server else socket.AF_INET
with socket.socket(family, socket.SOCK_DGRAM) as s:
    s.settimeout(2)
    s.sendto(query, (server, 53))
    try:
        reply, _ = s.recvfrom(512)
    except socket.timeout:
        sys.exit(1)
if struct.unpack("!H", reply[6:8])[0] < 1:
    sys.exit(1)
print(socket.inet_ntop(socket.AF_INET, reply[-4:]))
