"""UDP echo load for the tunnel's benchmark: udp_load.py HOST PORT SECONDS [WINDOW].

Keeps WINDOW datagrams (64 when not given) of 100 bytes in flight to an echo
server for SECONDS and prints the answered datagrams per second."""
import select
import socket
import sys
import time

host, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
window = int(sys.argv[4]) if len(sys.argv) > 4 else 64
s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_DGRAM)
s.connect((host, port))
s.setblocking(False)
payload = b"x" * 100
answered = 0
in_flight = 0
end = time.monotonic() + seconds
while time.monotonic() < end:
    while in_flight < window:
        s.send(payload)
        in_flight += 1
    ready, _, _ = select.select([s], [], [], 0.2)
    if not ready:
        in_flight = 0  # lost on the way: send a fresh window
        continue
    while True:
        try:
            s.recv(2048)
        except BlockingIOError:
            break
        answered += 1
        in_flight -= 1
print(f"{answered / seconds:.0f}")
