"""The interface comes back when its web process ends: in the real window, a web process killed
while the page loads (its first call not yet made) is replaced and the new page's call is
answered; a window whose page has gone would otherwise stay blank for good. One that keeps
ending is replaced a few times a minute, no more. (WebKitWebDriver ends its session when the
page's process ends, so the program runs by itself and the tests read its start-up trace.)

Run by scripts/test.d/30-window (which starts Xvfb); needs the built program.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import BINARY, program_env, wait_until  # noqa: E402


def web_process(program):
    """The live web process of the program with process id `program`, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                comm, rest = f.read().rsplit(")", 1)
            state, parent = rest.split()[:2]
            if int(parent) == program and state != "Z" and comm.endswith("(WebKitWebProces"):
                return int(entry)
        except (OSError, ValueError):
            continue
    return None


def trace_marks(path):
    """The start-up trace's lines as (name, µs) pairs, every line kept."""
    try:
        with open(path) as f:
            return [tuple(line.rstrip("\n").rsplit(" ", 1)) for line in f if " " in line]
    except OSError:
        return []


class Program:
    """The program started by itself in a home of its own, with its start-up trace and output."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="korvane-crash-")
        self.trace = os.path.join(self.home, "startup.trace")
        env = program_env(self.home, KORVANE_STARTUP_TRACE=self.trace)
        with open(os.path.join(self.home, "stderr"), "wb") as err:
            self.proc = subprocess.Popen([BINARY], env=env, stdout=subprocess.DEVNULL, stderr=err)

    def marks(self):
        return [n for n, _ in trace_marks(self.trace)]

    def wait_for(self, what, count=1, timeout=30):
        """Until the trace has `count` lines named `what`; fails when the program ends first."""
        deadline = time.time() + timeout
        while self.marks().count(what) < count:
            if self.proc.poll() is not None:
                raise AssertionError(f"the program ended (status {self.proc.returncode}) before {what!r}")
            if time.time() > deadline:
                raise AssertionError(f"timed out waiting for {what!r} x{count}: {self.marks()}")
            time.sleep(0.005)

    def kill_page(self):
        """Kills the web process and answers its id."""
        pid = web_process(self.proc.pid)
        assert pid is not None, "no web process"
        os.kill(pid, signal.SIGKILL)
        return pid

    def output(self):
        with open(os.path.join(self.home, "stderr")) as f:
            return f.read()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


RELOADED = "[shell] the interface's web process crashed: the interface is loaded again"


class PageCrashTest(unittest.TestCase):
    def setUp(self):
        self.program = Program()

    def tearDown(self):
        self.program.stop()

    def test_a_web_process_killed_before_the_first_call_is_replaced_and_the_call_answered(self):
        p = self.program
        # The page is committed and its scripts are on their way: its first call comes some
        # 300 ms or more later.
        p.wait_for("load-committed")
        self.assertNotIn("first-call", p.marks(), "the page called before its process could be killed")
        first = p.kill_page()
        p.wait_for("first-answer")
        self.assertEqual(p.marks().count("load-committed"), 2)
        self.assertNotEqual(web_process(p.proc.pid), first)
        self.assertEqual(p.output().count(RELOADED), 1)

    def test_the_interface_is_loaded_again_a_few_times_a_minute_and_no_more(self):
        p = self.program
        p.wait_for("first-answer")
        # Each new page loads its modules before its process is killed again.
        for n in range(2, 5):
            p.kill_page()
            p.wait_for("load-committed", n)
            p.wait_for("served /assets/index.js", n)
        self.assertEqual(p.output().count(RELOADED), 3)
        p.kill_page()
        wait_until(lambda: "loaded again 3 times within a minute" in p.output(), "the word that it stops", 10)
        time.sleep(1)
        self.assertEqual(p.marks().count("load-committed"), 4)
        self.assertIsNone(web_process(p.proc.pid))
        self.assertIsNone(p.proc.poll(), "the program ended")


if __name__ == "__main__":
    unittest.main()
