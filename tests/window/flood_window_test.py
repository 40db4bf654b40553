"""A busy agent in the real korvane window under Xvfb: a session that prints 100 MB into a shown
pane. Afterwards the pane's terminal shows the program's last screen, and while the output
streams the window still answers invokes promptly (the page and the main thread are not buried
under the flood).

Run by scripts/test.d/30-window's Xvfb; needs the built program (with ui/dist in its assets).
"""
import glob
import json
import os
import statistics
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import mark_onboarded, program_env as app_program_env  # noqa: E402
from webdriver import Driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))
FLOOD_BYTES = 100_000_000

# The agent program the interface starts: it prints the flood once its pane is attached (the
# cue file the test writes), then clears the screen and draws a last screen of its own. The
# program also starts the agent out of sight at start-up, without a session (it reads the plan's
# usage from it): that one stays quiet, or it would flood a terminal of its own beside the pane's.
FLOOD_SCRIPT = """#!/bin/sh
[ -n "$KORVANE_SESSION_ID" ] || exec sleep 600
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


# A program that keeps to a rate a pane can take: numbered lines at RATE bytes a second, then a
# marker line. Every line reaches the pane's terminal once, in order, with no resync between.
PACED_SCRIPT = """#!/usr/bin/python3
import os, sys, time
if not os.environ.get("KORVANE_SESSION_ID"):
    time.sleep(600)
while not os.path.exists(os.environ["FLOOD_CUE"]):
    time.sleep(0.05)
out = sys.stdout.buffer
rate, total, sent, n = {rate}, {total}, 0, 0
start = time.monotonic()
while sent < total:
    chunk = b"".join(b"paced %08d 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\\n" % (n + i)
                     for i in range(200))
    n += 200
    out.write(chunk)
    out.flush()
    sent += len(chunk)
    delay = start + sent / rate - time.monotonic()
    if delay > 0:
        time.sleep(delay)
out.write(b"PACED-END %d\\n" % n)
out.flush()
open(os.environ["FLOOD_CUE"] + ".done", "w").close()
time.sleep(600)
"""

# The pane's terminal: what it parsed, the resets it saw (a resync opens with one) and its last
# numbered lines.
PANE_JS = """
const w = document.querySelector('.term-wrapper[data-session-id="' + arguments[0] + '"]');
const e = w && w.__korvane;
if (!e) return null;
const b = e.term.buffer.active, rows = [];
for (let y = Math.max(0, b.length - 400); y < b.length; y++) {
  const line = b.getLine(y);
  if (line) rows.push(line.translateToString(true));
}
return {rows, parsed: e.parsedBytes, received: e.receivedBytes, resets: window.__paneResets || 0};
"""

COUNT_RESETS_JS = """
const w = document.querySelector('.term-wrapper[data-session-id="' + arguments[0] + '"]');
window.__paneResets = 0;
window.__paneT0 = performance.now(); window.__paneResetAt = [];
w.__korvane.term.parser.registerEscHandler({final: 'c'}, () => { window.__paneResets++; window.__paneResetAt.push([performance.now() - window.__paneT0, w.__korvane.parsedBytes, w.__korvane.receivedBytes]); return false; });
return w.__korvane.parsedBytes;
"""


def write_script(home):
    path = os.path.join(home, "flood-agent")
    with open(path, "w") as f:
        f.write(FLOOD_SCRIPT.format(bytes=FLOOD_BYTES))
    os.chmod(path, 0o755)
    return path


def program_env(home, cue, agent):
    mark_onboarded(home)
    return app_program_env(home, KORVANE_CLAUDE_BIN=agent, FLOOD_CUE=cue)


def shown_pane(d, home, label):
    """An agent's request for a session, as the MCP host raises it: the interface starts the
    session and shows it in a pane. Answers the session's id."""
    d.execute("window.__KORVANE_SHELL_RECEIVE__.e([['mcp://spawn-session', arguments[0]]]);"
              "return true;", {"cwd": home, "label": label})
    # The start prepares the agent first (its own `mcp` runs): slow on a loaded machine.
    return d.wait_for("const w = document.querySelector('.term-wrapper[data-session-id]');"
                      "return w && w.__korvane ? w.dataset.sessionId : null;", 90)


def paced_agent(prefix, rate, total):
    """A home with the paced program, which prints `total` bytes at `rate` once its cue exists."""
    home = tempfile.mkdtemp(prefix=prefix)
    cue = os.path.join(home, "paced-cue")
    agent = os.path.join(home, "paced-agent")
    with open(agent, "w") as f:
        f.write(PACED_SCRIPT.format(rate=rate, total=total))
    os.chmod(agent, 0o755)
    return home, cue, agent


class FloodWindowTest(unittest.TestCase):
    def test_a_pane_that_keeps_up_gets_every_byte_without_a_resync(self):
        # 10 MB at 1 MB/s: well below what the pane parses even on a loaded machine, and far
        # above the 6 MiB that the bus and the channel hold for a pane, so a pane whose page
        # stalls for seconds loses its place and is resynchronised.
        rate, total = 1_000_000, 10_000_000
        home, cue, agent = paced_agent("korvane-paced-window-", rate, total)
        d = Driver(BINARY, program_env(home, cue, agent))
        try:
            d.start()
            d.wait_for("return !!document.querySelector('.app-shell')", 30)
            sid = shown_pane(d, home, "paced")
            time.sleep(1)  # the pane's start-up (fit, resize) settles
            # WebGL drawn by a software rasteriser costs the pane most of its parse rate: without
            # a GPU device the terminal draws with its DOM renderer.
            if not glob.glob("/dev/dri/renderD*") and not os.path.exists("/dev/nvidia0"):
                self.assertFalse(d.execute("return document.querySelector('.term-wrapper[data-session-id=\"'"
                                           " + arguments[0] + '\"]').__korvane.webgl;", sid),
                                 "the pane draws with WebGL on a software rasteriser")
            before = d.execute(COUNT_RESETS_JS, sid)
            open(cue, "w").close()
            deadline = time.time() + 120
            pane = None
            while time.time() < deadline:
                pane = d.execute(PANE_JS, sid)
                if os.path.exists(cue + ".done") and any(r.startswith("PACED-END") for r in pane["rows"]):
                    break
                time.sleep(0.2)
            self.assertTrue(os.path.exists(cue + ".done"), "the program did not finish its output")
            end = next((r for r in pane["rows"] if r.startswith("PACED-END")), None)
            self.assertIsNotNone(end, "the pane never showed the program's last line")
            lines = int(end.split()[1])
            # The pty turns each LF into CR LF: 81 bytes a line, plus the marker line.
            expected = lines * 81 + len(end) + 2
            resets = d.execute("return window.__paneResetAt;")
            self.assertEqual(pane["resets"], 0, "the pane was resynchronised (ms after the cue, parsed, received): "
                             + json.dumps(resets))
            self.assertEqual(pane["parsed"] - before, expected, "the pane did not parse every byte once")
            numbered = [int(r.split()[1]) for r in pane["rows"] if r.startswith("paced ")]
            self.assertEqual(numbered, list(range(lines - len(numbered), lines)))
        finally:
            d.quit()

    def test_a_flood_ends_on_the_programs_last_screen_and_invokes_stay_prompt(self):
        home = tempfile.mkdtemp(prefix="korvane-flood-window-")
        cue = os.path.join(home, "flood-cue")
        d = Driver(BINARY, program_env(home, cue, write_script(home)))
        try:
            d.start()
            d.wait_for("return !!document.querySelector('.app-shell')", 30)
            sid = shown_pane(d, home, "flood")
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
