"""The first screen of a first start in the real window under Xvfb: what it asks of the machine
and what it loads before it is painted.

Run by scripts/test.d/30-window's Xvfb; needs the built program (with ui/dist in its assets) and
fontconfig's fc-list and fc-match, which the fonts' packages bring.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import program_env  # noqa: E402
from webdriver import Driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))

# Every piece of visible text at the first screen's mark, by the font description it is laid out
# with (family list, size, weight, style), and whether any of it is Japanese.
FIRST_SCREEN_TEXT = r"""
if (!performance.getEntriesByName('first-screen').length) return null;
const seen = {};
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  const text = n.textContent.trim();
  if (!text || !n.parentElement.checkVisibility()) continue;
  const s = getComputedStyle(n.parentElement);
  const key = JSON.stringify([s.fontFamily, s.fontSize, s.fontWeight, s.fontStyle]);
  const entry = seen[key] || (seen[key] = {japanese: false, sample: text.slice(0, 20)});
  if (/[\u3040-\u30ff\u3400-\u9fff\uff00-\uffef]/.test(text)) { entry.japanese = true; entry.sample = text.slice(0, 20); }
}
return seen;
"""

# The first screen's mark on the wall clock (ms), and the scripts and style sheets the entry page
# itself names: its module, the modules that module imports (preloaded) and its style sheet.
# The entry page as served: the live document also holds the links a dynamic import adds.
ENTRY_ASSETS = r"""
const done = arguments[arguments.length - 1];
fetch('/index.html').then((r) => r.text()).then((html) => {
  const page = new DOMParser().parseFromString(html, 'text/html');
  const links = [...page.querySelectorAll('script[type=module][src], link[rel=modulepreload], link[rel=stylesheet]')];
  done({firstScreen: performance.timeOrigin + performance.getEntriesByName('first-screen')[0].startTime,
        assets: links.map((l) => new URL(l.getAttribute('src') || l.getAttribute('href'), location.href).pathname)});
}, (err) => done({error: String(err)}));
"""

# Names fontconfig answers with a family of its choice rather than one of that name.
GENERIC = {"system-ui", "sans-serif", "serif", "monospace", "sans", "mono"}


def families(pattern):
    out = subprocess.run(["fc-list", pattern, "family"], capture_output=True, text=True, check=True).stdout
    return {name.strip().lower() for line in out.splitlines() for name in line.split(",") if name.strip()}


def matched_family(name):
    return subprocess.run(["fc-match", "-f", "%{family[0]}", name], capture_output=True, text=True,
                          check=True).stdout.strip().lower()


def split_families(css):
    return [f.strip().strip('"\'') for f in css.split(",") if f.strip()]


class FirstScreenTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A fresh HOME: the first start a user makes, the memory hub's welcome over the window.
        cls.home = tempfile.mkdtemp(prefix="korvane-startup-window-")
        cls.trace = os.path.join(cls.home, "startup.trace")
        cls.driver = Driver(BINARY, program_env(cls.home, KORVANE_STARTUP_TRACE=cls.trace))
        cls.driver.start()
        cls.text = cls.driver.wait_for(FIRST_SCREEN_TEXT, 30)
        cls.entry = cls.driver.execute_async(ENTRY_ASSETS)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def test_japanese_text_asks_for_no_family_this_desktop_lacks(self):
        # WebKit asks fontconfig for every family of the list it passes over on the way to a
        # character's font, once for each size and weight (1-2 ms each on this machine). The
        # first screen's Japanese passed over -apple-system, Hiragino Sans and Noto Sans JP, none
        # of them here, at each of its sizes and weights: 28 asks (2900 matches in the web
        # process) before the first screen, 16 (1650) without them. The text keeps the font that
        # drew it: the first family of its list that has Japanese glyphs here.
        present = families(":")
        japanese = families(":lang=ja")
        asked, absent_asked, drawn_by = 0, {}, set()
        for key, entry in self.text.items():
            if not entry["japanese"]:
                continue
            family_list, size, weight, style = json.loads(key)
            names = split_families(family_list)
            if not any(n.lower() not in GENERIC for n in names):
                continue  # a generic alone (form controls' "Sans"): the system's fallback draws it
            with self.subTest(font=f"{size} {weight} {style}", sample=entry["sample"]):
                for name in names:
                    asked += 1
                    low = name.lower()
                    resolved = matched_family(name) if low in GENERIC else low
                    if low not in GENERIC and low not in present:
                        absent_asked.setdefault(name, []).append(f"{size}/{weight}")
                    if resolved in japanese:
                        drawn_by.add(name)
                        break
                else:
                    self.fail(f"no family of {family_list!r} has Japanese glyphs here")
        self.assertTrue(drawn_by, f"the first screen shows Japanese text: {self.text}")
        self.assertEqual(drawn_by, {"Noto Sans CJK JP"})
        self.assertEqual(absent_asked, {}, f"families asked for before the Japanese font ({asked} asks in all)")

    def test_only_the_entry_pages_own_scripts_and_styles_load_before_the_first_screen(self):
        # The plugins' chunk (150 KB and its style sheet), imported by a layout effect of the
        # first commit, was fetched, evaluated and applied before the first screen was painted.
        # What the first screen does not show loads after it, as the terminal and the stage do.
        served = []
        with open(self.trace) as f:
            for line in f:
                name, _, us = line.rstrip("\n").rpartition(" ")
                if name.startswith("served ") and int(us) / 1000 < self.entry["firstScreen"]:
                    served.append(name[len("served "):])
        self.assertIn("/assets/index.js", served)
        early = [p for p in served if p.endswith((".js", ".css")) and p not in self.entry["assets"]]
        self.assertEqual(early, [], f"the entry page names {self.entry['assets']}")


if __name__ == "__main__":
    unittest.main()
