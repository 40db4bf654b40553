"""The interface in the real window under Xvfb, driving the real program: sessions started through
the folder dialog (GTK's own chooser, answered with typed keys) and through the saved snapshot,
the fake agent's screen in the terminal, a desktop notification on the test's own session bus
when a status changes, and a link click handed to the desktop's browser.

Run under xvfb-run with the built program (the real interface in its asset table).
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from desktop import Desktop, dialog_windows, type_into  # noqa: E402
import webdriver  # noqa: E402
from webdriver import Driver  # noqa: E402
from app_window import mark_onboarded, wait_until  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))
FAKE_AGENT = os.path.join(ROOT, "tests", "fixtures", "fake_agent_claude")
SNAPSHOT_KEY = "korvane.sessionSnapshot.v1"

TERMINAL_TEXT = """
const el = document.querySelector('.term-wrapper');
const term = el && el.__korvane && el.__korvane.term;
if (!term) return '';
const buf = term.buffer.active, lines = [];
for (let i = 0; i < buf.length; i++) { const l = buf.getLine(i); lines.push(l ? l.translateToString(true) : ''); }
return lines.join('\\n');
"""


def program_pid(driver_pid):
    """The korvane process that WebKitWebDriver started."""
    return webdriver.program_pid(driver_pid, BINARY)


class RealWindow(unittest.TestCase):
    """One program run with a HOME, a session bus and a browser of its own."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="korvane-stage-window-")
        mark_onboarded(cls.home)
        cls.project = os.path.join(cls.home, "proj")
        os.mkdir(cls.project)
        with open(os.path.join(cls.project, "hello.txt"), "w", encoding="utf-8") as f:
            f.write("hello\n")
        # The MCP server counts as registered, so the welcome screen offers its start buttons.
        os.makedirs(os.path.join(cls.home, ".claude"), exist_ok=True)
        with open(os.path.join(cls.home, ".claude.json"), "w", encoding="utf-8") as f:
            json.dump({"mcpServers": {"korvane": {"command": "korvane-mcp"}}}, f)
        with open(os.path.join(cls.home, ".claude", "CLAUDE.md"), "w", encoding="utf-8") as f:
            f.write("<!-- korvane:begin -->\n<!-- korvane:end -->\n")
        cls.log = os.path.join(cls.home, "agent.jsonl")
        cls.desktop = Desktop(cls.home)
        env = cls.desktop.env(dict(os.environ, HOME=cls.home, TMPDIR=cls.home,
                                   XDG_CACHE_HOME=os.path.join(cls.home, ".cache"),
                                   KORVANE_CLAUDE_BIN=FAKE_AGENT, FAKE_AGENT_LOG=cls.log))
        env.pop("XDG_RUNTIME_DIR", None)
        cls.driver = Driver(BINARY, env)
        cls.driver.start()
        cls.driver.wait_for("return !!document.querySelector('.welcome-empty .welcome-choose')", 30)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.desktop.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def starts(self):
        try:
            with open(self.log, encoding="utf-8") as f:
                # Sessions only: the usage monitor's hidden claude carries no session id.
                return [r for r in map(json.loads, filter(None, f.read().split("\n")))
                        if r["event"] == "start" and r.get("env", {}).get("KORVANE_SESSION_ID")]
        except OSError:
            return []

    def wait_for_agent_screen(self):
        d = self.driver
        d.wait_for("return !!document.querySelector('.session-pane')", 30)
        d.wait_for("return (() => {" + TERMINAL_TEXT + "})().includes('Claude Code')", 30)


class FolderDialogStart(RealWindow):
    def test_a_session_from_the_folder_dialog_notifies_and_opens_links(self):
        d = self.driver
        d.execute("window.__alerts = []; window.alert = (t) => window.__alerts.push(String(t));")
        d.execute("document.querySelector('.welcome-empty .welcome-choose').click()")
        pid = wait_until(lambda: program_pid(d.proc.pid), "the program")
        dialog = wait_until(lambda: dialog_windows(pid), "the folder dialog")[0]
        # GTK's chooser: Ctrl+L opens the location field; the folder's path and Return choose it.
        # Keys that reach the dialog before it has given its entry the focus are lost, so a
        # dialog still open afterwards is answered once more, as a user would type again.
        type_into(dialog, [("ctrl", "l"), self.project, "\n"])
        try:
            wait_until(lambda: not dialog_windows(pid), "the dialog to close", timeout=10)
        except AssertionError:
            type_into(dialog, [("ctrl", "l"), ("ctrl", "a"), self.project, "\n"])
            wait_until(lambda: not dialog_windows(pid), "the dialog to close")
        try:
            self.wait_for_agent_screen()
        except AssertionError:
            raise AssertionError(f"no agent screen; alerts: {d.execute('return window.__alerts')}") from None
        self.assertEqual([(s["argv"], s["cwd"]) for s in self.starts()], [([], self.project)])

        # An approval asked for by another agent's input is announced whatever the focus.
        pane = "document.querySelector('.session-pane')"
        d.wait_for(f"return {pane}.dataset.status === 'awaiting-input'", 30)
        sid = d.execute(f"return {pane}.dataset.sessionId")
        self.assertEqual(d.invoke("session_write", {"id": sid, "data": "/approve Bash\r", "inputOrigin": "agent"}),
                         ("ok", None))
        shown = wait_until(lambda: [n for n in self.desktop.notifications() if n["summary"] == "proj — 権限移譲"],
                           "the desktop notification")
        self.assertEqual(shown[0]["app"], "Korvane")
        self.assertEqual(shown[0]["sound"], "message-new-instant")
        self.assertIn("(Bash)", shown[0]["body"])

        # A link in the interface goes to the desktop's browser; the window keeps its page.
        d.execute("const a = document.createElement('a'); a.href = 'https://example.com/docs?from=korvane';"
                  "a.id = 'test-link'; a.textContent = 'docs'; a.style.cssText = 'position:fixed;left:300px;top:300px;z-index:99999';"
                  "document.body.appendChild(a);")
        d.click("#test-link")
        wait_until(lambda: "https://example.com/docs?from=korvane" in self.desktop.opened(), "the opened link")
        self.assertTrue(d.execute("return location.origin === 'korvane-ui://localhost' && !!window.__KORVANE_SHELL__"))

        # The file panel (Ctrl+B from outside the terminal) lists the session's folder.
        d.execute("document.activeElement && document.activeElement.blur();"
                  "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'b', code: 'KeyB', ctrlKey: true, bubbles: true}));")
        d.wait_for("return !!document.querySelector('.file-tree .ft-row[title$=\"/proj/hello.txt\"]')", 30)


class SnapshotStart(RealWindow):
    def test_the_saved_snapshot_starts_its_session_with_the_conversation_continued(self):
        d = self.driver
        snapshot = {"sessions": [{"cwd": self.project, "label": "proj", "pinned": False, "stay": False, "agent": "claude"}],
                    "mainCwd": self.project, "stayOrder": []}
        d.execute("localStorage.setItem(arguments[0], arguments[1]); location.reload();", SNAPSHOT_KEY, json.dumps(snapshot))
        self.wait_for_agent_screen()
        self.assertEqual([(s["argv"], s["cwd"]) for s in self.starts()], [(["--continue"], self.project)])
        label = d.execute("return document.querySelector('.session-pane .pane-label').textContent")
        self.assertEqual(label, "proj")


if __name__ == "__main__":
    unittest.main(verbosity=2)
