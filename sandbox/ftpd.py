"""What the scripts that run a real FTP server for the tests share (vsftpd_server.py,
proftpd_server.py): a free port, the start retried while the port turns out taken by another
test's server, the wait until the server's own listener greets, and the stop."""

import socket
import subprocess
import time

from listeners import listens_on

READY_WAIT_S = 10
START_ATTEMPTS = 5  # a free port can be taken by another test before the server binds it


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
