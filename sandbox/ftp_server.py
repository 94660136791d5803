#!/usr/bin/python3
"""The sandbox FTP server: plain FTP and explicit FTPS (AUTH TLS) on loopback, for XferDemo and
the FTP client's tests.

    sandbox/ftp_server.py [--port N] [--cert-dir DIR] [--settings FILE] [--home DIR]
                          [--temp-dir DIR] [--refuse CMD,...] [--masquerade ADDRESS] [--implicit-tls]
                          [--data-tls-first [SECONDS]] [--ready-file FILE] [--verbose]

One user, named and with the password given in the settings file (lines "user = ..." and
"password = ..."), and anonymous logins; both may read and write in their own home folder. The
homes live in a temporary folder made for this start (in --temp-dir, or the system's temporary
folder) and removed at the end, however often the server is signalled (or under --home, kept). The certificate comes from the sandbox CA (certs.py). Passive data connections use a
range of ports that were free at start-up.

--refuse takes commands the server then does not know (e.g. EPSV,MLSD), so a client's
fallbacks can be tried; --masquerade makes PASV replies name another address; --implicit-tls
starts TLS with the first byte of each control connection (implicit FTPS, as on port 990).
--data-tls-first behaves like the FTPS servers that finish a protected passive data
connection's TLS accept before they read the next command: after PASV or EPSV under PROT P the
server reads no command until the client has connected and completed the handshake, or until
SECONDS (3) have passed; a transfer command that then finds no protected data connection is
answered "425 No connection established." A client that sends the command first and starts
the handshake only after 150 therefore fails, as against those servers.
--ready-file gets {"port", "passive_ports", "home", "anonymous_home", "user", "ca_file",
"pid"} once the server listens (written to a temporary file and renamed).
"""

import argparse
import logging
import os
import shutil
import signal
import socket
import sys
import tempfile

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402  (beside this file)
from readyfile import write_ready_file  # noqa: E402

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_SETTINGS = os.path.join(REPOSITORY, "sandbox", "ftp-server.settings")
DEFAULT_CERT_DIR = os.path.join(REPOSITORY, "sandbox", "run", "certs")
PASSIVE_PORT_COUNT = 16
# Read, list, change directory, make and remove directories, store, append, delete, rename.
WRITE_RIGHTS = "elradfmwMT"


class DataHandler(TLS_DTPHandler):
    """pyftpdlib 1.5.7 stops polling a protected data connection for reading before the transfer
    command has arrived, and closes it: the client's TLS handshake on it is then reset. This
    handler stays readable while the handshake is being accepted."""

    def readable(self):
        if self._ssl_accepting:
            return True
        return super().readable()


TRANSFER_COMMANDS = {"LIST", "NLST", "MLSD", "RETR", "STOR", "STOU", "APPE"}
HELD_LINES_LIMIT = 100


class DataTlsFirstDataHandler(DataHandler):
    """Tells the control connection when the handshake is over, either way; a failed one ends
    the data connection without a reply of its own (the transfer command gets the 425)."""

    def handle_ssl_established(self):
        super().handle_ssl_established()
        self.cmd_channel.data_tls_over()

    def handle_failed_ssl_handshake(self):
        self.close()
        self.cmd_channel.data_tls_over()


class DataTlsFirstMixin:
    """Reads no command between PASV/EPSV (under PROT P) and the end of the data connection's
    TLS accept; see --data-tls-first."""

    data_tls_wait = 3.0
    _held = None  # command lines received while waiting, or None when not waiting
    _tls_first_pending = False
    _tls_wait_timer = None

    def ftp_PASV(self, line):
        super().ftp_PASV(line)
        self._wait_for_data_tls()

    def ftp_EPSV(self, line):
        super().ftp_EPSV(line)
        self._wait_for_data_tls()

    def _wait_for_data_tls(self):
        if not self._prot or self._dtp_acceptor is None:
            return
        self._held = []
        self._tls_first_pending = True
        self._tls_wait_timer = self.ioloop.call_later(self.data_tls_wait, self.data_tls_over)

    def data_tls_over(self):
        """The handshake is done, failed, or took too long: the held commands run now."""
        if self._held is None:
            return
        held, self._held = self._held, None
        if self._tls_wait_timer is not None and not self._tls_wait_timer.cancelled:
            self._tls_wait_timer.cancel()
        self._tls_wait_timer = None
        channel = self.data_channel
        if channel is not None and not channel._ssl_established:
            channel.close()
        for number, line in enumerate(held):
            if self._held is not None:  # waiting again (a second EPSV among them)
                self._held.extend(held[number:])
                return
            if self._closed:
                return
            self._in_buffer = [line]
            self._in_buffer_len = len(line)
            super().found_terminator()

    def _on_dtp_close(self):
        super()._on_dtp_close()
        self.data_tls_over()  # the client gave up the data connection: no need to wait on

    def found_terminator(self):
        if self._held is None:
            return super().found_terminator()
        if len(self._held) >= HELD_LINES_LIMIT:
            self.respond("421 Too many commands while waiting for the data connection.")
            return self.close_when_done()
        self._held.append(b"".join(self._in_buffer))
        self._in_buffer = []
        self._in_buffer_len = 0
        return None

    def process_command(self, cmd, *args, **kwargs):
        if cmd in TRANSFER_COMMANDS and self._tls_first_pending:
            self._tls_first_pending = False
            channel = self.data_channel
            if channel is None or not channel._ssl_established:
                if channel is not None:
                    channel.close()
                self._shutdown_connecting_dtp()
                self.respond("425 No connection established.")
                return
        super().process_command(cmd, *args, **kwargs)


def read_settings(path):
    """Settings file: "name = value" lines; blanks and lines starting with # are skipped."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            name, sep, value = line.partition("=")
            name = name.strip()
            if not sep or name not in ("user", "password"):
                raise ValueError("%s:%d: expected user = ... or password = ..." % (path, number))
            values[name] = value.strip()
    for name in ("user", "password"):
        if name not in values:
            raise ValueError("%s: no %s line" % (path, name))
    return values


def free_ports(count):
    """Ports that are free now; held open together so that they differ."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return sorted(s.getsockname()[1] for s in sockets)
    finally:
        for s in sockets:
            s.close()


class ImplicitTlsMixin:
    """TLS from the first byte: the greeting goes out only once the handshake is done."""

    def handle(self):
        self.secure_connection(self.ssl_context)

    def handle_ssl_established(self):
        super().handle()


def make_handler(paths, refused, masquerade, implicit_tls, data_tls_first=None):
    bases = (TLS_FTPHandler,)
    if data_tls_first is not None:
        bases = (DataTlsFirstMixin,) + bases
    if implicit_tls:
        bases = (ImplicitTlsMixin,) + bases
    Handler = type("Handler", bases, {})

    Handler.certfile = paths.server_cert
    Handler.keyfile = paths.server_key
    Handler.dtp_handler = DataHandler
    if data_tls_first is not None:
        Handler.dtp_handler = DataTlsFirstDataHandler
        Handler.data_tls_wait = data_tls_first
    Handler.tls_control_required = False
    Handler.tls_data_required = False
    Handler.passive_ports = free_ports(PASSIVE_PORT_COUNT)
    Handler.permit_foreign_addresses = False
    Handler.banner = "Loomwire sandbox FTP server ready."
    # pyftpdlib waits 3 s after a failed login; on loopback that only slows the tests down.
    Handler.auth_failed_timeout = 0.1
    if masquerade:
        Handler.masquerade_address = masquerade
    if refused:
        Handler.proto_cmds = {cmd: info for cmd, info in TLS_FTPHandler.proto_cmds.items()
                              if cmd not in refused}
    return Handler


def parse_args(argv):
    parser = argparse.ArgumentParser(description="The Loomwire sandbox FTP server.")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (::1 for IPv6)")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--cert-dir", default=DEFAULT_CERT_DIR)
    parser.add_argument("--settings", default=DEFAULT_SETTINGS)
    parser.add_argument("--home", help="folder for the homes (kept); default: a temporary one")
    parser.add_argument("--refuse", default="", help="commands to answer as unknown: EPSV,MLSD")
    parser.add_argument("--masquerade", help="address that PASV replies name")
    parser.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte")
    parser.add_argument("--data-tls-first", type=float, nargs="?", const=3.0, metavar="SECONDS",
                        help="read no command until a passive protected data connection's TLS "
                             "handshake is done (or SECONDS have passed)")
    parser.add_argument("--temp-dir", help="where the temporary homes are made")
    parser.add_argument("--ready-file")
    parser.add_argument("--verbose", action="store_true", help="log every command and reply")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("the port is 0 to 65535")
    if args.data_tls_first is not None and not 0 < args.data_tls_first <= 600:
        parser.error("--data-tls-first waits more than 0 and at most 600 seconds")
    return args


def prepare_homes(base):
    homes = {"user": os.path.join(base, "user"), "anonymous": os.path.join(base, "anonymous")}
    for home in homes.values():
        os.makedirs(home, exist_ok=True)
    return homes


def stop_on_first_signal():
    """SIGTERM or SIGINT ends serve_forever as Ctrl+C does, so the temporary homes are removed;
    the signals that follow (a second TERM from whoever stops the server) are ignored, so that
    they cannot cut the removal short."""
    def stop(*_):
        for number in (signal.SIGTERM, signal.SIGINT):
            signal.signal(number, signal.SIG_IGN)
        raise KeyboardInterrupt()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, stop)


def main(argv=None):
    args = parse_args(argv)
    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.INFO,
                        format="%(asctime)s %(message)s", stream=sys.stderr)
    stop_on_first_signal()
    if args.temp_dir:
        os.makedirs(args.temp_dir, exist_ok=True)
    base = args.home or tempfile.mkdtemp(prefix="lw-ftp-", dir=args.temp_dir)
    try:
        settings = read_settings(args.settings)
        paths = certs.ensure(args.cert_dir)
        homes = prepare_homes(base)
        authorizer = DummyAuthorizer()
        authorizer.add_user(settings["user"], settings["password"], homes["user"],
                            perm=WRITE_RIGHTS)
        authorizer.add_anonymous(homes["anonymous"], perm=WRITE_RIGHTS)
        refused = {cmd.strip().upper() for cmd in args.refuse.split(",") if cmd.strip()}
        if "MLSD" in refused:
            refused.add("MLST")
        handler = make_handler(paths, refused, args.masquerade, args.implicit_tls,
                               args.data_tls_first)
        handler.authorizer = authorizer
        server = FTPServer((args.host, args.port), handler)
        port = server.socket.getsockname()[1]
        if args.ready_file:
            write_ready_file(args.ready_file, {
                "port": port, "passive_ports": handler.passive_ports,
                "home": homes["user"], "anonymous_home": homes["anonymous"],
                "user": settings["user"], "ca_file": paths.ca_file, "pid": os.getpid()})
        server.serve_forever(timeout=0.5)
        return 0
    except (OSError, RuntimeError, ValueError) as error:
        print("ftp_server.py: cannot start: %s" % error, file=sys.stderr)
        return 1
    finally:
        if not args.home:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
