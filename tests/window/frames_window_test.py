"""Frames of the real window without a GPU (Xvfb): the page is painted without compositing, so
Mesa's software rasteriser draws nothing for it. Where a window is composited in software after
all, a pane showing a scrolled list must not cost a whole window's composition, and a clip to
rounded corners, for every frame: composited that way, a frame took about 200 ms however little
changed, and a filter chip on the review list waited as long or longer for its painted list.
Nor may the list be composited twice over, on layers of its own above the page's. And a page
where nothing changes draws no frames: after a scroll, each frame of a fading scrollbar cost as
much as a typed key's.

The bounds catch those faults, not the speed goals (50 ms per click, a frame in 16 ms): those are
bench/review_window_bench's. Run by scripts/test.d/30-window's Xvfb; needs the built programs.
"""
import glob
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import BINARY, ROOT, AppWindowTest, root_pixel  # noqa: E402
from webdriver import program_pid  # noqa: E402

# The median time between frames while a 20 px square beside the pane changes colour each frame.
SMALL_CHANGE = """
const done = arguments[arguments.length - 1];
const el = document.createElement('div');
el.style.cssText = 'position:fixed;left:8px;bottom:8px;width:20px;height:20px;z-index:99999;background:#123';
document.body.appendChild(el);
const ts = [];
const tick = (t) => {
  ts.push(t);
  el.style.background = ts.length % 2 ? '#321' : '#123';
  if (ts.length < 25) { requestAnimationFrame(tick); return; }
  el.remove();
  // The first frames after a pause include the page's own catching up.
  const gaps = ts.slice(6).map((x, i, a) => (i ? x - a[i - 1] : null)).slice(1).sort((a, b) => a - b);
  done(gaps[gaps.length >> 1]);
};
requestAnimationFrame(tick);
"""

# Chip clicks on the review list, each from the click to the painted list (as the benchmark).
CHIPS = """
const done = arguments[arguments.length - 1];
const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const chip = (prefix) => [...document.querySelectorAll('.gmail-chip')].find((c) => c.textContent.startsWith(prefix));
(async () => {
  const order = ['対応必要', '全', '未読', '全'].filter((p) => chip(p));
  const ms = [];
  for (let k = 0; k < 16; k++) {
    const t0 = performance.now();
    chip(order[k % order.length]).click();
    await painted();
    ms.push(performance.now() - t0);
  }
  return ms.sort((a, b) => a - b)[ms.length >> 1];
})().then(done, (e) => done(String(e)));
"""


# Frames of the review list whose rows change colour each frame: as many as asked for.
RECOLOUR = """
const done = arguments[arguments.length - 1];
const list = document.querySelector('.session-pane .gmail-list');
let n = arguments[0];
const tick = () => {
  list.style.color = n % 2 ? '#c8d0d8' : '#d0c8c0';
  if (n-- > 0) requestAnimationFrame(tick);
  else requestAnimationFrame(() => setTimeout(() => done(true), 50));
};
requestAnimationFrame(tick);
"""

# A 20 px square of the colour given, where the page shows it; its centre in page points. The
# colour comes in a task of the page's own, as every change of the interface does: a change made
# inside WebDriver's script evaluation reached the screen of a page painted without compositing
# only seconds later, against a frame or two from a timer of the page's or an event of the shell.
SQUARE = """
let el = document.getElementById('frames-probe');
if (!el) { el = document.createElement('div'); el.id = 'frames-probe'; document.body.appendChild(el); }
el.style.cssText = 'position:fixed;left:40px;bottom:40px;width:20px;height:20px;z-index:99999';
const colour = arguments[0];
setTimeout(() => { el.style.background = colour; }, 0);
const r = el.getBoundingClientRect();
return [r.x + 10, r.y + 10];
"""


def x_server_ms():
    """Processor time in ms used so far by the Xvfb that xvfb-run started for this test, or None
    on another display."""
    parent = os.getppid()
    for entry in filter(str.isdigit, os.listdir("/proc")):
        stat = proc_stat(f"/proc/{entry}/stat")
        if stat and stat[0] == "Xvfb" and int(stat[1][1]) == parent:
            return cpu_ms(stat[1])
    return None


def proc_stat(path):
    """The command name and the fields after it of a process's or thread's /proc stat file;
    None once it has gone."""
    try:
        with open(path) as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.index("(") + 1:stat.rindex(")")], stat.rsplit(")", 1)[1].split()


def cpu_ms(fields):
    """The processor time (user and system) in ms that the fields of a stat file give."""
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def children(pid):
    """The processes whose parent is `pid` (the web and network processes of the program)."""
    return [int(e) for e in filter(str.isdigit, os.listdir("/proc"))
            if (stat := proc_stat(f"/proc/{e}/stat")) and int(stat[1][1]) == pid]


def tree_ms(pid):
    """Processor time in ms used so far by the process `pid` and its child processes (the web and
    network processes)."""
    return sum(cpu_ms(stat[1]) for p in [pid] + children(pid) if (stat := proc_stat(f"/proc/{p}/stat")))


def llvmpipe_ms(pid):
    """Processor time in ms used so far by llvmpipe's threads in the web processes of the program
    `pid`."""
    total = 0
    for child in children(pid):
        try:
            tids = os.listdir(f"/proc/{child}/task")
        except OSError:
            continue
        for tid in tids:
            stat = proc_stat(f"/proc/{child}/task/{tid}/stat")
            if stat and stat[0].startswith("llvmpipe"):
                total += cpu_ms(stat[1])
    return total


# The headings of the note's editors in the view.
HEADINGS_SHOWN = """
const root = document.querySelector('.session-pane .note-rich');
const box = root.getBoundingClientRect();
return [...root.querySelectorAll('.ProseMirror h2')].filter((h) => {
  const r = h.getBoundingClientRect();
  return r.top < box.bottom && r.bottom > box.top;
}).map((h) => +h.textContent.split(' ').pop());
"""


class FramesWindowTest(AppWindowTest):
    prefix = "korvane-frames-"

    def open_review_list(self):
        """A session of the Slack plugin whose pane shows a review list of 200 items."""
        ws = os.path.join(self.home, "korvane", "plugins", "slack")
        os.makedirs(ws)
        for name in ("CLAUDE.md", "settings.json"):
            with open(os.path.join(ROOT, "ui", "src", "plugins", "files", "slack", name)) as src, \
                    open(os.path.join(ws, name), "w") as dst:
                dst.write(src.read())
        items = [{"id": f"i{i}", "channel": f"#ch{i % 12}", "sender": f"Person {i % 50}", "text": f"message {i}",
                  "ts": f"2026-12-15T{12 - i // 60 % 12:02}:{i % 60:02}:00Z", "unread": i % 3 == 0,
                  "source": "メンション" if i % 2 else "チャンネル", "gist": f"gist {i}",
                  "label": "対応必要" if i % 4 == 0 else "通常", "reason": "listed"} for i in range(200)]
        with open(os.path.join(ws, "state.json"), "w") as f:
            json.dump({"view": "report", "updated_at": "t1", "report": {"fetched_at": "t1", "items": items}}, f)
        self.start_session(ws)
        self.driver.wait_for("return document.querySelectorAll('.session-pane .riv-row').length > 0", 60)

    def test_a_pane_with_a_scrolled_list_draws_small_changes_and_clicks_quickly(self):
        d = self.driver
        self.open_review_list()
        # Bound: 2.5 times the ~40 ms of a frame that composites only the damaged region.
        x0 = x_server_ms()
        frame = d.execute_async(SMALL_CHANGE)
        x1 = x_server_ms()
        self.assertLess(frame, 100, f"a frame of a 20 px change took {frame:.0f} ms")
        # The X server draws what changed, not the whole view. Bound: a third of the ~9 ms a
        # redraw of the whole 1280x800 view costs it.
        if x0 is not None:
            per_frame = (x1 - x0) / 25
            self.assertLess(per_frame, 3, f"the X server spent {per_frame:.1f} ms per frame of a 20 px change")
        # And what changed is on the screen, frame after frame.
        for rgb in ("#ff0000", "#00ff00", "#0000ff"):
            x, y = d.execute(SQUARE, rgb)
            want = bytes.fromhex(rgb[1:])
            deadline = time.time() + 10
            while self.screen_pixel(x, y) != want:
                self.assertLess(time.time(), deadline, f"the screen never showed the square turned {rgb}: "
                                                       f"{self.screen_pixel(x, y).hex()}")
                time.sleep(0.05)
        d.execute("document.getElementById('frames-probe').remove()")
        # Bound: four times the 50 ms goal of bench/review_window_bench.
        click = d.execute_async(CHIPS)
        self.assertIsInstance(click, (int, float), click)
        self.assertLess(click, 200, f"a filter chip click took {click:.0f} ms to its painted list")

    def test_a_window_without_a_gpu_paints_its_frames_without_the_software_rasteriser(self):
        # Composited by Mesa's software rasteriser, every frame of the window took shaders on the
        # processor beside the page's own work; painted without compositing, llvmpipe draws
        # nothing. Bound: a tenth of the ~600 ms that 48 composited frames of the list cost.
        if glob.glob("/dev/dri/renderD*") or os.path.exists("/dev/nvidia0"):
            self.skipTest("this machine has a GPU")
        d = self.driver
        self.open_review_list()
        program = program_pid(d.proc.pid, BINARY)
        self.assertIsNotNone(program)
        d.execute_async(RECOLOUR, 6)
        before = llvmpipe_ms(program)
        d.execute_async(RECOLOUR, 48)
        spent = llvmpipe_ms(program) - before
        self.assertLess(spent, 50, f"llvmpipe spent {spent:.0f} ms on 48 frames of the review list")

    def test_a_scrolled_list_is_composited_once_as_the_page_around_it(self):
        # WebKit gave a scrolled box layers of its own over the page's, and llvmpipe drew each of
        # them over every changed pixel: a chip click on the review list composited the list's
        # area twice. The same list repainted frame after frame costs about as much scrollable as
        # clipped (overflow hidden, which WebKit never gives layers of its own). Bound: halfway
        # between one drawing of the list and the two the layers made.
        d = self.driver
        self.open_review_list()
        program = program_pid(d.proc.pid, BINARY)
        self.assertIsNotNone(program)
        self.assertTrue(d.execute("const l = document.querySelector('.session-pane .gmail-list'); return l.scrollHeight > l.clientHeight"))
        cost = {}
        for overflow in ("auto", "hidden", "auto", "hidden"):
            d.execute("document.querySelector('.session-pane .gmail-list').style.overflow = arguments[0]", overflow)
            d.execute_async(RECOLOUR, 6)
            before = llvmpipe_ms(program)
            d.execute_async(RECOLOUR, 48)
            cost[overflow] = cost.get(overflow, 0) + llvmpipe_ms(program) - before
        if cost["hidden"] == 0:
            self.skipTest("llvmpipe drew nothing: this window is not composited in software")
        ratio = cost["auto"] / cost["hidden"]
        self.assertLess(ratio, 1.5, f"llvmpipe spent {ratio:.1f} times as long on the scrollable list's frames "
                                    f"({cost['auto']:.0f} ms) as on the clipped list's ({cost['hidden']:.0f} ms)")

    def test_a_scrolled_note_draws_no_frames_while_nothing_changes(self):
        d = self.driver
        self.start_note_session("".join(f"## 節 {i}\n\n本文 {i} の段落。**太字** と [リンク](https://example.com/{i})。\n\n- 項目 {i}\n\n"
                                        for i in range(1200)))
        d.wait_for("return document.querySelector('.session-pane .note-rich .ProseMirror h2')?.textContent === '節 0'", 60)
        program = program_pid(d.proc.pid, BINARY)
        self.assertIsNotNone(program)
        d.execute("const r = document.querySelector('.session-pane .note-rich'); r.scrollTop = r.scrollHeight / 2")
        d.wait_for(f"const shown = (() => {{{HEADINGS_SHOWN}}})(); return shown.length > 0 && shown.every((n) => n > 300)", 30)
        # The parts around the view are made within a second; from then on nothing on the page
        # changes. Bound: under half the ~370 ms a second an overlay scrollbar took while it
        # faded out frame by frame.
        time.sleep(1.5)
        t0, ms0 = time.monotonic(), tree_ms(program)
        time.sleep(4)
        per_second = (tree_ms(program) - ms0) / (time.monotonic() - t0)
        self.assertLess(per_second, 150, f"the idle window used {per_second:.0f} ms of processor time per second")


# Counts the characters the pane's DOM renderer measures while it draws a screen of new output
# (every printable ASCII character); null where the pane draws with another renderer.
MEASURED_WHILE_DRAWING = """
const done = arguments[arguments.length - 1];
const term = document.querySelector('.term-wrapper[data-session-id="' + arguments[0] + '"]').__korvane.term;
const cache = term._core._renderService._renderer.value._widthCache;
if (!cache) { done(null); return; }
let measured = 0;
const measure = cache._measure.bind(cache);
cache._measure = (...a) => { measured++; return measure(...a); };
let line = '';
for (let c = 0x20; c < 0x7f; c++) line += String.fromCharCode(c);
const sub = term.onRender(() => { sub.dispose(); cache._measure = measure; done(measured); });
term.write((line + '\\r\\n').repeat(term.rows));
"""


class PaneFramesWindowTest(AppWindowTest):
    """A shown session pane whose agent asks for an approval: its status pulses."""
    prefix = "korvane-pane-frames-"
    extra_env = {"FAKE_AGENT_CUES": "/approve"}

    def pane(self):
        sid = self.start_session(self.home)
        self.driver.wait_for("return [...document.querySelectorAll('.status-badge.pulse .dot')]"
                             ".some((e) => e.getClientRects().length > 0)", 30)
        return sid

    def test_a_pulsing_status_keeps_the_idle_window_cheap(self):
        d = self.driver
        self.pane()
        program = program_pid(d.proc.pid, BINARY)
        self.assertIsNotNone(program)
        # Bound: under a third of the ~1.1 s a second a smooth pulse took, every frame the whole
        # window composited by the software rasteriser and handed to the X server.
        time.sleep(1.5)
        t0, ms0 = time.monotonic(), tree_ms(program)
        time.sleep(3)
        per_second = (tree_ms(program) - ms0) / (time.monotonic() - t0)
        self.assertLess(per_second, 350, f"the window with a pulsing status used {per_second:.0f} ms of processor time per second")

    def test_a_shown_pane_has_measured_its_characters_before_output_comes(self):
        d = self.driver
        sid = self.pane()
        time.sleep(0.5)
        # Each character measured while a screen is drawn is a layout of the rows drawn before it:
        # the first screen of a flood held the page's thread up to about 200 ms that way.
        measured = d.execute_async(MEASURED_WHILE_DRAWING, sid)
        if measured is None:
            self.skipTest("the pane draws with the GPU renderer")
        self.assertEqual(measured, 0, "the pane measured characters while it drew its first screen of text")


class ScaledFramesWindowTest(AppWindowTest):
    """At two device pixels a point the page still reaches the screen: the view's own drawing of
    changed tiles once left such a window black."""
    prefix = "korvane-scaled-"
    extra_env = {"GDK_SCALE": "2"}

    def screen_rgb(self):
        """What the X server shows a quarter across and half down the window's page, on the
        screen (the window is larger than Xvfb's screen at this scale)."""
        left, top, width, height, screen_width, screen_height = self.window_on_screen()
        sx = min(max(left + width // 4, 0), screen_width - 1)
        sy = min(max(top + height // 2, 0), screen_height - 1)
        return root_pixel(sx, sy)

    def test_the_page_reaches_the_screen_at_two_pixels_a_point(self):
        d = self.driver
        for rgb in ("#c03080", "#20a050"):
            # In a task of the page's own, as SQUARE's colour.
            d.execute("let el = document.getElementById('scale-probe');"
                      "if (!el) { el = document.createElement('div'); el.id = 'scale-probe'; document.body.appendChild(el); }"
                      "const colour = arguments[0];"
                      "setTimeout(() => { el.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:' + colour; }, 0)", rgb)
            want = bytes.fromhex(rgb[1:])
            deadline = time.time() + 10
            while self.screen_rgb() != want:
                self.assertLess(time.time(), deadline, f"the screen never showed the page turned {rgb}: "
                                                       f"{self.screen_rgb().hex()}")
                time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
