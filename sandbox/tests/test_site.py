"""The sandbox site and its certificates, checked with the standard library's HTTP client."""

import http.client
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

SANDBOX = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SITE = os.path.join(SANDBOX, "site.py")
CERTS = os.path.join(SANDBOX, "certs.py")
sys.path.insert(0, SANDBOX)
from knownbytes import known_bytes  # noqa: E402
START_WAIT = 20.0
IO_TIMEOUT = 20.0


def scratch_dir():
    base = os.environ.get("LW_TEST_SCRATCH") or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    return tempfile.TemporaryDirectory(prefix="site-test-", dir=base)


class RunningSite:
    """site.py in a child process with its own cert dir, login settings and log."""

    def __init__(self, extra_args=()):
        self.dir = scratch_dir()
        path = self.dir.name
        self.log = os.path.join(path, "requests.jsonl")
        self.output = open(os.path.join(path, "output.txt"), "w+b")
        settings = os.path.join(path, "login.settings")
        with open(settings, "w", encoding="ascii") as f:
            f.write("UID=DEMO\nPWD=LOOM\n")
        ready = os.path.join(path, "ready.json")
        self.process = subprocess.Popen(
            [sys.executable, SITE, "--cert-dir", os.path.join(path, "certs"),
             "--login-settings", settings, "--ready-file", ready, "--log", self.log,
             *extra_args],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=self.output)
        deadline = time.monotonic() + START_WAIT
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("site.py did not start: %s" % self.printed())
            time.sleep(0.02)
        with open(ready, encoding="ascii") as f:
            self.info = json.load(f)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def printed(self):
        self.output.seek(0)
        return self.output.read().decode("utf-8", "replace")

    def close(self):
        self.stop()
        self.output.close()
        self.dir.cleanup()

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.info["http_port"], timeout=IO_TIMEOUT)

    def tls_connection(self, host="localhost"):
        context = ssl.create_default_context(cafile=self.info["ca_file"])
        return http.client.HTTPSConnection(host, self.info["https_port"], context=context,
                                           timeout=IO_TIMEOUT)

    def get(self, path, method="GET", body=None, headers=None):
        connection = self.connection()
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response, response.read()
        finally:
            connection.close()

    def raw(self, data, port=None):
        """Sends bytes as they are and returns all the site answers until it closes."""
        with socket.create_connection(("127.0.0.1", port or self.info["http_port"]),
                                      timeout=IO_TIMEOUT) as s:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            answer = bytearray()
            while True:
                try:
                    block = s.recv(65536)
                except ConnectionResetError:
                    break
                if not block:
                    break
                answer += block
            return bytes(answer)


class SiteTest(unittest.TestCase):
    site = None

    @classmethod
    def setUpClass(cls):
        cls.site = RunningSite()

    @classmethod
    def tearDownClass(cls):
        output = cls.site.printed()
        cls.site.close()
        # The password travels in request bodies; it must never show in what the site prints.
        assert "LOOM" not in output, output

    def test_pages(self):
        cases = [
            # path, status, body (None: not checked), header checks
            ("/", 200, None, {}),
            ("/empty", 200, b"", {"Content-Length": "0"}),
            ("/chunked", 200, b"chunk 1\nchunk 2\nchunk 3\n", {"Transfer-Encoding": "chunked"}),
            ("/close", 200, b"closed body\n", {"Content-Length": None, "Transfer-Encoding": None}),
            ("/cookies", 200, None, {"Last-Modified": "Wed, 21 Oct 2015 07:28:00 GMT"}),
            ("/redirect", 302, None, {"Location": "/"}),
            ("/nothing", 404, None, {}),
            ("/size/12x", 404, None, {}),
            ("/size/5g", 404, None, {}),
        ]
        for path, status, body, headers in cases:
            with self.subTest(path=path):
                response, got = self.site.get(path)
                self.assertEqual(response.status, status)
                if body is not None:
                    self.assertEqual(got, body)
                for name, value in headers.items():
                    self.assertEqual(response.getheader(name), value)
        response, got = self.site.get("/")
        self.assertIn(b"Loomwire sandbox", got)
        self.assertTrue(response.getheader("Content-Type").startswith("text/html"))

    def test_cookies_come_as_two_fields(self):
        response, _ = self.site.get("/cookies")
        cookies = [v for k, v in response.getheaders() if k.lower() == "set-cookie"]
        self.assertEqual(cookies, ["session=abc123; Path=/", "theme=dark; Path=/"])

    def test_size_bodies_have_the_exact_length_and_bytes(self):
        # 65536 is the site's block size: one block, one more byte, and several blocks.
        for path, size in [("/size/0", 0), ("/size/1000", 1000), ("/size/1k", 1024),
                           ("/size/65537", 65537), ("/size/3m", 3 * 1024 * 1024)]:
            with self.subTest(path=path):
                response, got = self.site.get(path)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.getheader("Content-Length"), str(size))
                self.assertEqual(response.getheader("Content-Type"), "application/octet-stream")
                self.assertEqual(got, known_bytes(size))
        # The pattern itself, written out, so that a change to it shows here.
        self.assertEqual(self.site.get("/size/4")[1], b"\x03\x0a\x11\x18")
        self.assertEqual(known_bytes(2, offset=255), b"\xfc\x03")

    def test_one_connection_serves_many_requests(self):
        connection = self.site.connection()
        try:
            first_socket = None
            for path in ["/", "/size/70000", "/chunked", "/empty", "/nothing", "/cookies"] * 3:
                connection.request("GET", path)
                response = connection.getresponse()
                response.read()
                self.assertFalse(response.will_close, path)
                first_socket = first_socket or connection.sock
                self.assertIs(connection.sock, first_socket, path)
        finally:
            connection.close()

    def test_head_sends_the_length_without_the_body(self):
        connection = self.site.connection()
        try:
            connection.request("HEAD", "/size/1m")
            response = connection.getresponse()
            self.assertEqual(response.getheader("Content-Length"), str(1024 * 1024))
            self.assertEqual(response.read(), b"")
            connection.request("GET", "/empty")  # the connection is still in step
            self.assertEqual(connection.getresponse().status, 200)
        finally:
            connection.close()

    def test_slow_answers_after_the_wait(self):
        started = time.monotonic()
        response, got = self.site.get("/slow?seconds=0.3")
        self.assertGreaterEqual(time.monotonic() - started, 0.3)
        self.assertEqual((response.status, got), (200, b"slow body\n"))
        for bad in ["/slow?seconds=121", "/slow?seconds=-1", "/slow?seconds=soon"]:
            with self.subTest(path=bad):
                self.assertEqual(self.site.get(bad)[0].status, 400)

    def test_login(self):
        form = {"Content-Type": "application/x-www-form-urlencoded"}
        cases = [
            # path, body, status
            ("/login", "UID=DEMO&PWD=LOOM", 200),
            ("/Login", "PWD=LOOM&UID=DEMO", 200),
            ("/login", "UID=DEMO&PWD=LOOX", 401),
            ("/login", "UID=demo&PWD=LOOM", 401),
            ("/login", "UID=DEMO&PWD=LOOMX", 401),
            ("/login", "UID=DEMO", 401),
            ("/login", "UID=DEMO&PWD=LOOM&PWD=LOOM", 401),
            ("/login", "UID=DEMO&PWD=%zz&&", 401),
            ("/login", "", 401),
            ("/login", b"UID=DEMO&PWD=LOOM\xff", 401),
            ("/other", "UID=DEMO&PWD=LOOM", 404),
        ]
        for path, body, status in cases:
            with self.subTest(path=path, body=body):
                response, got = self.site.get(path, "POST", body, form)
                self.assertEqual(response.status, status)
                cookie = response.getheader("Set-Cookie")
                if status == 200:
                    self.assertIn(b"Welcome, DEMO", got)
                    self.assertRegex(cookie, r"^SESSIONID=[0-9a-f]{32}; Path=/; HttpOnly$")
                else:
                    self.assertIsNone(cookie)

    def test_each_login_gets_a_new_session(self):
        sessions = {self.site.get("/login", "POST", "UID=DEMO&PWD=LOOM")[0].getheader("Set-Cookie")
                    for _ in range(3)}
        self.assertEqual(len(sessions), 3)

    def test_bad_bodies_are_refused_without_being_read(self):
        cases = [
            (b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", b" 413 "),
            (b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", b" 400 "),
            (b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\nUID=", b" 400 "),
            (b"POST /login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             b" 411 "),
        ]
        for request, status in cases:
            with self.subTest(request=request):
                self.assertIn(status, self.site.raw(request).split(b"\r\n")[0])

    def test_garbage_leaves_the_site_serving(self):
        for junk in [b"\x00\x01\x02\r\n\r\n", b"GET / HTTP/1.1\r\n" + b"X: y\r\n" * 200 + b"\r\n",
                     b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n"]:
            self.site.raw(junk)
        self.site.raw(b"plain text on the TLS port\r\n\r\n", port=self.site.info["https_port"])
        # A client that hangs up in the middle of a large body.
        with socket.create_connection(("127.0.0.1", self.site.info["http_port"]),
                                      timeout=IO_TIMEOUT) as s:
            s.sendall(b"GET /size/100m HTTP/1.1\r\nHost: x\r\n\r\n")
            s.recv(65536)
        self.assertEqual(self.site.get("/")[0].status, 200)

    def test_https_is_verified_for_every_loopback_name(self):
        hosts = ["localhost", "127.0.0.1"]
        if socket.has_ipv6 and self.site_listens_on_ipv6():
            hosts.append("::1")
        for host in hosts:
            with self.subTest(host=host):
                connection = self.site.tls_connection(host)
                try:
                    connection.request("GET", "/size/100")
                    response = connection.getresponse()
                    self.assertEqual(response.read(), known_bytes(100))
                finally:
                    connection.close()

    def site_listens_on_ipv6(self):
        try:
            socket.create_connection(("::1", self.site.info["https_port"]), timeout=2).close()
            return True
        except OSError:
            return False

    def test_log_has_each_request_as_sent(self):
        body = b"UID=DEMO&PWD=LOOM&x=\xe9"
        self.site.get("/login?from=log", "POST", body, {"X-First": "1", "X-Second": "2"})
        with open(self.site.log, encoding="ascii") as f:
            record = json.loads(f.read().splitlines()[-1])
        self.assertEqual((record["method"], record["target"]), ("POST", "/login?from=log"))
        self.assertEqual(record["host"], "127.0.0.1:%d" % self.site.info["http_port"])
        self.assertEqual(record["body"].encode("latin-1"), body)
        names = [name for name, _ in record["headers"]]
        self.assertLess(names.index("X-First"), names.index("X-Second"))


class LifecycleTest(unittest.TestCase):
    def test_sigterm_ends_the_site_cleanly(self):
        site = RunningSite(["--https-port", "-1"])
        try:
            self.assertEqual(site.info["pid"], site.process.pid)
            self.assertEqual(site.info["https_port"], -1)
            connection = site.connection()  # an open keep-alive connection must not block the end
            connection.request("GET", "/")
            connection.getresponse().read()
            self.assertEqual(site.stop(), 0)
            connection.close()
        finally:
            site.close()

    def test_taken_port_is_an_error(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            result = subprocess.run([sys.executable, SITE, "--http-port",
                                     str(taken.getsockname()[1]), "--https-port", "-1"],
                                    capture_output=True, text=True, timeout=30, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot start", result.stderr)


class CertificatesTest(unittest.TestCase):
    def test_parallel_creation_gives_one_valid_set(self):
        with scratch_dir() as path:
            cert_dir = os.path.join(path, "certs")
            makers = [subprocess.Popen([sys.executable, CERTS, "--cert-dir", cert_dir],
                                       stdout=subprocess.PIPE) for _ in range(4)]
            outputs = {m.communicate(timeout=60)[0] for m in makers}
            self.assertEqual([m.returncode for m in makers], [0] * 4)
            self.assertEqual(outputs, {(os.path.join(cert_dir, "ca.pem") + "\n").encode()})
            for key in ("ca.key", "server.key"):
                self.assertEqual(os.stat(os.path.join(cert_dir, key)).st_mode & 0o777, 0o600)
            verify = subprocess.run(
                ["openssl", "verify", "-CAfile", os.path.join(cert_dir, "ca.pem"),
                 "-purpose", "sslserver", os.path.join(cert_dir, "server.pem")],
                capture_output=True, text=True, check=False)
            self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
            names = subprocess.run(
                ["openssl", "x509", "-noout", "-ext", "subjectAltName", "-in",
                 os.path.join(cert_dir, "server.pem")], capture_output=True, text=True, check=True)
            self.assertEqual(re.findall(r"(?:DNS|IP Address):[^\s,]+", names.stdout),
                             ["DNS:localhost", "IP Address:127.0.0.1", "IP Address:0:0:0:0:0:0:0:1"])


if __name__ == "__main__":
    unittest.main()
