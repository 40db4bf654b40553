"""One smoke path of the interface in the real window under Xvfb: start a fake agent from the
welcome screen, see its terminal, and see its status badge follow the status detector.

Only the folder dialog is answered by the page (a native chooser cannot be driven here); the
session runs in the real back end. Run under xvfb-run with the built program.
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))
FAKE_AGENT = os.path.join(ROOT, "tests", "fixtures", "fake_agent_claude")

TERMINAL_TEXT = """
const el = document.querySelector('.term-wrapper');
const term = el && el.__korvane && el.__korvane.term;
if (!term) return '';
const buf = term.buffer.active, lines = [];
for (let i = 0; i < buf.length; i++) { const l = buf.getLine(i); lines.push(l ? l.translateToString(true) : ''); }
return lines.join('\\n');
"""


class StageSmokeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="korvane-stage-window-")
        cls.project = os.path.join(cls.home, "proj")
        os.mkdir(cls.project)
        cls.log = os.path.join(cls.home, "agent.jsonl")
        env = dict(os.environ, HOME=cls.home, TMPDIR=cls.home,
                   XDG_DATA_HOME=os.path.join(cls.home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(cls.home, ".cache"),
                   XDG_CONFIG_HOME=os.path.join(cls.home, ".config"),
                   KORVANE_CLAUDE_BIN=FAKE_AGENT, FAKE_AGENT_LOG=cls.log)
        env.pop("XDG_RUNTIME_DIR", None)
        cls.driver = Driver(BINARY, env)
        cls.driver.start()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.home, ignore_errors=True)

    def starts(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                return [r for r in map(json.loads, filter(None, f.read().split("\n"))) if r["event"] == "start"]
        except OSError:
            return []

    def test_start_an_agent_from_the_interface_and_follow_its_status(self):
        d = self.driver
        d.wait_for("return !!document.querySelector('.welcome .new-session')", 20)
        kind, text = d.invoke("session_list")
        if kind == "err" and "not found" in str(text):
            self.skipTest("the program's command table has no session commands yet")
        d.execute("const s = window.__KORVANE_SHELL__, invoke = s.invoke.bind(s), dir = arguments[0];"
                  "s.invoke = (n, a) => n === 'plugin:dialog|open' ? Promise.resolve(dir) : invoke(n, a);",
                  self.project)
        d.execute("window.__alerts = []; window.alert = (t) => window.__alerts.push(String(t));")
        d.execute("document.querySelector('.welcome .new-session').click()")
        try:
            d.wait_for("return !!document.querySelector('.session-pane')", 20)
        except AssertionError:
            raise AssertionError(f"no session pane; alerts: {d.execute('return window.__alerts')}") from None
        d.wait_for("return (() => {" + TERMINAL_TEXT + "})().includes('Claude Code')", 20)
        starts = self.starts()
        self.assertEqual([(s["argv"], s["cwd"]) for s in starts], [([], self.project)])

        pane = "document.querySelector('.session-pane')"
        d.wait_for(f"return {pane}.dataset.status === 'awaiting-input'", 20)
        sid = d.execute(f"return {pane}.dataset.sessionId")
        self.assertEqual(d.invoke("session_write", {"id": sid, "data": "/approve Bash\r", "inputOrigin": "system"}), ("ok", None))
        d.wait_for(f"const b = {pane}.querySelector('.status-badge'); return b && b.textContent === '承認待ち'", 20)
        self.assertEqual(d.invoke("session_write", {"id": sid, "data": "1\r", "inputOrigin": "system"}), ("ok", None))
        self.assertEqual(d.invoke("session_write", {"id": sid, "data": "/exit 0\r", "inputOrigin": "system"}), ("ok", None))
        d.wait_for(f"const b = {pane}.querySelector('.status-badge'); return b && b.textContent === '終了'", 20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
