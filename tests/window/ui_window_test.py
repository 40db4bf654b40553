"""The built interface in the real korvane window under Xvfb: the page the asset table serves is
the interface itself, it renders, and the shell object it talks through is the real one.

Run by scripts/test.d/30-window's Xvfb; needs the built program (with ui/dist in its assets).
"""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import mark_onboarded, program_env  # noqa: E402
from webdriver import Driver, program_pid, screen_rows  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))


class InterfaceWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="korvane-ui-window-")
        mark_onboarded(cls.home)
        cls.driver = Driver(BINARY, program_env(cls.home))
        cls.driver.start()
        cls.driver.wait_for("return !!document.querySelector('.app-shell')", 20)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def test_the_interface_renders_from_the_asset_table(self):
        d = self.driver
        self.assertEqual(d.url(), "korvane-ui://localhost/")
        # Inside the window the command layer found the shell object at load (in-window mode).
        self.assertTrue(d.execute("return !!window.__KORVANE_SHELL__"))
        # The terminal emulator is a chunk of its own that loads once the first screen is up.
        d.wait_for("return !!document.getElementById('term-park')", 20)
        self.assertEqual(d.execute("return document.documentElement.dataset.theme"), "dark")
        # The terminal theme's background reaches the style variable the panes paint with.
        self.assertEqual(d.execute(
            "return getComputedStyle(document.documentElement).getPropertyValue('--c-term-bg').trim()"), "#232021")

        # Two animation frames, so that the snapshot shows what the page has painted.
        d.execute_async("const done = arguments[arguments.length - 1];"
                        "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        time.sleep(0.5)
        # The X server's own picture of the screen: WebKitWebDriver's screenshot of a composited
        # page under Xvfb came back as the bare background.
        width, height, rows = screen_rows()
        self.assertGreaterEqual(width, 800)
        # Not a blank page: the dark palette's background and the top bar's text both show.
        colours = set()
        for y in range(0, height, 7):
            row = rows[y]
            for x in range(0, width * 3, 3 * 7):
                colours.add(row[x:x + 3])
        self.assertGreater(len(colours), 8, "the window shows more than a flat colour")
        # The shell's own background, as the page computes it, is on the screen.
        background = d.execute("return getComputedStyle(document.body).backgroundColor")
        self.assertTrue(background.startswith("rgb("), background)  # opaque, not a bare default
        rgb = [int(v) for v in background[4:-1].split(",")]
        self.assertTrue(bytes(rgb) in colours or bytes(reversed(rgb)) in colours,
                        f"the interface's background {rgb} is on the screen")

    def frame(self):
        d = self.driver
        ok, pos = d.invoke("plugin:window|outer_position", {"label": "main"})
        ok2, size = d.invoke("plugin:window|outer_size", {"label": "main"})
        self.assertEqual((ok, ok2), ("ok", "ok"), (pos, size))
        return pos["x"], pos["y"], size["width"], size["height"]

    def test_calls_answered_on_worker_threads_keep_the_program_up(self):
        # Commands of the blocking pool answer from a worker thread while the page's other calls
        # are answered on the main one: the program crashed inside JavaScriptCore within a
        # second of a few of each in flight.
        d = self.driver
        pid = program_pid(d.proc.pid, d.binary)
        counts = d.execute_async(
            "const done = arguments[arguments.length - 1]; const sh = window.__KORVANE_SHELL__;"
            "const until = performance.now() + 3000; let n = 0, failed = 0;"
            "const loop = async () => { while (performance.now() < until) {"
            "  try { await sh.invoke('history_sessions', {cwds: ['/nonexistent']}); } catch (e) { failed++; }"
            "  try { await sh.invoke('session_list'); } catch (e) { failed++; } n++; } };"
            "Promise.all(Array.from({length: 8}, loop)).then(() => done([n, failed]), (e) => done(String(e)));")
        self.assertIsInstance(counts, list, counts)
        n, failed = counts
        self.assertGreater(n, 100)
        self.assertEqual(failed, 0)
        self.assertIsNotNone(pid)
        self.assertTrue(os.path.exists(f"/proc/{pid}"), "the program ended")
        self.assertTrue(d.execute("return !!window.__KORVANE_SHELL__"))

    def test_window_snapping_keys_place_the_window_in_the_work_area(self):
        d = self.driver
        ok, monitors = d.invoke("plugin:window|available_monitors", {"label": "main"})
        self.assertEqual(ok, "ok", monitors)
        area = monitors[0]["workArea"]
        # Without a window manager the work area is the whole screen of the Xvfb display.
        self.assertEqual((area["width"], area["height"]), (monitors[0]["size"]["width"], monitors[0]["size"]["height"]))
        w, h = area["width"], area["height"]
        press = ("window.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0], code: arguments[0],"
                 " ctrlKey: true, shiftKey: true, altKey: arguments[1], bubbles: true, cancelable: true}));")
        for key, alt, want in [("ArrowLeft", False, (area["x"], area["y"], round(w / 2), h)),
                               ("ArrowRight", True, (area["x"] + w - round(2 * w / 3), area["y"], round(2 * w / 3), h))]:
            with self.subTest(key=key, alt=alt):
                d.execute("document.activeElement && document.activeElement.blur();")
                d.execute(press, key, alt)
                deadline = time.time() + 10
                while True:
                    got = self.frame()
                    if all(abs(a - b) <= 1 for a, b in zip(got, want)):
                        break
                    self.assertLess(time.time(), deadline, f"window frame {got}, wanted {want}")
                    time.sleep(0.1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
