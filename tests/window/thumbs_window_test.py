"""Many busy sessions in the real korvane window under Xvfb: two dozen programs print 200 KB/s
each while only their thumbnails show (more than a page on two loaded cores parses), and one
paced program prints into the pane on screen. The pane on screen still gets every byte without
a resync and invokes stay prompt: the hidden terminals' parsing takes what is left of the
page's thread, in short tasks, not the shown pane's turn or the answers' place in line.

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
from webdriver import Driver, program_pid  # noqa: E402
from flood_window_test import BINARY, COUNT_RESETS_JS, PANE_JS, paced_agent, program_env  # noqa: E402

HIDDEN = 24
IDLE_SESSIONS = 6
HIDDEN_RATE = 200 * 1024
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Frames and invokes while the output streams: the largest gap between two animation frames,
# and the round trip of a cheap command every 20 ms.
WATCH_JS = """
const w = window.__watch = {gap: 0, last: performance.now(), times: [], stop: false};
const tick = (t) => { w.gap = Math.max(w.gap, t - w.last); w.last = t; if (!w.stop) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
(async () => {
  while (!w.stop) {
    const a = performance.now();
    await window.__KORVANE_SHELL__.invoke('session_list');
    w.times.push(performance.now() - a);
    await new Promise((r) => setTimeout(r, 20));
  }
})();
return true;
"""

HIDDEN_PARSED_JS = """
return arguments[0].map((id) => document.querySelector('.term-wrapper[data-session-id="' + id + '"]'))
  .filter((w) => w && w.__korvane && !w.__korvane.modeMain)
  .reduce((n, w) => n + w.__korvane.parsedBytes, 0);
"""


# Counts the buffer lines the page turns into text from here on: every terminal's lines share one
# class, whose translateToString the thumbnails' clock calls for each line it reads.
COUNT_LINE_READS_JS = """
const w = document.querySelector('.thumb .term-wrapper[data-session-id]');
const b = w.__korvane.term.buffer.active;
const proto = Object.getPrototypeOf(b.getLine(b.length - 1));
const own = proto.translateToString;
window.__lineReads = 0;
proto.translateToString = function (...a) { window.__lineReads++; return own.apply(this, a); };
return document.querySelectorAll('.thumb .term-wrapper[data-session-id]').length;
"""


# Counts the answers of the back end that reach the page from here on. The shell's page script
# checks each answer for an error with Object.prototype.hasOwnProperty, looked up anew for every
# answer: an answer is the plain object {ok} or {err} it is called on with "err".
COUNT_ANSWERS_JS = """
const own = Object.prototype.hasOwnProperty;
window.__answers = 0;
Object.prototype.hasOwnProperty = function (key) {
  if (key === 'err' && this && typeof this === 'object' && Object.getPrototypeOf(this) === Object.prototype) {
    const keys = Object.keys(this);
    if (keys.length === 1 && (keys[0] === 'ok' || keys[0] === 'err')) window.__answers++;
  }
  return own.call(this, key);
};
return true;
"""


# Counts the changes of every thumbnail's body from here on, by whether the thumbnail was on the
# screen (inside the window and its scrolled box) when its body changed.
COUNT_THUMB_CHANGES_JS = """
const shown = (el) => {
  const r = el.getBoundingClientRect();
  let inside = r.bottom > 0 && r.top < window.innerHeight && r.right > 0 && r.left < window.innerWidth;
  for (let p = el.parentElement; p && inside; p = p.parentElement) {
    if (getComputedStyle(p).overflowY === 'visible') continue;
    const b = p.getBoundingClientRect();
    inside = r.bottom > b.top && r.top < b.bottom;
  }
  return inside;
};
const c = window.__thumbChanges = {on: 0, off: 0, offIds: []};
for (const t of document.querySelectorAll('.thumb[data-session-id]')) {
  if (!shown(t)) c.offIds.push(t.dataset.sessionId);
  new MutationObserver(() => { if (shown(t)) c.on++; else c.off++; })
    .observe(t.querySelector('.thumb-body'), {subtree: true, childList: true, characterData: true});
}
return c.offIds.length;
"""


# Timer and frame numbers count up with every setTimeout and requestAnimationFrame asked for; read
# twice, the difference is what the page asked for in between (one of each is this script's).
PAGE_ASKS_JS = "return [requestAnimationFrame(() => {}), setTimeout(() => {}, 0)];"


def thread_switches(pid):
    """{thread: context switches so far} of every thread of process `pid`: each is a wake-up."""
    out = {}
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{t}/status") as f:
                out[t] = sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
        except OSError:
            pass
    return out

class ThumbsWindowTest(unittest.TestCase):
    def quiet_program(self, prefix):
        """The program in a fresh HOME whose out-of-sight start-up agent stays quiet, its window
        up: (driver, home). The caller quits the driver."""
        home = tempfile.mkdtemp(prefix=prefix)
        agent = os.path.join(home, "quiet-agent")
        with open(agent, "w") as f:
            f.write("#!/bin/sh\nexec sleep 600\n")
        os.chmod(agent, 0o755)
        d = Driver(BINARY, program_env(home, os.path.join(home, "cue"), agent))
        try:
            d.start()
            d.wait_for("return !!document.querySelector('.app-shell')", 30)
        except BaseException:
            d.quit()
            raise
        return d, home

    def start_hidden(self, d, home):
        """HIDDEN sessions each printing HIDDEN_RATE bytes a second; answers their ids."""
        ids = []
        for i in range(HIDDEN):
            cwd = os.path.join(home, f"h{i}")
            os.makedirs(cwd)
            kind, meta = d.invoke("session_create", {"args": {
                "cwd": cwd, "cols": 120, "rows": 30, "label": f"h{i}",
                "command": os.path.join(ROOT, "tests", "e2e", "gen_rate.py"), "claudeArgs": [str(HIDDEN_RATE)]}})
            self.assertEqual(kind, "ok", meta)
            ids.append(meta["id"])
        return ids

    def test_the_thumbnails_clock_reads_a_busy_terminals_last_lines_only(self):
        # Each tick of the clock (900 ms) read the last 200 lines of every thumbnail's terminal
        # before looking at them: with two dozen busy thumbnails that one task held the page's
        # thread about 15 ms (tests/e2e/thumbs.bench.mjs), and an answer of the back end that
        # came meanwhile waited for it. A busy terminal's last six lines are what its thumbnail
        # shows.
        d, home = self.quiet_program("korvane-thumbs-clock-")
        try:
            self.start_hidden(d, home)
            d.execute("window.__beforeReload = true; location.reload()")
            d.wait_for("return !window.__beforeReload && document.querySelectorAll('.thumb .term-wrapper[data-session-id]')"
                       ".length >= arguments[0] - 1", 60, HIDDEN)
            # Every terminal has taken its replay: hundreds of lines of scroll-back each.
            d.wait_for("return [...document.querySelectorAll('.thumb .term-wrapper[data-session-id]')]"
                       ".every((w) => w.__korvane.term.buffer.active.length > 400)", 60)
            thumbs = d.execute(COUNT_LINE_READS_JS)
            ticks = 4
            time.sleep(ticks * 0.9)
            reads = d.execute("return window.__lineReads;")
            per_tick = reads / thumbs / ticks
            print(f"[thumbs] {reads} lines read as text by {thumbs} thumbnails in {ticks} ticks "
                  f"({per_tick:.1f} per thumbnail and tick)", file=sys.stderr)
            self.assertGreater(reads, 0, "the thumbnails read no lines")
            # Six lines shown and the blank or spinner lines between them; the old reading took 200.
            self.assertLessEqual(per_tick, 20)
        finally:
            d.quit()

    def test_the_thumbnails_clock_reads_every_progress_file_in_one_call_a_tick(self):
        # Each thumbnail read its progress files with a call of its own, two for a session alone
        # in its folder: 46 calls a tick with 23 thumbnails, whose messages and answers the
        # window's loop and the page's thread took in one burst every 900 ms, with an invoke of
        # that moment behind them. The tick's reads now go out together.
        d, home = self.quiet_program("korvane-thumbs-reads-")
        try:
            ids = self.start_hidden(d, home)
            d.execute("window.__beforeReload = true; location.reload()")
            thumbs = d.wait_for("return !window.__beforeReload && document.querySelectorAll('.thumb').length >= arguments[0] - 1"
                                " && document.querySelectorAll('.thumb').length", 60, HIDDEN)
            # One session with a thumbnail keeps a progress file of its own: the thumbnail shows it.
            sid = d.execute("return document.querySelector('.thumb[data-session-id]').dataset.sessionId")
            own = os.path.join(home, f"h{ids.index(sid)}", ".korvane")
            os.makedirs(own)
            status = os.path.join(own, f"status-{sid}.json")
            with open(status, "w") as f:
                json.dump({"task": "reads-in-one-call", "phase": "testing", "progress": 0.5}, f)
            d.wait_for("return [...document.querySelectorAll('.thumb')].some((t) => t.textContent.includes('reads-in-one-call'))", 30)
            time.sleep(1)
            d.execute(COUNT_ANSWERS_JS)
            ticks = 4
            time.sleep(ticks * 0.9)
            answers = d.execute("return window.__answers;")
            print(d.execute("return window.__mut"), file=sys.stderr)
            print(f"[thumbs] {answers} answers of the back end in {ticks} ticks with {thumbs} thumbnails", file=sys.stderr)
            self.assertGreaterEqual(answers, ticks - 1, "the thumbnails read nothing")
            # One call a tick for the progress files, and room for the odd call of another part.
            self.assertLessEqual(answers / ticks, 3)
            # The file is read on every tick still: a change shows within a tick or two.
            with open(status, "w") as f:
                json.dump({"task": "changed-file", "phase": "testing", "progress": 0.9}, f)
            d.wait_for("return [...document.querySelectorAll('.thumb')].some((t) => t.textContent.includes('changed-file'))", 5)
        finally:
            d.quit()

    def test_the_clock_leaves_thumbnails_off_the_screen_alone_until_they_come_back(self):
        # The rail shows five or so of 23 busy thumbnails; the clock read every one each tick and
        # redrew the 18 nobody saw. A thumbnail scrolled into sight is read at once.
        d, home = self.quiet_program("korvane-thumbs-offscreen-")
        try:
            self.start_hidden(d, home)
            d.execute("window.__beforeReload = true; location.reload()")
            d.wait_for("return !window.__beforeReload && document.querySelectorAll('.thumb .thumb-body').length >= arguments[0] - 1",
                       60, HIDDEN)
            time.sleep(2)
            off = d.execute(COUNT_THUMB_CHANGES_JS)
            self.assertGreater(off, 0, "every thumbnail is on the screen: nothing to leave alone")
            ticks = 4
            time.sleep(ticks * 0.9)
            changes = d.execute("return window.__thumbChanges;")
            print(f"[thumbs] in {ticks} ticks: {changes['on']} changes of thumbnails on the screen, {changes['off']} of the "
                  f"{off} off it", file=sys.stderr)
            self.assertGreater(changes["on"], 0, "the thumbnails on the screen did not follow their terminals")
            self.assertEqual(changes["off"], 0)
            # One scrolled into sight shows its terminal's text again, without waiting for the clock.
            sid = changes["offIds"][-1]
            before = d.execute("return document.querySelector(`.thumb[data-session-id=\"${arguments[0]}\"] .thumb-body`).textContent;", sid)
            d.execute("document.querySelector(`.thumb[data-session-id=\"${arguments[0]}\"]`).scrollIntoView(); return true;", sid)
            d.wait_for("return document.querySelector(`.thumb[data-session-id=\"${arguments[0]}\"] .thumb-body`).textContent !== arguments[1];",
                       5, sid, before)
        finally:
            d.quit()

    def test_the_pane_on_screen_keeps_up_while_hidden_terminals_flood(self):
        # 500 KB/s for 8 s: half of what a pane alone takes pinned to two loaded cores.
        rate, total = 500_000, 4_000_000
        home, cue, agent = paced_agent("korvane-thumbs-window-", rate, total)
        d = Driver(BINARY, program_env(home, cue, agent))
        try:
            d.start()
            d.wait_for("return !!document.querySelector('.app-shell')", 30)
            hidden = self.start_hidden(d, home)
            # The interface shows the sessions the back end runs once it (re)loads: one in the pane,
            # the others as thumbnails.
            d.execute("window.__beforeReload = true; location.reload()")
            d.wait_for("return !window.__beforeReload && document.querySelectorAll('.thumb').length >= arguments[0] - 1"
                       " && !!window.__KORVANE_SHELL_RECEIVE__", 60, HIDDEN)
            # The paced program's session comes as an agent's request and is shown in the pane.
            d.execute("window.__KORVANE_SHELL_RECEIVE__.e([['mcp://spawn-session', arguments[0]]]); return true;",
                      {"cwd": home, "label": "paced"})
            sid = d.wait_for("const w = [...document.querySelectorAll('.term-wrapper.is-main[data-session-id]')]"
                             ".find((w) => !arguments[0].includes(w.dataset.sessionId));"
                             "return w && w.__korvane ? w.dataset.sessionId : null;", 90, hidden)
            time.sleep(1)  # the pane's start-up (fit, resize) settles
            before = d.execute(COUNT_RESETS_JS, sid)
            hidden_before = d.execute(HIDDEN_PARSED_JS, hidden)
            d.execute(WATCH_JS)
            open(cue, "w").close()
            deadline = time.time() + 120
            pane = None
            while time.time() < deadline:
                pane = d.execute(PANE_JS, sid)
                if os.path.exists(cue + ".done") and any(r.startswith("PACED-END") for r in pane["rows"]):
                    break
                time.sleep(0.2)
            watch = d.execute("window.__watch.stop = true; return window.__watch;")
            hidden_parsed = d.execute(HIDDEN_PARSED_JS, hidden) - hidden_before
            self.assertTrue(os.path.exists(cue + ".done"), "the program did not finish its output")
            end = next((r for r in pane["rows"] if r.startswith("PACED-END")), None)
            self.assertIsNotNone(end, "the pane never showed the program's last line: "
                                 + json.dumps({k: pane[k] for k in ("parsed", "received", "resets")}))
            lines = int(end.split()[1])
            expected = lines * 81 + len(end) + 2
            resets = d.execute("return window.__paneResetAt;")
            times = watch["times"]
            print(f"[thumbs] hidden terminals parsed {hidden_parsed} bytes; largest frame gap {watch['gap']:.0f} ms; "
                  f"{len(times)} invokes, median {statistics.median(times):.1f} ms, max {max(times):.1f} ms",
                  file=sys.stderr)
            self.assertEqual(pane["resets"], 0, "the pane on screen was resynchronised (ms after the cue, parsed, "
                             "received): " + json.dumps(resets))
            self.assertEqual(pane["parsed"] - before, expected, "the pane did not parse every byte once")
            # The median, not the worst: a loaded machine may stall any one call. The bound is
            # below the 40 ms parse tasks queued back to back behind every thumbnail held it at.
            self.assertLessEqual(statistics.median(times), 32.0)
        finally:
            d.quit()

    def test_an_idle_window_with_sessions_wakes_nothing_over_and_over(self):
        # A still window with a few idle sessions cost about 35 ms of processor time a second: the
        # focused terminal's cursor blinked with an animation that never ended (WebKit drew 60
        # frames a second for it), so did the caret of its text box, and the thumbnails asked the
        # back end for their unchanged progress files every tick.
        d, home = self.quiet_program("korvane-thumbs-idle-")
        try:
            for i in range(IDLE_SESSIONS):
                cwd = os.path.join(home, f"i{i}")
                os.makedirs(cwd)
                kind, meta = d.invoke("session_create", {"args": {
                    "cwd": cwd, "cols": 120, "rows": 30, "label": f"i{i}", "command": "/bin/sh",
                    "claudeArgs": ["-c", "printf 'ready\\r\\n> '; exec cat"]}})
                self.assertEqual(kind, "ok", meta)
            d.execute("window.__beforeReload = true; location.reload()")
            d.wait_for("return !window.__beforeReload && document.querySelectorAll('.thumb').length >= arguments[0] - 1"
                       " && !!document.querySelector('.term-wrapper .xterm-helper-textarea')", 60, IDLE_SESSIONS)
            # The main terminal holds the keys, as after a click in it: whether the reloaded page
            # gets the window's focus first is the X server's affair, and an unfocused terminal
            # draws no cursor.
            d.execute("document.querySelector('.term-wrapper .xterm-helper-textarea').focus()")
            d.wait_for("return !!document.querySelector('.term-wrapper .xterm-cursor')", 20)
            # The cursor rests 10 s after the last thing that happened; nothing else animates.
            d.wait_for("return document.getAnimations().every((a) => a.playState !== 'running')", 25)
            # The thumbnails' reads of their unchanged files have slowed to one in 8 ticks (7 s).
            time.sleep(8)
            program = program_pid(d.proc.pid, d.binary)
            d.execute(COUNT_ANSWERS_JS)
            before = d.execute(PAGE_ASKS_JS)
            switches = thread_switches(program)
            seconds = 4
            time.sleep(seconds)
            after_switches = thread_switches(program)
            after = d.execute(PAGE_ASKS_JS)
            answers = d.execute("return window.__answers;")
            wakes = sum(n - switches[t] for t, n in after_switches.items() if t in switches) / seconds
            frames, timers = after[0] - before[0] - 1, after[1] - before[1] - 1
            print(f"[thumbs] idle for {seconds} s: {answers} answers of the back end, {frames} frames and {timers} "
                  f"timers asked for, the program's threads woke {wakes:.0f} times a second", file=sys.stderr)
            # A tick's reads go out as one call: one every tick before, and room for another part's.
            self.assertLessEqual(answers, 3)
            self.assertLessEqual(frames, 1)
            self.assertLessEqual(timers, seconds)
            # A frame at each blink of a caret and a tick of each session five times a second
            # woke the program's threads about 100 times a second: the bound is half that.
            self.assertLess(wakes, 50)
            # The focused terminal takes keys at rest as before it (its program echoes them).
            # Its text box holds a selected character at rest, whose caret would blink otherwise.
            self.assertEqual(d.execute("const a = document.activeElement; return [a.className, a.value, a.selectionEnd - a.selectionStart];"),
                             ["xterm-helper-textarea", " ", 1])
            for key in "rested":
                d.press(key)
            d.wait_for("const e = document.activeElement.closest('.term-wrapper').__korvane; const b = e.term.buffer.active;"
                       "for (let y = 0; y < b.length; y++) if ((b.getLine(y)?.translateToString(true) ?? '').includes('rested')) return true;"
                       "return false;", 10)
        finally:
            d.quit()

if __name__ == "__main__":
    unittest.main(verbosity=2)
