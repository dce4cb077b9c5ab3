"""Sends one UDP datagram and prints the answer: udp_ask.py HOST PORT TEXT [TIMEOUT] [MARK].

Exits 1 when no answer comes within TIMEOUT seconds (2 by default). MARK puts
that socket mark on the socket, as the proxy core marks its own."""
import socket
import sys

host, port, text = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
timeout = float(sys.argv[4]) if len(sys.argv) > 4 else 2.0
family = socket.AF_INET6 if ":" in host else socket.AF_INET
with socket.socket(family, socket.SOCK_DGRAM) as s:
    if len(sys.argv) > 5:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_MARK, int(sys.argv[5], 0))
    s.settimeout(timeout)
    s.sendto(text, (host, port))
    try:
        data, _ = s.recvfrom(65536)
    except socket.timeout:
        sys.exit(1)
    print(data.decode(errors="replace"))
