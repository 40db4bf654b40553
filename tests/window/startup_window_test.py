"""The first screen of a first start in the real window under Xvfb: what it asks of the machine
and what it loads before it is painted.

Run by scripts/test.d/30-window's Xvfb; needs the built program (with ui/dist in its assets) and
fontconfig's fc-list and fc-match, which the fonts' packages bring.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import FAKE_AGENT, program_env  # noqa: E402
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
        # character's font, once for each size and weight, and each ask delays the first screen
        # (about 1 ms: bench/window_bench's start-up stages). The first screen's Japanese passed
        # over -apple-system, Hiragino Sans and Noto Sans JP, none of them here, at each of its
        # sizes and weights. The text keeps the font that drew it: the first family of its list
        # that has Japanese glyphs here.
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


# What covers the middle of the welcome card's setup button, and the dialogs shown.
FIRST_QUESTION = r"""
const button = [...document.querySelectorAll('.welcome-setup-btn')].find((b) => b.checkVisibility());
const hub = document.querySelector('.memory-onboarding');
let top = null;
if (button) {
  const r = button.getBoundingClientRect();
  const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  top = at && (button.contains(at) ? 'button' : at.className || at.tagName);
}
return {setup: !!button, hub: hub ? hub.textContent.includes('記憶ハブへようこそ') : false, top};
"""


class FirstRunQuestionsTest(unittest.TestCase):
    """A first start with the agent program installed but korvane's MCP server not registered
    and the memory hub not set up: two first-run questions, asked one after the other."""

    def test_the_welcome_cards_first_step_comes_before_the_memory_hubs_welcome(self):
        # The memory hub's welcome was drawn over the welcome card and hid half of its setup
        # step, "まず korvane MCP を設定しよう": two questions at once, one covering the other.
        home = tempfile.mkdtemp(prefix="korvane-first-run-window-")
        d = Driver(BINARY, program_env(home, KORVANE_CLAUDE_BIN=FAKE_AGENT))
        try:
            d.start()
            d.wait_for("return !!document.querySelector('.welcome-setup-btn')", 30)
            kind, onboarded = d.invoke("memory_onboarded")
            self.assertEqual((kind, onboarded), ("ok", False))
            # Both checks have answered once the rules are on (the hub turns them on before it
            # would show its welcome): then nothing may stand over the setup step.
            d.wait_for("return window.__KORVANE_SHELL__.invoke('memory_rules_status').then((on) => on === true)", 20)
            # (the hub shows its welcome a few milliseconds after it turned the rules on)
            watched = time.time() + 1.0
            while time.time() < watched:
                shown = d.execute(FIRST_QUESTION)
                self.assertEqual(shown, {"setup": True, "hub": False, "top": "button"})
            d.click(".welcome-setup-btn")
            # The setup session takes the window; then the memory hub asks its question.
            d.wait_for("return !!document.querySelector('.session-card') && !document.querySelector('.welcome-setup')", 30)
            d.wait_for("return !!document.querySelector('.memory-onboarding') && "
                       "document.querySelector('.memory-onboarding').textContent.includes('自動保存をONにしました')", 20)
        finally:
            d.quit()
            shutil.rmtree(home, ignore_errors=True)


class RunScriptTest(unittest.TestCase):
    """scripts/run builds what it runs: korvane, korvane-mcp and vantile with what they need
    (the interface's bundle among it), not the tests and benchmarks. A copy of the script runs
    with stand-ins for bash's setup step, cmake and the program; the targets it asks for are
    then looked up in this tree's own build graph."""

    def test_it_builds_the_programs_and_their_needs_only(self):
        build = os.path.join(ROOT, "build")
        if not os.path.exists(os.path.join(build, "build.ninja")):
            self.skipTest("no Ninja build tree")
        work = tempfile.mkdtemp(prefix="korvane-run-script-")
        try:
            os.makedirs(os.path.join(work, "scripts"))
            os.makedirs(os.path.join(work, "bin"))
            os.makedirs(os.path.join(work, "build", "src", "bin"))
            shutil.copy(os.path.join(ROOT, "scripts", "run"), os.path.join(work, "scripts", "run"))
            log = os.path.join(work, "calls")
            stand_ins = {
                "bin/bash": f'#!/bin/sh\n[ "$1" = scripts/setup ] && exit 0\nexec /bin/bash "$@"\n',
                "bin/cmake": f'#!/bin/sh\necho "cmake $*" >> {log}\n',
                "build/src/bin/korvane": f'#!/bin/sh\necho "korvane $*" >> {log}\n',
            }
            for name, text in stand_ins.items():
                with open(os.path.join(work, name), "w") as f:
                    f.write(text)
                os.chmod(os.path.join(work, name), 0o755)
            env = dict(os.environ, PATH=os.path.join(work, "bin") + ":" + os.environ["PATH"])
            subprocess.run(["/bin/bash", os.path.join(work, "scripts", "run"), "--x"], env=env, check=True, timeout=30)
            with open(log) as f:
                calls = f.read().splitlines()
            builds = [c.split() for c in calls if c.startswith("cmake --build")]
            self.assertEqual(len(builds), 1, calls)
            self.assertEqual(calls[-1], "korvane --x")
            self.assertIn("--target", builds[0], "every target of the tree was built")
            targets = builds[0][builds[0].index("--target") + 1:]
            commands = subprocess.run(["ninja", "-C", build, "-t", "commands", *targets], capture_output=True,
                                      text=True, check=True, timeout=60).stdout
            linked = {os.path.basename(line.rsplit(" -o ", 1)[1].split()[0]) for line in commands.splitlines()
                      if " -o " in line and "-c " not in line and line.rsplit(" -o ", 1)[1].split()[0].startswith("src/bin/")}
            self.assertEqual(linked, {"korvane", "korvane-mcp", "vantile", "korvane-ocr", "vantile-editor"})
            self.assertIn("ui-build.cmake", commands)
            self.assertNotIn("_test", commands.replace("_test_support", ""))
            self.assertNotIn("bench/", commands)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
