#!/usr/bin/python3
"""The sandbox web site: HTTP and HTTPS on loopback for the demos and the integration tests.

    sandbox/site.py [--http-port N] [--also-http-port N] [--https-port N|-1] [--cert-dir DIR]
                    [--login-settings FILE] [--ready-file FILE] [--log FILE] [--verbose]

Pages: /  /size/<n>[k|m]  /empty  /chunked  /close  /cookies  /slow?seconds=N  /redirect,
/scripts (sandbox/pages/scripts.html: Japanese, Chinese, Korean, emoji, combining accents),
POST /login (or /Login) with the form fields UID and PWD; anything else is 404.

--also-http-port serves the same site over HTTP on a second port (./dev demo: port 80 for
postdemo and the port of fetchdemo's default address).
--ready-file gets {"http_port", "also_http_port", "https_port", "ca_file", "pid"} once every
socket listens (also_http_port -1 without one).
--log gets one JSON line per request (method, target, host, headers in order, body) before the
reply goes out, so a test that has its reply can read what the site received. Strings in the
log hold the bytes as received, one character per byte (latin-1).
"""

import argparse
import hmac
import html
import json
import os
import re
import secrets
import signal
import socket
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402  (beside this file)
from listeners import bind_without_lookup  # noqa: E402
from readyfile import write_ready_file  # noqa: E402
from knownbytes import known_bytes  # noqa: E402

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_LOGIN_SETTINGS = os.path.join(REPOSITORY, "sandbox", "login.settings")
DEFAULT_CERT_DIR = os.path.join(REPOSITORY, "sandbox", "run", "certs")

BODY_LIMIT = 1024 * 1024            # request bodies above this get 413
SIZE_LIMIT = 4 * 1024 * 1024 * 1024  # largest /size/<n>
API_TOKEN = "demo-token"  # the one Bearer token /api/whoami takes
SLOW_LIMIT = 120.0                   # longest /slow wait, in seconds
IDLE_TIMEOUT = 60                    # an idle connection (or a stuck TLS handshake) is dropped
BLOCK_SIZE = 64 * 1024               # /size bodies go out in blocks of this size

# A /size body is the known-bytes pattern. It repeats every 256 bytes, so a block whose length is
# a multiple of 256 can be sent again and again.
PATTERN_BLOCK = known_bytes(BLOCK_SIZE)

# Static pages served as they are stored (sandbox/pages/NAME.html at /NAME).
PAGES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
STATIC_PAGES = {"/scripts": "scripts.html"}  # text in several scripts, emoji and combining accents

SIZE_PATH = re.compile(r"/size/([0-9]{1,13})([kKmM]?)")
UNITS = {"": 1, "k": 1024, "m": 1024 * 1024}

CHUNKS = (b"chunk 1\n", b"chunk 2\n", b"chunk 3\n")
LAST_MODIFIED = "Wed, 21 Oct 2015 07:28:00 GMT"


def page(title, body_html):
    return ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%s</title></head>\n"
            "<body>\n%s\n</body></html>\n" % (html.escape(title), body_html)).encode("utf-8")


HOME_PAGE = page("Loomwire sandbox", """<h1>Loomwire sandbox</h1>
<p>A local stand-in for the outside world.</p>
<ul>
<li><a href="/size/1k">/size/1k</a>: 1024 bytes of a known pattern</li>
<li><a href="/empty">/empty</a>: an empty body</li>
<li><a href="/chunked">/chunked</a>: a chunked body</li>
<li><a href="/close">/close</a>: a body ended by closing the connection</li>
<li><a href="/cookies">/cookies</a>: two cookies</li>
<li><a href="/slow?seconds=2">/slow?seconds=2</a>: an answer after two seconds</li>
<li><a href="/redirect">/redirect</a>: a redirect to this page</li>
</ul>
<form method="post" action="/login">
<p>User <input name="UID"> Password <input name="PWD" type="password">
<input type="submit" value="Log in"></p>
</form>""")


class LoginSettings:
    """The one valid user id and password, from lines UID=... and PWD=..."""

    def __init__(self, path):
        self.uid = None
        self.pwd = None
        try:
            with open(path, "rb") as f:
                for raw in f.read().splitlines():
                    key, sep, value = raw.strip().partition(b"=")
                    if sep and key == b"UID":
                        self.uid = value.strip()
                    elif sep and key == b"PWD":
                        self.pwd = value.strip()
        except OSError as error:
            print("site.py: cannot read the login settings %s (%s); every login fails"
                  % (path, error.strerror), file=sys.stderr)

    def check(self, uid, pwd):
        if self.uid is None or self.pwd is None:
            return False
        # Both comparisons always run, in constant time, so timing tells nothing.
        uid_ok = hmac.compare_digest(uid, self.uid)
        pwd_ok = hmac.compare_digest(pwd, self.pwd)
        return uid_ok and pwd_ok


class RequestLog:
    """Appends one JSON line per request; one write per line, so lines never interleave."""

    def __init__(self, path):
        self.fd = None
        self.lock = threading.Lock()
        if path:
            self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)

    def add(self, record):
        if self.fd is None:
            return
        line = (json.dumps(record, ensure_ascii=True) + "\n").encode("ascii")
        with self.lock:
            os.write(self.fd, line)


def latin1(data):
    return data.decode("latin-1") if isinstance(data, bytes) else data


class BadRequest(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


class SandboxHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LoomwireSandbox/1.0"
    timeout = IDLE_TIMEOUT

    def version_string(self):
        return self.server_version

    # --- entry points -------------------------------------------------------------------------

    def do_GET(self):
        self.serve(send_body=True)

    def do_HEAD(self):
        self.serve(send_body=False)

    def do_POST(self):
        self.serve(send_body=True)

    def serve(self, send_body):
        self.send_body = send_body
        try:
            body = self.read_body()
        except BadRequest as error:
            self.record(b"")
            self.close_connection = True
            self.reply(error.status, page("Error", "<p>%s</p>" % html.escape(str(error))),
                       extra=[("Connection", "close")])
            return
        self.record(body)
        try:
            self.route(body)
        except (BrokenPipeError, ConnectionResetError, socket.timeout, ssl.SSLError):
            self.close_connection = True

    def route(self, body):
        path, _, query = self.path.partition("?")
        if self.command == "POST":
            if path in ("/login", "/Login"):
                return self.login(body)
            return self.not_found()
        if path == "/":
            return self.reply(200, HOME_PAGE)
        if path == "/empty":
            return self.reply(200, b"", content_type="text/plain")
        if path == "/chunked":
            return self.chunked()
        if path == "/close":
            return self.close_delimited()
        if path == "/cookies":
            return self.cookies()
        if path == "/api/whoami":
            return self.whoami()
        if path == "/slow":
            return self.slow(query)
        if path in STATIC_PAGES:
            with open(os.path.join(PAGES_DIR, STATIC_PAGES[path]), "rb") as stored:
                return self.reply(200, stored.read())
        if path == "/redirect":
            return self.reply(302, page("Moved", '<p>See <a href="/">/</a>.</p>'),
                              extra=[("Location", "/")])
        match = SIZE_PATH.fullmatch(path)
        if match:
            return self.sized(int(match.group(1)) * UNITS[match.group(2).lower()])
        return self.not_found()

    # --- request ------------------------------------------------------------------------------

    def read_body(self):
        if self.headers.get("Transfer-Encoding") is not None:
            raise BadRequest(411, "Send the body with a Content-Length.")
        lengths = self.headers.get_all("Content-Length") or []
        if not lengths:
            return b""
        if len(set(lengths)) != 1 or not lengths[0].strip().isdigit():
            raise BadRequest(400, "Bad Content-Length.")
        length = int(lengths[0])
        if length > BODY_LIMIT:
            raise BadRequest(413, "The body is larger than %d bytes." % BODY_LIMIT)
        body = self.rfile.read(length)
        if len(body) != length:
            raise BadRequest(400, "The body ended early.")
        return body

    def record(self, body):
        self.server.request_log.add({
            "scheme": self.server.scheme,
            "method": latin1(self.command),
            "target": latin1(self.path),
            "host": latin1(self.headers.get("Host", "")),
            "headers": [[latin1(k), latin1(v)] for k, v in self.headers.raw_items()],
            "body": latin1(body),
        })

    # --- pages --------------------------------------------------------------------------------

    def reply(self, status, body, content_type="text/html; charset=utf-8", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if self.send_body:
            self.wfile.write(body)

    def whoami(self):
        """A small JSON API: who the Bearer token belongs to (the token "demo-token" only)."""
        if self.headers.get("Authorization", "") != "Bearer " + API_TOKEN:
            return self.reply(401, b'{"error": "a valid Bearer token is needed"}\n',
                              content_type="application/json",
                              extra=[("WWW-Authenticate", 'Bearer realm="sandbox"')])
        return self.reply(200, b'{"user": "demo", "scopes": ["read"]}\n', content_type="application/json")

    def not_found(self):
        self.reply(404, page("Not found", "<h1>Not found</h1>\n<p>No page at %s.</p>"
                             % html.escape(self.path)))

    def sized(self, size):
        if size > SIZE_LIMIT:
            return self.reply(400, page("Too large", "<p>At most %d bytes.</p>" % SIZE_LIMIT))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if not self.send_body:
            return
        left = size
        while left >= BLOCK_SIZE:
            self.wfile.write(PATTERN_BLOCK)
            left -= BLOCK_SIZE
        if left:
            self.wfile.write(PATTERN_BLOCK[:left])

    def chunked(self):
        if self.request_version != "HTTP/1.1":  # no chunking for HTTP/1.0: end by closing
            return self.close_delimited(b"".join(CHUNKS))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if not self.send_body:
            return
        for chunk in CHUNKS:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")

    def close_delimited(self, body=b"closed body\n"):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Connection", "close")
        self.end_headers()
        if self.send_body:
            self.wfile.write(body)

    def cookies(self):
        self.reply(200, page("Cookies", "<p>Two cookies: session and theme.</p>"),
                   extra=[("Set-Cookie", "session=abc123; Path=/"),
                          ("Set-Cookie", "theme=dark; Path=/"),
                          ("Last-Modified", LAST_MODIFIED)])

    def slow(self, query):
        values = urllib.parse.parse_qs(query).get("seconds", ["1"])
        try:
            seconds = float(values[-1])
            if not 0 <= seconds <= SLOW_LIMIT:
                raise ValueError
        except ValueError:
            return self.reply(400, page("Bad wait", "<p>seconds: 0 to %d.</p>" % SLOW_LIMIT))
        self.server.stopping.wait(seconds)
        self.reply(200, b"slow body\n", content_type="text/plain")

    def login(self, body):
        fields = parse_login_form(body)
        if fields and self.server.login_settings.check(*fields):
            user = html.escape(fields[0].decode("latin-1"))
            session = secrets.token_hex(16)
            return self.reply(200, page("Welcome", "<h1>Welcome, %s</h1>\n<p>You are logged in."
                                        "</p>" % user),
                              extra=[("Set-Cookie", "SESSIONID=%s; Path=/; HttpOnly" % session)])
        self.reply(401, page("Login failed", "<h1>Login failed</h1>\n"
                             "<p>Wrong user id or password.</p>"))

    # --- quiet by default ---------------------------------------------------------------------

    def log_message(self, format, *args):  # noqa: A002  (http.server's signature)
        if self.server.verbose:
            sys.stderr.write("site.py: %s %s\n" % (self.address_string(), format % args))


def parse_login_form(body):
    """(uid, pwd) as bytes from a url-encoded body with each field exactly once, else None."""
    try:
        form = urllib.parse.parse_qs(body.decode("ascii"), keep_blank_values=True,
                                     strict_parsing=True, encoding="latin-1", errors="strict")
    except ValueError:  # also UnicodeDecodeError
        return None
    uid, pwd = form.get("UID", []), form.get("PWD", [])
    if len(uid) != 1 or len(pwd) != 1:
        return None
    return uid[0].encode("latin-1"), pwd[0].encode("latin-1")


class SandboxServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, family, scheme, shared, tls_context=None):
        self.address_family = family
        self.scheme = scheme
        self.tls_context = tls_context
        self.request_log = shared["log"]
        self.login_settings = shared["login"]
        self.stopping = shared["stopping"]
        self.verbose = shared["verbose"]
        super().__init__(address, SandboxHandler)

    def server_bind(self):
        bind_without_lookup(self)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so a client that never
        # finishes its handshake holds up only itself.
        if self.tls_context is not None:
            request.settimeout(IDLE_TIMEOUT)
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (ConnectionError, socket.timeout, ssl.SSLError)):
            return
        print("site.py: error on a connection from %s: %r" % (client_address[0], error),
              file=sys.stderr)


def listen(port, scheme, shared, tls_context):
    """Servers on 127.0.0.1:port and, where the machine has IPv6, [::1] on the same port."""
    servers = [SandboxServer(("127.0.0.1", port), socket.AF_INET, scheme, shared, tls_context)]
    bound = servers[0].server_address[1]
    try:
        servers.append(SandboxServer(("::1", bound), socket.AF_INET6, scheme, shared,
                                     tls_context))
    except OSError:
        pass  # no IPv6 loopback here, or the port is taken on it
    return servers, bound


# --tls-only: the one version HTTPS then accepts, for clients that must honour a version choice.
TLS_ONLY = {"1.2": ssl.TLSVersion.TLSv1_2, "1.3": ssl.TLSVersion.TLSv1_3}


def parse_args(argv):
    parser = argparse.ArgumentParser(description="The Loomwire sandbox web site.")
    parser.add_argument("--http-port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--also-http-port", type=int, default=-1,
                        help="a second HTTP port (0 picks a free one); -1: none")
    parser.add_argument("--https-port", type=int, default=0, help="0 picks a free port, -1: none")
    parser.add_argument("--cert-dir", default=DEFAULT_CERT_DIR)
    parser.add_argument("--login-settings", default=DEFAULT_LOGIN_SETTINGS)
    parser.add_argument("--ready-file")
    parser.add_argument("--log")
    parser.add_argument("--verbose", action="store_true", help="one line per request on stderr")
    parser.add_argument("--tls-only", choices=sorted(TLS_ONLY),
                        help="HTTPS speaks this TLS version alone (default: 1.2 and higher)")
    args = parser.parse_args(argv)
    if (not 0 <= args.http_port <= 65535 or not -1 <= args.https_port <= 65535
            or not -1 <= args.also_http_port <= 65535):
        parser.error("ports are 0 to 65535 (-1 for no HTTPS)")
    return args


def main(argv=None):
    args = parse_args(argv)
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    signal.signal(signal.SIGINT, lambda *_: stopping.set())
    try:
        paths = certs.ensure(args.cert_dir)
        shared = {"log": RequestLog(args.log), "login": LoginSettings(args.login_settings),
                  "stopping": stopping, "verbose": args.verbose}
        servers, http_port = listen(args.http_port, "http", shared, None)
        also_http_port = -1
        if args.also_http_port >= 0:
            also_servers, also_http_port = listen(args.also_http_port, "http", shared, None)
            servers += also_servers
        https_port = -1
        if args.https_port >= 0:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.minimum_version = ssl.TLSVersion.TLSv1_2
            if args.tls_only:
                context.minimum_version = context.maximum_version = TLS_ONLY[args.tls_only]
            context.load_cert_chain(paths.server_cert, paths.server_key)
            tls_servers, https_port = listen(args.https_port, "https", shared, context)
            servers += tls_servers
    except (OSError, RuntimeError, ssl.SSLError) as error:
        print("site.py: cannot start: %s" % error, file=sys.stderr)
        return 1

    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.05},
                                daemon=True) for s in servers]
    for thread in threads:
        thread.start()
    if args.ready_file:
        write_ready_file(args.ready_file, {"http_port": http_port, "also_http_port": also_http_port,
                                           "https_port": https_port,
                                           "ca_file": paths.ca_file, "pid": os.getpid()})
    while not stopping.wait(0.5):
        pass
    for server in servers:
        server.shutdown()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
