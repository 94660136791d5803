"""The sandbox FTP server, checked with the standard library's FTP client: logins, its fresh
home, and a protected data connection whose TLS handshake comes before the transfer command
(the order that pyftpdlib 1.5.7's own data handler resets)."""

import ftplib
import io
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

SANDBOX = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(SANDBOX, "ftp_server.py")
START_WAIT = 20.0
IO_TIMEOUT = 10.0


def scratch_dir():
    base = os.environ.get("LW_TEST_SCRATCH") or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    return tempfile.TemporaryDirectory(prefix="ftp-server-test-", dir=base)


class RunningServer:
    """ftp_server.py in a child process with its own cert dir and settings."""

    def __init__(self, extra_args=()):
        self.dir = scratch_dir()
        path = self.dir.name
        self.settings = os.path.join(path, "ftp.settings")
        with open(self.settings, "w", encoding="ascii") as f:
            f.write("# test account\nuser = tester\npassword = pw-of-the-test\n")
        ready = os.path.join(path, "ready.json")
        self.output = open(os.path.join(path, "output.txt"), "w+b")
        self.temp = os.path.join(path, "temp")
        self.process = subprocess.Popen(
            [sys.executable, SERVER, "--cert-dir", os.path.join(path, "certs"),
             "--settings", self.settings, "--ready-file", ready, "--temp-dir", self.temp,
             *extra_args],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=self.output)
        deadline = time.monotonic() + START_WAIT
        while not os.path.exists(ready):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                self.output.seek(0)
                raise RuntimeError("ftp_server.py did not start: %s" % self.output.read())
            time.sleep(0.02)
        with open(ready, encoding="ascii") as f:
            self.info = json.load(f)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()

    def close(self):
        self.stop()
        self.dir.cleanup()

    def tls_client(self):
        context = ssl.create_default_context(cafile=self.info["ca_file"])
        client = ftplib.FTP_TLS(context=context)
        client.connect("localhost", self.info["port"], timeout=IO_TIMEOUT)
        return client, context


def list_with_handshake_first(test, server):
    """LIST over a protected data connection whose TLS handshake is done before LIST is sent."""
    client, context = server.tls_client()
    client.login("tester", "pw-of-the-test")
    client.prot_p()
    reply = client.sendcmd("EPSV")
    port = int(reply.split("|||")[1].split("|")[0])
    raw = socket.create_connection(("127.0.0.1", port), timeout=IO_TIMEOUT)
    data = context.wrap_socket(raw, server_hostname="localhost", session=client.sock.session)
    client.sock.sendall(b"LIST\r\n")
    test.assertTrue(client.getline().startswith("125"))
    test.assertEqual(data.recv(100), b"")  # an empty home
    data.close()
    test.assertTrue(client.getresp().startswith("226"))
    client.quit()


class FTPServerTest(unittest.TestCase):
    def setUp(self):
        self.server = RunningServer()
        self.addCleanup(self.server.close)

    def test_ready_file_names_the_port_the_homes_and_free_passive_ports(self):
        info = self.server.info
        self.assertEqual(info["user"], "tester")
        self.assertNotIn("password", info)
        self.assertTrue(os.path.isdir(info["home"]))
        self.assertTrue(os.path.isdir(info["anonymous_home"]))
        self.assertEqual(len(set(info["passive_ports"])), len(info["passive_ports"]))

    def test_the_account_and_anonymous_may_write(self):
        for user, password, home in (("tester", "pw-of-the-test", "home"),
                                     ("anonymous", "", "anonymous_home")):
            with self.subTest(user=user):
                client = ftplib.FTP()
                client.connect("127.0.0.1", self.server.info["port"], timeout=IO_TIMEOUT)
                client.login(user, password)
                client.storbinary("STOR made.txt", io.BytesIO(b"written"))
                client.quit()
                with open(os.path.join(self.server.info[home], "made.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"written")

    def test_a_wrong_password_is_refused(self):
        client = ftplib.FTP()
        client.connect("127.0.0.1", self.server.info["port"], timeout=IO_TIMEOUT)
        with self.assertRaises(ftplib.error_perm):
            client.login("tester", "wrong")
        client.close()

    def test_data_handshake_before_the_transfer_command(self):
        list_with_handshake_first(self, self.server)

    def test_the_temporary_home_goes_with_the_server(self):
        home = self.server.info["home"]
        self.assertTrue(home.startswith(self.server.temp + os.sep), home)
        self.server.stop()
        self.assertFalse(os.path.exists(home))

    def test_signals_during_the_clean_up_do_not_cut_it_short(self):
        # What a stopping test kit may do: TERM, and TERM again while the server cleans up.
        home = self.server.info["home"]
        for i in range(200):
            with open(os.path.join(home, "file%d" % i), "wb") as f:
                f.write(b"x")
        for _ in range(20):
            self.server.process.send_signal(signal.SIGTERM)
        self.server.process.wait(timeout=10)
        self.assertEqual(os.listdir(self.server.temp), [])


class DataTlsFirstServerTest(unittest.TestCase):
    """--data-tls-first: the data connection's handshake must come before the command."""

    def setUp(self):
        self.server = RunningServer(["--data-tls-first", "0.5"])
        self.addCleanup(self.server.close)

    def test_a_client_that_handshakes_first_lists(self):
        list_with_handshake_first(self, self.server)

    def test_a_client_that_sends_the_command_first_gets_425_and_goes_on(self):
        # ftplib sends LIST and waits for its 150 before the data connection's handshake.
        client, _ = self.server.tls_client()
        client.login("tester", "pw-of-the-test")
        client.prot_p()
        client.set_pasv(True)
        started = time.monotonic()
        with self.assertRaises(ftplib.error_temp) as refused:
            client.retrlines("LIST", lambda line: None)
        self.assertTrue(str(refused.exception).startswith("425 No connection established"))
        self.assertLess(time.monotonic() - started, IO_TIMEOUT)
        self.assertTrue(client.pwd().startswith("/"))  # the session goes on
        client.quit()

    def test_commands_without_a_data_connection_wait_at_most_the_set_time(self):
        client, _ = self.server.tls_client()
        client.login("tester", "pw-of-the-test")
        client.prot_p()
        client.sendcmd("EPSV")  # and no connection to it
        self.assertEqual(client.pwd(), "/")
        client.quit()


if __name__ == "__main__":
    unittest.main()
