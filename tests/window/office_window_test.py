"""The virtual office in the real window: real sessions of the fake agent in two folders and a
master, the office opened from the top bar, its desks, pictures and progress LEDs drawn by
WebKitGTK, and a picture of the X screen written for a person to look at.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
The picture goes to $KORVANE_SHOT_DIR/office.png (else into the test's home).
"""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest  # noqa: E402


# The texts of the office's labels (header, tools, summary, the shortcut guide) that WebKitGTK
# lays out on more than one line, each with the line tops of its pieces.
WRAPPED_LABELS = """
const out = [];
const walker = document.createTreeWalker(document.querySelector('.vo-overlay'), NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const text = n.textContent.trim();
  if (!text || !n.parentElement.closest('.vo-header, .vo-guide')) continue;
  const range = document.createRange();
  range.selectNodeContents(n);
  const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
  if (tops.size > 1) out.push([text, [...tops]]);
}
return out;
"""


class OfficeWindowTest(AppWindowTest):
    prefix = "korvane-office-window-"

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.home, ignore_errors=True)

    def test_the_office_over_real_sessions(self):
        d = self.driver
        made = {}
        for label, folder in [("boss", "korvane/master"), ("api", "app"), ("ui", "app"), ("cli", "tool")]:
            cwd = os.path.join(self.home, folder)
            os.makedirs(os.path.join(cwd, ".korvane"), exist_ok=True)
            kind, meta = d.invoke("session_create", {"args": {"cwd": cwd, "cols": 120, "rows": 32, "label": label,
                                                              "claudeArgs": ["--cue", "/busy 600"]}})
            self.assertEqual(kind, "ok", meta)
            made[label] = meta
        with open(os.path.join(made["ui"]["cwd"], ".korvane", "status-%s.json" % made["ui"]["id"]), "w") as f:
            json.dump({"phase": "blocked", "activity": "確認待ち"}, f)
        d.execute("location.reload()")
        d.wait_for("return document.querySelectorAll('.session-card').length === 4", 30)

        d.click(".virtual-office-toggle")
        d.wait_for("return document.querySelectorAll('.vo-card').length === 4", 20)
        d.wait_for("return document.querySelector('.vo-card[data-session-id=\"%s\"] .vo-led')?.title === '指示待ち'"
                   % made["ui"]["id"], 20)
        labels = d.execute("return [...document.querySelectorAll('.vo-zone-label')].map(z => z.textContent.replace('🏢', ''))")
        self.assertEqual(sorted(labels), ["app", "master", "tool"])
        # The characters' pictures load from the asset table.
        d.wait_for("return [...document.querySelectorAll('.vo-face img')].length === 4 && "
                   "[...document.querySelectorAll('.vo-face img')].every(i => i.complete && i.naturalWidth > 600)", 20)
        # The floor has settled once every card's box stays put over two frames.
        d.execute_async("const done = arguments[arguments.length - 1];"
                        "setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))), 800);")
        time.sleep(0.3)
        shot = os.path.join(os.environ.get("KORVANE_SHOT_DIR", self.home), "office.png")
        if os.environ.get("KORVANE_SHOT_DIR"):
            os.makedirs(os.environ["KORVANE_SHOT_DIR"], exist_ok=True)
        # The X server's own picture of the screen (scrot reads the root window).
        subprocess.run(["scrot", "-o", shot], check=True, timeout=30)
        self.assertGreater(os.path.getsize(shot), 10_000)

        # Japanese labels break between words or not at all: no label's text is laid out on two
        # lines ("ショートカッ / ト", "上の階 / 層" were), in the window as it opens and narrowed.
        for width in (None, 760):
            if width:
                d.execute("document.querySelector('.vo-overlay').style.width = arguments[0] + 'px'", width)
            broken = d.execute(WRAPPED_LABELS)
            self.assertEqual(broken, [], f"labels broken inside a word at width {width or 'full'}")
            self.assertGreater(d.execute("return document.querySelectorAll('.vo-guide > span').length"), 2)
        d.execute("document.querySelector('.vo-overlay').style.width = ''")

        d.execute("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true, cancelable: true}))")
        d.wait_for("return !document.querySelector('.vo-overlay')", 10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
