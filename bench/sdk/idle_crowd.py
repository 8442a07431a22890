#!/usr/bin/env python3
"""Holds COUNT idle TLS connections to the server of URL, measures a new client's GET of URL with
and without them, then waits for the server's idle time-out and counts the connections it closed.
Usage: idle_crowd.py URL COUNT"""
import selectors
import socket
import ssl
import sys
import time
from urllib.parse import urlparse

url = urlparse(sys.argv[1])
count = int(sys.argv[2])
host, port = url.hostname, url.port
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
request = f"GET {url.path} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode()


def fetch_ms():
    started = time.perf_counter()
    with socket.create_connection((host, port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as s:
            s.sendall(request)
            reply = b""
            while chunk := s.recv(4096):
                reply += chunk
    if not reply.startswith(b"HTTP/1.1 200"):
        raise SystemExit(f"unexpected reply: {reply[:80]!r}")
    return (time.perf_counter() - started) * 1000


def median_ms(n=20):
    times = sorted(fetch_ms() for _ in range(n))
    return times[n // 2]


alone = median_ms()
crowd = []
opened = time.monotonic()
for _ in range(count):
    raw = socket.create_connection((host, port), timeout=10)
    s = context.wrap_socket(raw, server_hostname="localhost")
    s.setblocking(False)
    crowd.append(s)
held = time.monotonic() - opened
among = median_ms()
print(f"idle crowd: {count} TLS connections opened in {held:.1f} s")
print(f"/health with the crowd: {among:.2f} ms, without: {alone:.2f} ms: ratio {among / alone:.2f} (median of 20)")

# The server closes every idle one after its time-out (30 s from the handshake); wait a little longer.
deadline = opened + 30 + 15
closed = 0
waiting = selectors.DefaultSelector()  # epoll: more descriptors than select() takes
for s in crowd:
    waiting.register(s, selectors.EVENT_READ)
while closed < count and time.monotonic() < deadline:
    for key, _ in waiting.select(timeout=1.0):
        s = key.fileobj
        try:
            if s.recv(1) != b"":
                continue
        except ssl.SSLWantReadError:
            continue
        except (ssl.SSLError, OSError):
            pass
        waiting.unregister(s)
        closed += 1
waited = time.monotonic() - opened
print(f"idle connections closed by the server: {closed} of {count} after {waited:.1f} s (reference: all)")
for s in crowd:
    s.close()
sys.exit(0 if closed == count else 1)
