#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1, at a port the OS picks.

Usage: https_static.py FOLDER CERT KEY
Prints "url: https://127.0.0.1:PORT/" once it listens; logs each request on stderr.
"""
import functools
import http.server
import signal
import ssl
import sys

folder, cert, key = sys.argv[1:4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.daemon_threads = True
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)
# A client that breaks off its handshake fails only its own connection (accept raises OSError).
server.socket = tls.wrap_socket(server.socket, server_side=True)
# Stopping is the normal end, not a failure.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
print(f"url: https://127.0.0.1:{server.server_port}/", flush=True)
server.serve_forever()
