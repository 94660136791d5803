#!/usr/bin/python3
"""A plain FTP server for the listing memory benchmark: anonymous logins, EPSV, and a LIST of
--bytes bytes of "ls -l" lines (about 600 bytes each), sent as fast as the client takes them.
Serves one control connection after another until ended.

    bench/ftp/listing_server.py --bytes N --ready-file FILE
"""

import argparse
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sandbox"))
from readyfile import write_ready_file  # noqa: E402

WAIT = 30.0


def listing_block():
    """About 1 MiB of listing lines, each naming a different file."""
    lines = []
    for i in range(1700):
        name = "file-%06d-%s" % (i, "x" * 540)
        lines.append("-rw-r--r-- 1 user group %10d Dec 18 13:06 %s\r\n" % (i * 7919, name))
    return "".join(lines).encode("ascii")


def serve(control, total):
    reader = control.makefile("rb")
    send = lambda line: control.sendall(line.encode("ascii") + b"\r\n")
    data_listener = None
    send("220 listing bench server")
    while True:
        raw = reader.readline(4096)
        if not raw:
            return
        command = raw.decode("ascii", "replace").strip().split(" ")[0].upper()
        if command == "USER":
            send("331 password")
        elif command == "PASS":
            send("230 in")
        elif command == "TYPE":
            send("200 ok")
        elif command == "EPSV":
            data_listener = socket.create_server(("127.0.0.1", 0))
            data_listener.settimeout(WAIT)
            send("229 Entering Extended Passive Mode (|||%d|)" % data_listener.getsockname()[1])
        elif command in ("LIST", "NLST") and data_listener is not None:
            send("150 listing")
            data, _ = data_listener.accept()
            data_listener.close()
            data_listener = None
            block = listing_block()
            sent = 0
            try:
                while sent < total:
                    piece = block[: total - sent]
                    data.sendall(piece)
                    sent += len(piece)
                data.close()
                send("226 done")
            except OSError:
                data.close()
                send("426 the client closed the data connection")
        elif command == "QUIT":
            send("221 bye")
            return
        else:
            send("502 not here")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bytes", type=int, required=True)
    parser.add_argument("--ready-file", required=True)
    args = parser.parse_args()
    listener = socket.create_server(("127.0.0.1", 0))
    write_ready_file(args.ready_file, {"port": listener.getsockname()[1], "pid": os.getpid()})
    while True:
        control, _ = listener.accept()
        control.settimeout(WAIT)
        try:
            serve(control, args.bytes)
        except OSError:
            pass
        control.close()


if __name__ == "__main__":
    main()
