#!/usr/bin/env python3
"""A plain-HTTP and an HTTPS server on 127.0.0.1 (ports the OS picks) for the outcome addresses.

Usage: redirect_servers.py CERT KEY
Prints "http: http://127.0.0.1:PORT/" and "https: https://127.0.0.1:PORT/" once both listen, and
logs each request as "METHOD SCHEME PATH" on stderr. Routes on both:
  /redirect?to=ADDRESS  302 to ADDRESS
  /ping                 200 "pong"
  anything else         200, a small page
"""
import http.server
import signal
import ssl
import sys
import threading
import urllib.parse

cert, key = sys.argv[1:3]


def handler(scheme):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            print(f"{self.command} {scheme} {self.path}", file=sys.stderr, flush=True)
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/redirect":
                self.send_response(302)
                self.send_header("Location", urllib.parse.parse_qs(url.query)["to"][0])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = b"pong" if url.path == "/ping" else b"<!doctype html><p>served</p>"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain" if url.path == "/ping" else "text/html")
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    return Handler


plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler("http"))
secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler("https"))
for server in (plain, secure):
    server.daemon_threads = True
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)
secure.socket = tls.wrap_socket(secure.socket, server_side=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
threading.Thread(target=plain.serve_forever, daemon=True).start()
print(f"http: http://127.0.0.1:{plain.server_port}/", flush=True)
print(f"https: https://127.0.0.1:{secure.server_port}/", flush=True)
secure.serve_forever()
