"""What the scripts that run a real FTP server for the tests share (vsftpd_server.py,
proftpd_server.py): the run from a temporary folder until SIGTERM, on a free port, the start
retried while the port turns out taken by another test's server, the wait until the server's own
listener greets, the ready file, and the stop."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from listeners import listens_on
from readyfile import write_ready_file

READY_WAIT_S = 10
START_ATTEMPTS = 5  # a free port can be taken by another test before the server binds it


def cannot_run(script, binary, missing):
    """Says why on standard error and is true when the server cannot run here: its program is
    not there (`missing` says what to do), or we are not root (both servers need it)."""
    if not os.access(binary, os.X_OK):
        print("%s: %s %s" % (script, binary, missing), file=sys.stderr)
        return True
    if os.geteuid() != 0:
        print("%s: %s needs root" % (script, os.path.basename(binary)), file=sys.stderr)
        return True
    return False


def stop_requests():
    """A list that SIGTERM appends to: the server runs while it is empty."""
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    return stopping


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def greets(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5) as s:
            s.settimeout(2)
            return s.recv(4).startswith(b"220")
    except OSError:
        return False


def wait_until_ready(process, port):
    deadline = time.monotonic() + READY_WAIT_S
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        if listens_on(process.pid, port) and greets(port):
            return True
        time.sleep(0.05)
    return False


def start_on_free_port(start):
    """start(port) gives the server's process; (process, port) once it greets there, or
    (None, None) when no attempt got that far."""
    for _ in range(START_ATTEMPTS):
        port = free_port()
        process = start(port)
        if wait_until_ready(process, port):
            return process, port
        process.kill()
        process.wait()
    return None, None


def run_until_stopped(process, stopping):
    while not stopping and process.poll() is None:
        time.sleep(0.1)


def stop(process):
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()


def serve(script, binary, missing, ready_file, prepare, finished=None):
    """Runs a server until SIGTERM, in a temporary folder removed at the end. prepare(base) makes
    what the server needs there and gives (start, ready): start(port) starts the server on the
    port, ready(port) is what the ready file says besides "pid". finished(base, started) runs
    once the server has stopped. The exit status."""
    if cannot_run(script, binary, missing):
        return 1
    stopping = stop_requests()
    base = tempfile.mkdtemp(prefix="lw-%s-" % os.path.basename(binary))
    process = None
    try:
        start, ready = prepare(base)
        process, port = start_on_free_port(start)
        if process is None:
            print("%s: %s did not start" % (script, os.path.basename(binary)), file=sys.stderr)
            return 1
        if ready_file:
            write_ready_file(ready_file, dict(ready(port), pid=os.getpid()))
        run_until_stopped(process, stopping)
        return 0
    except (OSError, RuntimeError, KeyError) as error:
        print("%s: cannot start: %s" % (script, error), file=sys.stderr)
        return 1
    finally:
        stop(process)
        if finished:
            finished(base, process is not None)
        shutil.rmtree(base, ignore_errors=True)
