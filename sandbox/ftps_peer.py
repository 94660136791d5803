#!/usr/bin/python3
"""A hostile FTPS peer for the FTP client's tests: explicit FTPS on loopback that logs in anyone
and then misbehaves in one chosen way, where the test kit's plain-socket peers cannot (the
misbehaviour needs TLS).

    sandbox/ftps_peer.py --cert-dir DIR --case CASE [--ready-file FILE]

Cases:
  clean      RETR x: 150 naming the size, the bytes over a protected data connection closed
             with the TLS close notice, 226 (the well-behaved case, to check the peer itself)
  truncated  as clean, but the data connection is closed without the close notice
  refuse-prot  PROT P is answered "536 PROT P not available"
  refuse-retr  RETR is answered "550 No such file" while the client's data connection waits,
             never accepted, for its TLS handshake

One control connection, then the peer ends. Every wait is bounded (10 s). --ready-file gets
{"port", "pid"}.
"""

import argparse
import os
import socket
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import certs  # noqa: E402  (beside this file)
from readyfile import write_ready_file  # noqa: E402

WAIT = 10.0
FILE_BYTES = bytes(range(256)) * 400  # 102,400 bytes


class Control:
    def __init__(self, sock):
        self.sock = sock
        self.reader = sock.makefile("rb")

    def send(self, line):
        self.sock.sendall(line.encode("ascii") + b"\r\n")

    def line(self):
        raw = self.reader.readline(4096)
        if not raw:
            raise EOFError("the client closed the control connection")
        return raw.rstrip(b"\r\n").decode("utf-8", "replace")

    def secure(self, context):
        self.reader.close()
        self.sock = context.wrap_socket(self.sock, server_side=True)
        self.reader = self.sock.makefile("rb")


def serve(control, context, case):
    data_listener = None
    control.send("220 hostile FTPS peer ready")
    while True:
        line = control.line()
        command, _, argument = line.partition(" ")
        command = command.upper()
        if command == "AUTH":
            control.send("234 go ahead")
            control.secure(context)
        elif command == "USER":
            control.send("331 password")
        elif command == "PASS":
            control.send("230 in")
        elif command == "PBSZ":
            control.send("200 PBSZ=0")
        elif command == "PROT":
            if argument.upper() == "P" and case == "refuse-prot":
                control.send("536 PROT P not available")
            else:
                control.send("200 ok")
        elif command in ("TYPE", "NOOP"):
            control.send("200 ok")
        elif command == "EPSV":
            data_listener = socket.create_server(("127.0.0.1", 0))
            data_listener.settimeout(WAIT)
            control.send("229 Entering Extended Passive Mode (|||%d|)"
                         % data_listener.getsockname()[1])
        elif command == "RETR" and case == "refuse-retr":
            control.send("550 No such file")
        elif command == "RETR" and data_listener is not None:
            control.send("150 Opening BINARY mode data connection for %s (%d bytes)"
                         % (argument, len(FILE_BYTES)))
            raw, _ = data_listener.accept()
            raw.settimeout(WAIT)
            data = context.wrap_socket(raw, server_side=True)
            data.sendall(FILE_BYTES)
            if case == "truncated":
                data.close()  # no close_notify: only the TCP connection ends
            else:
                try:
                    data.unwrap().close()  # close_notify; the client's own may not come
                except (OSError, ssl.SSLError):
                    data.close()
            data_listener.close()
            data_listener = None
            control.send("226 Transfer complete")
        elif command == "QUIT":
            control.send("221 bye")
            return
        else:
            control.send("502 not here")


def main(argv=None):
    parser = argparse.ArgumentParser(description="A hostile FTPS peer.")
    parser.add_argument("--cert-dir", required=True)
    parser.add_argument("--case", required=True, choices=("clean", "truncated", "refuse-prot", "refuse-retr"))
    parser.add_argument("--ready-file")
    args = parser.parse_args(argv)
    paths = certs.ensure(args.cert_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(paths.server_cert, paths.server_key)
    listener = socket.create_server(("127.0.0.1", 0))
    listener.settimeout(WAIT * 3)
    if args.ready_file:
        write_ready_file(args.ready_file, {"port": listener.getsockname()[1], "pid": os.getpid()})
    try:
        sock, _ = listener.accept()
        sock.settimeout(WAIT)
        serve(Control(sock), context, args.case)
    except (OSError, EOFError, ssl.SSLError) as error:
        print("ftps_peer.py: %s" % error, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
