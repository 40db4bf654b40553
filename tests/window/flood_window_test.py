"""A busy agent in the real korvane window under Xvfb: a session that prints 100 MB into a shown
pane. Afterwards the pane's terminal shows the program's last screen, and while the output
streams the window still answers invokes promptly (the page and the main thread are not buried
under the flood).

Run by scripts/test.d/30-window's Xvfb; needs the built program (with ui/dist in its assets).
"""
import json
import os
import statistics
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))
FLOOD_BYTES = 100_000_000

# The agent program the interface starts: it prints the flood once its pane is attached (the
# cue file the test writes), then clears the screen and draws a last screen of its own.
FLOOD_SCRIPT = """#!/bin/sh
while [ ! -e "$FLOOD_CUE" ]; do sleep 0.05; done
yes 'flood output line 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ' | head -c {bytes}
printf '\\033[2J\\033[HLAST SCREEN top line\\r\\nsecond line of the last screen\\r\\n'
touch "$FLOOD_CUE.done"
exec sleep 600
"""

# The text rows of the pane's terminal as the page holds them (the visible screen).
SCREEN_JS = """
const w = document.querySelector('.term-wrapper[data-session-id="' + arguments[0] + '"]');
const e = w && w.__korvane;
if (!e) return null;
const b = e.term.buffer.active, rows = [];
for (let y = 0; y < e.term.rows; y++) {
  const line = b.getLine(b.viewportY + y);
  rows.push(line ? line.translateToString(true) : '');
}
return {rows, parsed: e.parsedBytes};
"""

# Invokes a cheap command over and over while the flood runs; each round trip is recorded.
PROBE_JS = """
const sh = window.__KORVANE_SHELL__;
const probe = window.__floodProbe = {times: [], stop: false};
(async () => {
  while (!probe.stop) {
    const a = performance.now();
    await sh.invoke('plugin:app|version');
    probe.times.push(performance.now() - a);
    await new Promise((r) => setTimeout(r, 20));
  }
})();
return true;
"""


def write_script(home):
    path = os.path.join(home, "flood-agent")
    with open(path, "w") as f:
        f.write(FLOOD_SCRIPT.format(bytes=FLOOD_BYTES))
    os.chmod(path, 0o755)
    return path


class FloodWindowTest(unittest.TestCase):
    def test_a_flood_ends_on_the_programs_last_screen_and_invokes_stay_prompt(self):
        home = tempfile.mkdtemp(prefix="korvane-flood-window-")
        # The memory hub's first-run overlay would cover the window: mark it done.
        os.makedirs(os.path.join(home, ".claude", "memory-hub"), exist_ok=True)
        with open(os.path.join(home, ".claude", "memory-hub", ".onboarded"), "w") as flag:
            flag.write("1")
        cue = os.path.join(home, "flood-cue")
        env = dict(os.environ, HOME=home, TMPDIR=home,
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   KORVANE_CLAUDE_BIN=write_script(home), FLOOD_CUE=cue)
        env.pop("XDG_RUNTIME_DIR", None)
        d = Driver(BINARY, env)
        try:
            d.start()
            d.wait_for("return !!document.querySelector('.app-shell')", 30)
            # An agent's request for a session, as the MCP host raises it: the interface starts
            # the session and shows it in a pane.
            d.execute("window.__KORVANE_SHELL_RECEIVE__.e([['mcp://spawn-session', arguments[0]]]);"
                      "return true;", {"cwd": home, "label": "flood"})
            # The start prepares the agent first (its own `mcp` runs): slow on a loaded machine.
            sid = d.wait_for("const w = document.querySelector('.term-wrapper[data-session-id]');"
                             "return w && w.__korvane ? w.dataset.sessionId : null;", 90)
            d.execute(PROBE_JS)
            open(cue, "w").close()
            deadline = time.time() + 600
            screen = None
            while time.time() < deadline:
                screen = d.execute(SCREEN_JS, sid)
                if os.path.exists(cue + ".done") and screen and screen["rows"][0].startswith("LAST SCREEN"):
                    break
                time.sleep(0.5)
            times = d.execute("window.__floodProbe.stop = true; return window.__floodProbe.times;")
            self.assertIsNotNone(screen)
            self.assertTrue(os.path.exists(cue + ".done"), "the program did not finish its output")
            self.assertEqual(screen["rows"][0], "LAST SCREEN top line", json.dumps(screen["rows"][:4]))
            self.assertEqual(screen["rows"][1], "second line of the last screen")
            self.assertTrue(all(r == "" for r in screen["rows"][2:]), json.dumps(screen["rows"][:6]))
            self.assertGreater(len(times), 5, "no invoke was answered during the flood")
            median = statistics.median(times)
            print(f"[flood] {len(times)} invokes during the flood: median {median:.1f} ms, "
                  f"max {max(times):.1f} ms; page parsed {screen['parsed']} bytes", file=sys.stderr)
            # The median, not the worst: a loaded machine may stall any one call.
            self.assertLessEqual(median, 100.0)
        finally:
            d.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
