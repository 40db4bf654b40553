"""Messages a user can act on, in the real window under Xvfb: a failure the back end reports in
a library's English is shown in the interface's words with the raw text in its tooltip, a
session whose agent ended with an error tells the reason the agent gave, and usage readings no
limit can have are called unreadable rather than drawn as figures.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import FAKE_AGENT, AppWindowTest, wait_until  # noqa: E402

INDICATOR = """
const el = document.querySelector('.usage-wrap .usage-indicator');
return el && {cls: el.className, text: el.textContent, title: el.title};
"""

# The claude program offline says why it gives up, then advice and a link, and leaves with 1.
OFFLINE_CUES = ["/print Unable to connect to Anthropic services", "/print Failed to connect to api.anthropic.com: ENOTFOUND",
                "/print ", "/print Check your internet connection and network settings.",
                "/print https://anthropic.com/supported-countries", "/exit 1"]


class MessagesWindowTest(AppWindowTest):
    prefix = "korvane-messages-window-"

    def setUp(self):
        # The usage monitor starts "claude" found on a PATH that holds none: not installed.
        path = [p for p in ("/usr/sbin", "/usr/bin", "/sbin", "/bin") if not os.path.exists(os.path.join(p, "claude"))]
        self.extra_env = {"KORVANE_CLAUDE_BIN": "claude", "PATH": ":".join(path)}
        super().setUp()

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.home, ignore_errors=True)

    def reading(self, want):
        last = {}

        def seen():
            last["v"] = self.driver.execute(INDICATOR)
            return last["v"] and want(last["v"]) and last["v"]
        try:
            return wait_until(seen, "the usage reading", timeout=30)
        except AssertionError:
            self.fail(f"the indicator showed {last.get('v')}")

    def test_failures_are_told_in_the_interfaces_words_and_readings_no_limit_can_have_are_unreadable(self):
        d = self.driver
        # The top bar showed "利用状況取得エラー: spawn: Unable to spawn claude because it doesn't
        # exist on the filesystem and was not found in PATH" inside the Japanese interface.
        failed = self.reading(lambda v: "error" in v["cls"] and "利用状況取得エラー" in v["text"])
        self.assertIn("Claude Code (claude) が見つかりません", failed["text"])
        self.assertIn("インストールしてサインイン", failed["text"])
        self.assertNotIn("Unable to spawn", failed["text"])
        self.assertIn("Unable to spawn claude because it doesn't exist", failed["title"])

        # "250% used" gave "250%", "-3% used" gave "3%" and "1e309% used" gave "309%". The back
        # end now reports such a panel as its line; the share alone is refused here too.
        for summary in ["セッション 250% · 週 40%", "250% used", "-3% used", "1e309% used"]:
            d.execute("window.__KORVANE_SHELL_RECEIVE__.e([['usage://updated', "
                      "{summary: arguments[0], raw: arguments[0], at: Date.now(), ok: true}]])", summary)
            shown = self.reading(lambda v: v["text"] == "利用状況を読み取れませんでした")
            self.assertIn("error", shown["cls"], summary)
            self.assertEqual(d.execute("return document.querySelectorAll('.usage-pct').length"), 0, summary)
        d.execute("window.__KORVANE_SHELL_RECEIVE__.e([['usage://updated', "
                  "{summary: 'セッション 100% · 週 0%', raw: '', at: Date.now(), ok: true}]])")
        self.reading(lambda v: v["cls"] == "usage-indicator" and v["text"] == "セッション100%週0%")

    def test_a_session_whose_agent_failed_shows_the_reason_it_gave(self):
        # With the real claude offline the thumbnail read "エラー" and the screen's last line, a
        # URL; the reason ("Unable to connect … ENOTFOUND") stood above it.
        d = self.driver
        failing = os.path.join(self.home, "offline")
        os.makedirs(failing)
        args = [a for cue in OFFLINE_CUES for a in ("--cue", cue)]
        kind, meta = d.invoke("session_create", {"args": {"cwd": failing, "cols": 120, "rows": 32, "label": "offline",
                                                          "command": FAKE_AGENT, "claudeArgs": args}})
        self.assertEqual(kind, "ok", meta)
        sid = meta["id"]
        wait_until(lambda: any(s["id"] == sid and s["status"] == "error" for s in d.invoke("session_list")[1]),
                   "the agent to end with its error", timeout=30)
        main = os.path.join(self.home, "main")
        os.makedirs(main)
        kind, other = d.invoke("session_create", {"args": {"cwd": main, "cols": 120, "rows": 32, "command": FAKE_AGENT}})
        self.assertEqual(kind, "ok", other)
        d.execute("location.reload()")
        d.wait_for("return document.querySelectorAll('.session-card').length === 2", 30)
        thumb = f'.thumb[data-session-id="{sid}"]'
        # The failed session is to be a thumbnail: the other one is made the main session.
        if not d.execute(f"return !!document.querySelector('{thumb}')"):
            d.click(f'.thumb[data-session-id="{other["id"]}"]')
        d.wait_for(f"return !!document.querySelector('{thumb}')", 20)
        last = {}

        def shown():
            last["v"] = d.execute(f"const t = document.querySelector('{thumb}');"
                                  "return t && {status: t.dataset.status, badge: t.querySelector('.thumb-header').textContent,"
                                  " line: t.querySelector('.thumb-text')?.textContent};")
            return last["v"] and last["v"]["line"] and "ENOTFOUND" in last["v"]["line"]
        try:
            wait_until(shown, "the failed session's reason", timeout=30)
        except AssertionError:
            self.fail(f"the thumbnail showed {last.get('v')}")
        self.assertEqual(last["v"]["status"], "error")
        self.assertIn("エラー", last["v"]["badge"])
        self.assertEqual(last["v"]["line"],
                         "Unable to connect to Anthropic services Failed to connect to api.anthropic.com: ENOTFOUND")



class UsagePanelWindowTest(AppWindowTest):
    """The usage monitor's hidden agent draws a panel whose share no limit can have."""

    prefix = "korvane-usage-panel-window-"

    def setUp(self):
        self.panel = os.path.join(tempfile.mkdtemp(prefix="korvane-usage-panel-"), "panel.vt")
        with open(self.panel, "w") as f:
            f.write("# a usage panel whose session share reads -3%\n\x1b[2J\x1b[HCurrent session\r\n-3% used\r\n"
                    "Current week (all models)\r\n40% used\r\n")
        self.extra_env = {"FAKE_AGENT_USAGE_SCREEN": self.panel}
        super().setUp()

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(os.path.dirname(self.panel), ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)

    def test_a_negative_share_on_the_panel_is_an_unreadable_report(self):
        # "-3% used" was drawn as "セッション 3%": the digits before "%" were read, not the figure.
        # The monitor reads its first panel once its hidden agent has had 15 s to start.
        last = {}

        def reading():
            last["v"] = self.driver.execute(INDICATOR)
            return last["v"] and "pending" not in last["v"]["cls"] and last["v"]
        try:
            shown = wait_until(reading, "the first usage reading", timeout=60)
        except AssertionError:
            self.fail(f"the indicator showed {last.get('v')}")
        self.assertEqual(shown["text"], "利用状況を読み取れませんでした", shown["title"])
        self.assertIn("error", shown["cls"])
        self.assertEqual(self.driver.execute("return document.querySelectorAll('.usage-pct').length"), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
