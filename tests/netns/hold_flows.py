"""Opens COUNT TCP connections to HOST:PORT, says "open N" with how many got
through, and holds them until its standard input closes."""
import socket
import sys

host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
held = []
for _ in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.connect((host, port))
        held.append(s)
    except OSError:
        s.close()
print(f"open {len(held)}", flush=True)
sys.stdin.read()
