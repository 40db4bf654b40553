"""The history commands and the usage events in the real korvane window under Xvfb.

Run by scripts/test.d/30-window; drives the program built with the stand-in page, so that what
reaches the page is the back end's own answers and events.
"""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import program_env  # noqa: E402
from webdriver import Driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane-placeholder-ui"))


def write(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(json.dumps(line, ensure_ascii=False) + "\n")


class AgentDataWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="korvane-agent-data-")
        write(os.path.join(cls.home, ".claude", "projects", "-work-app", "5f1c.jsonl"), [
            {"cwd": "/work/app", "timestamp": "2025-01-01T00:00:00Z", "type": "user", "message": {"content": "fix it"}},
            {"type": "assistant", "message": {"content": [{"type": "text", "text": "Fixed."}]}},
        ])
        write(os.path.join(cls.home, ".codex", "sessions", "2025", "10", "09", "rollout-a.jsonl"), [
            {"timestamp": "2025-10-09T08:53:20Z", "type": "session_meta", "payload": {"cwd": "/work/other"}},
            {"timestamp": "2025-10-09T08:53:20Z", "type": "event_msg",
             "payload": {"type": "token_count", "rate_limits": {"primary": {"used_percent": 12.0, "window_minutes": 300}}}},
        ])
        # A claude that cannot start: the monitor reports at once and after each refresh.
        env = program_env(cls.home, KORVANE_CLAUDE_BIN=os.path.join(cls.home, "no-claude"))
        cls.driver = Driver(BINARY, env)
        cls.driver.start()
        cls.driver.wait_for("return !!window.__placeholderReady || document.readyState === 'complete'")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def test_history_answers(self):
        d = self.driver
        kind, sessions = d.invoke("history_sessions", {"cwds": ["/work/app"]})
        self.assertEqual(kind, "ok", sessions)
        self.assertEqual([(s["agent"], s["session_id"], s["preview"]) for s in sessions], [("claude", "5f1c", "Fixed.")])
        kind, previews = d.invoke("history_previews", {"reqs": [{"cwd": "/work/app", "agent": "claude", "started_at": 1735689600000}]})
        self.assertEqual((kind, previews), ("ok", [{"cwd": "/work/app", "started_at": 1735689600000, "text": "Fixed.", "role": "assistant"}]))
        kind, err = d.invoke("history_previews", {"reqs": [["/work/app", "claude"]]})
        self.assertEqual((kind, err), ("err", "invalid args `reqs` for command `history_previews`: invalid length 2, "
                                              "expected struct PreviewReq with 3 elements"))

    def test_usage_events_reach_the_page_and_refresh_wakes_both_monitors(self):
        d = self.driver
        d.execute("window.__usage = []; window.__codex = [];"
                  "window.__KORVANE_SHELL__.listen('usage://updated', e => window.__usage.push(e.payload));"
                  "window.__KORVANE_SHELL__.listen('usage://codex', e => window.__codex.push(e.payload));")
        self.assertEqual(d.invoke("refresh_usage"), ("ok", None))
        d.wait_for("return window.__usage.length >= 1 && window.__codex.length >= 1", 20)
        codex = d.execute("return window.__codex[0]")
        self.assertEqual(codex, {"summary": "5時間 12%", "raw": "5時間 (300分ウィンドウ): 12.0% 使用",
                                 "at": 1760000000000, "ok": True})
        claude = d.execute("return window.__usage[0]")
        self.assertTrue(claude["summary"].startswith("利用状況取得エラー: spawn: "), claude)
        self.assertEqual((claude["raw"], claude["ok"]), ("", False))
        kind, now = d.invoke("codex_usage_now")
        self.assertEqual((kind, now["summary"], now["ok"]), ("ok", "5時間 12%", True))


if __name__ == "__main__":
    unittest.main(verbosity=2)
