#!/usr/bin/python3
"""Runs one sandbox server and ties its life to another process.

    sandbox/guard.py [--watch-pid PID] [--port NAME=PORT ...] [--ready-file FILE]
                     [--stop-wait SECONDS] -- COMMAND [ARG ...]

Starts COMMAND as its child and
- ends it (SIGTERM, then SIGKILL after --stop-wait) when the guard gets SIGTERM, SIGINT or
  SIGHUP, when the process --watch-pid ends (however it ends, SIGKILL included), or when the
  guard's own parent ends;
- with --port, for a server that writes no ready file of its own (nginx, vsftpd): writes
  {"NAME": PORT, ..., "pid": <server pid>} to --ready-file (atomically) once every port accepts
  connections on 127.0.0.1;
- exits with the server's status when the server ends by itself.

A `--ready-file FILE` after the command (where the test kit's PeerProcess appends it) is the
guard's own too.
"""

import argparse
import ctypes
import json
import os
import select
import signal
import socket
import subprocess
import sys
import time

PR_SET_PDEATHSIG = 1
POLL_SECONDS = 0.02
CONNECT_TIMEOUT = 0.2

_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent(signal_number):
    """The kernel sends us signal_number when the process that started us ends."""
    _libc.prctl(PR_SET_PDEATHSIG, signal_number, 0, 0, 0)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Run a sandbox server tied to a process.")
    parser.add_argument("--watch-pid", type=int, help="end the server when this process ends")
    parser.add_argument("--port", action="append", default=[], metavar="NAME=PORT",
                        help="a port that must accept connections before the server is ready")
    parser.add_argument("--ready-file")
    parser.add_argument("--stop-wait", type=float, default=5.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    if len(argv) >= 2 and argv[-2] == "--ready-file" and "--" in argv[:-2]:
        argv = ["--ready-file", argv[-1]] + argv[:-2]
    args = parser.parse_args(argv)
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if not args.command:
        parser.error("no command to run")
    ports = {}
    for item in args.port:
        name, _, number = item.partition("=")
        if not name or not number.isdigit() or not 0 < int(number) < 65536:
            parser.error("--port wants NAME=PORT, not %r" % item)
        ports[name] = int(number)
    if ports and not args.ready_file:
        parser.error("--port needs --ready-file")
    args.ports = ports
    return args


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=CONNECT_TIMEOUT):
            return True
    except OSError:
        return False


def write_ready_file(path, info):
    temporary = "%s.%d.tmp" % (path, os.getpid())
    with open(temporary, "w", encoding="ascii") as f:
        json.dump(info, f)
        f.write("\n")
    os.replace(temporary, path)


def open_watch(pid):
    """A descriptor that becomes readable when process pid ends; None when it is gone already."""
    try:
        return os.pidfd_open(pid)
    except ProcessLookupError:
        return None


class Guard:
    def __init__(self, args):
        self.args = args
        self.stop_requested = False
        self.server = None

    def request_stop(self, *_):
        self.stop_requested = True

    def start(self):
        # The server gets SIGKILL should the guard itself be killed outright.
        self.server = subprocess.Popen(self.args.command, stdin=subprocess.DEVNULL,
                                       preexec_fn=lambda: die_with_parent(signal.SIGKILL))

    def stop_server(self):
        if self.server.poll() is not None:
            return
        self.server.terminate()
        try:
            self.server.wait(self.args.stop_wait)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()

    def run(self):
        watch = None
        if self.args.watch_pid:
            watch = open_watch(self.args.watch_pid)
            if watch is None:
                return 1
        self.start()
        waiting_ports = dict(self.args.ports)
        while not self.stop_requested:
            status = self.server.poll()
            if status is not None:
                return status if status >= 0 else 128 - status
            if watch is not None and select.select([watch], [], [], 0)[0]:
                break  # the watched process has ended
            if waiting_ports:
                waiting_ports = {n: p for n, p in waiting_ports.items() if not accepts(p)}
                if not waiting_ports:
                    write_ready_file(self.args.ready_file,
                                     dict(self.args.ports, pid=self.server.pid))
            readable = [watch] if watch is not None else []
            select.select(readable, [], [], POLL_SECONDS)
        self.stop_server()
        return 0


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    parent = os.getppid()
    die_with_parent(signal.SIGTERM)
    if os.getppid() != parent:
        return 1  # the parent ended before the kernel would have told us
    guard = Guard(args)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, guard.request_stop)
    return guard.run()


if __name__ == "__main__":
    sys.exit(main())
