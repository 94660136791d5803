"""run-sandbox's session, ended every way a demo can end, at several moments of its start:
afterwards no process of the sandbox is left and none of its ports accepts a connection."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SANDBOX = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN_SANDBOX = os.path.join(SANDBOX, "run-sandbox")
GUARD = os.path.join(SANDBOX, "guard.py")
START_WAIT = 30.0
END_WAIT = 15.0

# What the launcher does with Ctrl-C: ignored in the menu program while a demo runs, the demo
# gets it (and ends); back in the menu, the next Ctrl-C ends the launcher. argv[1] is the marker
# file the session's running() looks for.
LAUNCHER_STAND_IN = r"""
import os, signal, subprocess, sys
marker = sys.argv[1]
signal.signal(signal.SIGINT, signal.SIG_IGN)
demo = subprocess.Popen(["sleep", "60"],
                        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
open(marker, "w").close()
demo.wait()
signal.signal(signal.SIGINT, signal.SIG_DFL)
open(marker + ".demo-ended", "w").close()
signal.pause()
"""


def scratch_dir():
    base = os.environ.get("LW_TEST_SCRATCH") or tempfile.gettempdir()
    os.makedirs(base, exist_ok=True)
    return tempfile.TemporaryDirectory(prefix="run-sandbox-test-", dir=base)


def processes_mentioning(*texts):
    """Pids of the processes whose command line holds every one of texts."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read()
                if all(text.encode() in cmdline for text in texts):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_until(condition, wait):
    deadline = time.monotonic() + wait
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def ports_of(ready_file):
    try:
        with open(ready_file, encoding="ascii") as f:
            text = f.read()
    except OSError:
        return []
    try:
        info = json.loads(text)
    except ValueError:
        return []
    return [info[key] for key in ("http_port", "also_http_port", "https_port") if info.get(key, -1) > 0]


class Session:
    """`run-sandbox session` in a session of its own (as a terminal would run ./dev demo), with a
    command that says when it runs and then waits, or ends at once."""

    def __init__(self, run_dir, command_ends=False, launcher=False):
        self.run_dir = run_dir
        os.makedirs(run_dir, exist_ok=True)
        self.marker = os.path.join(run_dir, "command-running")
        for old in (self.marker, self.marker + ".demo-ended"):
            if os.path.exists(old):
                os.unlink(old)
        script = "touch %s; %s" % (self.marker, "exit 0" if command_ends else "exec sleep 60")
        command = ["/bin/sh", "-c", script]
        if launcher:
            command = [sys.executable, "-c", LAUNCHER_STAND_IN, self.marker]
        self.output = open(os.path.join(run_dir, "session.out"), "w+b")
        self.process = subprocess.Popen(
            [RUN_SANDBOX, "session", "--run-dir", run_dir, "--http-port", "0", "--"] + command,
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=self.output,
            start_new_session=True)
        self.ports = []

    def running(self):
        return os.path.exists(self.marker)

    def note_ports(self):
        self.ports = ports_of(os.path.join(self.run_dir, "site.ready")) or self.ports
        return self.ports

    def printed(self):
        self.output.seek(0)
        return self.output.read().decode("utf-8", "replace")


class RunSandboxSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = scratch_dir()
        cls.run_dir = os.path.join(cls.scratch.name, "run")
        # The certificates are made once; later sessions find them in the run directory.
        session = Session(cls.run_dir, command_ends=True)
        session.process.wait(START_WAIT)
        session.output.close()

    @classmethod
    def tearDownClass(cls):
        subprocess.run([sys.executable, GUARD, "--stop-tag", "lw-sandbox:" + cls.run_dir])
        cls.scratch.cleanup()

    def start_session(self, run_dir, command_ends=False, launcher=False):
        session = Session(run_dir, command_ends, launcher)
        self.addCleanup(session.output.close)
        return session

    def assert_nothing_left(self, session, what):
        self.assertTrue(wait_until(lambda: not processes_mentioning(self.run_dir), END_WAIT),
                        "%s: left %s\n%s" % (what, processes_mentioning(self.run_dir),
                                             session.printed()))
        for port in session.ports:
            self.assertFalse(accepts(port), "%s: port %d still accepts" % (what, port))

    def test_ending_normally(self):
        session = self.start_session(self.run_dir, command_ends=True)
        self.assertEqual(session.process.wait(START_WAIT), 0, session.printed())
        self.assertTrue(session.running())
        self.assert_nothing_left(session, "normal end")

    def test_every_way_of_ending_at_every_moment(self):
        # Ctrl-C and a closed terminal reach the whole foreground process group; kill one pid.
        ways = [("Ctrl-C", signal.SIGINT, True), ("hang-up", signal.SIGHUP, True),
                ("TERM", signal.SIGTERM, False), ("KILL", signal.SIGKILL, False)]
        moments = [("at once", lambda s: True),
                   ("while it clears what an earlier run left",
                    lambda s: processes_mentioning("--stop-tag\0lw-sandbox:" + s.run_dir)),
                   ("with the site starting",
                    lambda s: processes_mentioning("site.py\0", s.run_dir)),
                   ("while the command runs", lambda s: s.running())]
        for way, number, to_group in ways:
            for moment, reached in moments:
                with self.subTest(way=way, moment=moment):
                    session = self.start_session(self.run_dir)
                    self.assertTrue(wait_until(lambda: reached(session), START_WAIT),
                                    session.printed())
                    session.note_ports()
                    if to_group:
                        os.killpg(session.process.pid, number)
                    else:
                        os.kill(session.process.pid, number)
                    session.process.wait(END_WAIT)
                    session.note_ports()
                    self.assert_nothing_left(session, "%s %s" % (way, moment))

    def test_ctrl_c_in_a_demo_ends_the_demo_and_leaves_the_session(self):
        session = self.start_session(self.run_dir, launcher=True)
        self.assertTrue(wait_until(session.running, START_WAIT), session.printed())
        ports = session.note_ports()
        self.assertTrue(ports)
        os.killpg(session.process.pid, signal.SIGINT)
        self.assertTrue(wait_until(lambda: os.path.exists(session.marker + ".demo-ended"),
                                   END_WAIT), "the demo did not end on Ctrl-C")
        time.sleep(0.5)  # time for anything that Ctrl-C wrongly reached to go
        self.assertIsNone(session.process.poll(), session.printed())
        for port in ports:
            self.assertTrue(accepts(port), "port %d gone after Ctrl-C in a demo" % port)
        # In the menu, Ctrl-C ends the launcher, and the session with it.
        os.killpg(session.process.pid, signal.SIGINT)
        self.assertEqual(session.process.wait(END_WAIT), 130, session.printed())
        self.assert_nothing_left(session, "Ctrl-C in the menu")

    def test_a_new_start_stops_what_an_earlier_one_left(self):
        # `start` ties the servers to its caller, this test, so they outlive the start itself.
        started = subprocess.run([RUN_SANDBOX, "start", "--run-dir", self.run_dir,
                                  "--http-port", "0"], capture_output=True, timeout=START_WAIT)
        self.assertEqual(started.returncode, 0, started.stderr)
        earlier = processes_mentioning("lw-sandbox:" + self.run_dir)
        self.assertTrue(earlier)
        session = self.start_session(self.run_dir)
        self.assertTrue(wait_until(session.running, START_WAIT), session.printed())
        for pid in earlier:
            self.assertFalse(os.path.exists("/proc/%d" % pid) and pid in
                             processes_mentioning("lw-sandbox:" + self.run_dir),
                             "guard %d of the earlier start still runs" % pid)
        os.killpg(session.process.pid, signal.SIGINT)
        session.process.wait(END_WAIT)
        self.assert_nothing_left(session, "after the restart")

    def test_the_programs_run_without_an_address_reach_the_sandbox(self):
        # The shipped settings name the ports the sandbox listens on while they are free.
        build = os.environ.get("LW_BUILD_DIR")
        if not build or not os.path.exists(os.path.join(build, "wschat", "wschat")):
            self.skipTest("LW_BUILD_DIR names no built tree")
        started = subprocess.run([RUN_SANDBOX, "start", "--run-dir", self.run_dir,
                                  "--http-port", "0"], capture_output=True, timeout=START_WAIT)
        self.addCleanup(subprocess.run, [RUN_SANDBOX, "stop", "--run-dir", self.run_dir])
        self.assertEqual(started.returncode, 0, started.stderr)
        if b"is taken" in started.stderr:
            self.skipTest(started.stderr.decode("utf-8", "replace").strip())
        fetch = subprocess.run([os.path.join(build, "fetchdemo", "fetchdemo")],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertIn(b"HTTP/1.1 200 OK", fetch.stdout, fetch.stderr)
        chat = subprocess.run([os.path.join(build, "wschat", "wschat")], input=b"hello\n",
                              capture_output=True, timeout=30)
        self.assertIn(b"\nSEND: hello\nRECV: hello\n", chat.stderr, chat.stdout)


if __name__ == "__main__":
    unittest.main()
