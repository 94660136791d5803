#!/usr/bin/python3
"""Runs one sandbox server (or the demo's launcher) and ties its life to another process.

    sandbox/guard.py [--watch-pid PID] [--tag TAG] [--port NAME=PORT ...] [--ready-file FILE]
                     [--keep-stdin] [--own-group | --leave-interrupt] [--stop-wait SECONDS]
                     -- COMMAND [ARG ...]
    sandbox/guard.py --stop-tag TAG [--stop-wait SECONDS]

Starts COMMAND as its child and ends it (SIGTERM, then SIGKILL after --stop-wait) when
- the guard gets SIGTERM, SIGINT or SIGHUP;
- the process --watch-pid ends, however it ends (SIGKILL included); without --watch-pid, when
  the guard's own parent ends.
The command gets SIGKILL should the guard itself be killed outright, so nothing outlives the
watched process. The guard exits with the command's status when the command ends by itself.

In a terminal session, Ctrl-C reaches every process of the foreground process group. A server's
guard started with --own-group moves itself and its command to a process group of their own, out
of Ctrl-C's reach (the session still ends them). --leave-interrupt, for the command that has the
terminal: SIGINT is the command's alone to act on (a menu whose programs take Ctrl-C), and the
guard ends with the command when it does.

--port, for a server that writes no ready file of its own (nginx, vsftpd): once every port
accepts connections on 127.0.0.1, the guard writes {"NAME": PORT, ..., "pid": <server pid>} to
--ready-file (to FILE.tmp, then renamed). A `--ready-file FILE` after the command, where the
test kit's PeerProcess appends it, is then the guard's own; without --port it is the command's.

--tag marks the guard so that `--stop-tag TAG` finds it again without any record on disk: that
stops every guard started with that tag (and so their commands), and returns once they ended.
SIGUSR1 and SIGUSR2 are left to the command (a test may signal the whole process group).
"""

import argparse
import ctypes
import os
import select
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from readyfile import write_ready_file  # noqa: E402  (beside this file)

PR_SET_PDEATHSIG = 1
POLL_SECONDS = 0.02
CONNECT_TIMEOUT = 0.2
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
LEFT_TO_COMMAND = (signal.SIGUSR1, signal.SIGUSR2)
THIS_FILE = os.path.abspath(__file__)

_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent(signal_number):
    """The kernel sends us signal_number when the process (thread) that started us ends."""
    _libc.prctl(PR_SET_PDEATHSIG, signal_number, 0, 0, 0)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Run a sandbox server tied to a process.")
    parser.add_argument("--watch-pid", type=int, help="end the command when this process ends")
    parser.add_argument("--tag", help="a mark that --stop-tag finds the guard by")
    parser.add_argument("--port", action="append", default=[], metavar="NAME=PORT",
                        help="a port that must accept connections before the server is ready")
    parser.add_argument("--ready-file")
    parser.add_argument("--keep-stdin", action="store_true",
                        help="the command reads the guard's standard input (else /dev/null)")
    parser.add_argument("--own-group", action="store_true",
                        help="a process group of its own, out of reach of the terminal's Ctrl-C")
    parser.add_argument("--leave-interrupt", action="store_true",
                        help="SIGINT is for the command only: the guard does not stop on it")
    parser.add_argument("--stop-wait", type=float, default=5.0)
    parser.add_argument("--stop-tag", help="stop every guard started with this tag, and exit")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    separator = argv.index("--") if "--" in argv else len(argv)
    if (len(argv) >= separator + 3 and argv[-2] == "--ready-file"
            and any(a == "--port" or a.startswith("--port=") for a in argv[:separator])):
        argv = ["--ready-file", argv[-1]] + argv[:-2]
    args = parser.parse_args(argv)
    if args.command[:1] == ["--"]:
        args.command = args.command[1:]
    if args.stop_tag is not None:
        return args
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


def open_watch(pid):
    """A descriptor that becomes readable when process pid ends; None when it is gone already."""
    try:
        return os.pidfd_open(pid)
    except ProcessLookupError:
        return None


def prepare_command():
    """In the command's process, before exec: plain signal handling, and death with the guard."""
    for number in STOP_SIGNALS + LEFT_TO_COMMAND + (signal.SIGQUIT,):
        signal.signal(number, signal.SIG_DFL)
    die_with_parent(signal.SIGKILL)


class Guard:
    def __init__(self, args):
        self.args = args
        self.stop_requested = False
        self.command = None

    def request_stop(self, *_):
        self.stop_requested = True

    def start(self):
        stdin = None if self.args.keep_stdin else subprocess.DEVNULL
        self.command = subprocess.Popen(self.args.command, stdin=stdin,
                                        preexec_fn=prepare_command)

    def stop_command(self):
        if self.command.poll() is not None:
            return
        self.command.terminate()
        try:
            self.command.wait(self.args.stop_wait)
        except subprocess.TimeoutExpired:
            self.command.kill()
            self.command.wait()

    def announce_when_listening(self, waiting_ports):
        """The ports not accepting yet; writes the ready file once none is left."""
        if not waiting_ports:
            return waiting_ports
        waiting_ports = {n: p for n, p in waiting_ports.items() if not accepts(p)}
        if not waiting_ports:
            write_ready_file(self.args.ready_file, dict(self.args.ports, pid=self.command.pid))
        return waiting_ports

    def run(self):
        watch = None
        if self.args.watch_pid:
            watch = open_watch(self.args.watch_pid)
            if watch is None:
                return 1  # the watched process has ended already: nothing to run for
        self.start()
        waiting_ports = dict(self.args.ports)
        watched = [watch] if watch is not None else []
        while not self.stop_requested:
            status = self.command.poll()
            if status is not None:
                return status if status >= 0 else 128 - status
            if watched and select.select(watched, [], [], 0)[0]:
                break  # the watched process has ended
            waiting_ports = self.announce_when_listening(waiting_ports)
            select.select(watched, [], [], POLL_SECONDS)
        self.stop_command()
        return 0


def tagged_guards(tag):
    """Pids of the guards started with --tag tag (other than this process)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                argv = f.read().decode("utf-8", "replace").split("\0")
        except OSError:
            continue  # ended meanwhile, or not ours to read
        if (len(argv) > 1 and os.path.basename(argv[1]) == os.path.basename(THIS_FILE)
                and any(argv[i] == "--tag" and argv[i + 1] == tag
                        for i in range(len(argv) - 1))):
            pids.append(int(entry))
    return pids


def stop_tagged(tag, stop_wait):
    """TERM to every guard with the tag; each ends its command. KILL for any still there after
    the guards' own stop wait and a little more."""
    pids = tagged_guards(tag)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + stop_wait + 1.0
    while pids and time.monotonic() < deadline:
        time.sleep(POLL_SECONDS)
        pids = [pid for pid in pids if pid in tagged_guards(tag)]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)  # its command gets SIGKILL from the kernel with it
        except ProcessLookupError:
            pass
    return 0


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    if args.stop_tag is not None:
        return stop_tagged(args.stop_tag, args.stop_wait)
    if not args.watch_pid:
        parent = os.getppid()
        die_with_parent(signal.SIGTERM)
        if os.getppid() != parent:
            return 1  # the parent ended before the kernel would have told us
    if args.own_group:
        try:
            os.setpgid(0, 0)
        except PermissionError:
            pass  # a session leader cannot move to another group; it stays in its own
    guard = Guard(args)
    for number in STOP_SIGNALS:
        signal.signal(number, guard.request_stop)
    if args.leave_interrupt:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    for number in LEFT_TO_COMMAND:
        signal.signal(number, signal.SIG_IGN)
    return guard.run()


if __name__ == "__main__":
    sys.exit(main())
