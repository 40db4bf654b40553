"""Figures of the real window with the real interface (run through bench/window_bench, which
starts Xvfb), each printed beside its goal:
  - invoke round trip of a main-thread command;
  - the session_attach channel alone into the main webview (goal: >= 30 MB/s);
  - the page's largest gap between frames during the flood (goal: <= 100 ms);
  - invoke round trip with 24 sessions streaming into their thumbnails (goal: p95 <= 10 ms);
  - pty to the pane's terminal end to end, beside xterm alone writing the same bytes in the same
    page and in the bare window's page (goals: >= 30 MB/s, a ratio >= 0.5 to the same page and
    >= 0.6 to the bare one); the ratios take the pane's parse rate over the time it was parsing,
    since a pane that falls behind skips the output for a while by design (the rate over the
    whole flood is printed too);
  - process start to the first answered invoke and to the first screen (goal: <= 400 ms), with
    the time of every stage of the start on the way, and the processor time the program and its
    WebKit processes used until the first answer (which follows the machine's load far less);
    both for a first start (a fresh HOME, every cache cold) and a later one (a HOME that has seen
    a start: Mesa's shader cache and WebKit's caches warm, as at a user's every start but the
    first).
KORVANE_BENCH_DEBUG prints what held the page's thread during the flood's longest frame gaps
(callbacks of timers, frames and writes over 30 ms), KORVANE_BENCH_PERF=DIR records the program
and its WebKit processes with perf into DIR during the flood, and KORVANE_BENCH_NO_ANIM stops the
page's CSS animations before it, KORVANE_BENCH_NO_HOLD lets the pane draw every frame of it.
`--idle` gives the idle figures alone: the processor time a second of the program and each WebKit
process with 1 and 24 idle sessions (KORVANE_BENCH_IDLE_SECONDS, 30) beside the bare window's
(bench/bare_window.c) on a still page and on one with a focused text box (a focused terminal has
one, whose caret WebKit blinks), in KORVANE_BENCH_IDLE_RUNS alternating runs (1).
`--flood` gives the invoke round trip and the flood's figures alone, the pane's parse rate beside
xterm alone in korvane's page and in the bare window's page (the floor), in KORVANE_BENCH_RUNS
alternating runs (3).
`--start-up` gives the start-up figures alone (KORVANE_BENCH_STARTS starts of each kind, 5; 0 leaves
them out of a full run), each beside the bare window's start to its page's first script reaching
it (the floor, in alternating runs) and the ratio beside its goal.
KORVANE_BIN names another program."""
import json
import os
import pty
import statistics
import subprocess
import sys
import tempfile
import time
import tty

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
from webdriver import Driver  # noqa: E402
from app_window import mark_onboarded  # noqa: E402
import window_procs  # noqa: E402
from window_procs import children_of, cpu_ms  # noqa: E402

BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))


def env_for(home, **extra):
    env = dict(os.environ, HOME=home, TMPDIR=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               **extra)
    env.pop("XDG_RUNTIME_DIR", None)
    return env


LINE = "flood output line 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ"

# The agent program the interface starts for the end-to-end figure: it waits for its session's
# cue, prints the bytes, then a marker line. The program also starts the agent out of sight at
# start-up (it reads the plan's usage from it); that one, without a session, stays quiet.
AGENT = """#!/bin/sh
[ -n "$KORVANE_SESSION_ID" ] || exec sleep 600
cue="$BENCH_CUE.$KORVANE_SESSION_ID"
while [ ! -e "$cue" ]; do sleep 0.02; done
yes '{line}' | head -c {size}
printf 'BENCH-END\\r\\n'
touch "$cue.done"
exec sleep 600
"""

RESET_COUNTER = """
const w = document.querySelector('.term-wrapper[data-session-id="' + arguments[0] + '"]');
window.__paneResets = 0;
w.__korvane.term.parser.registerEscHandler({final: 'c'}, () => { window.__paneResets++; return false; });
return true;
"""

PANE_STATE = """
const w = document.querySelector('.term-wrapper[data-session-id="' + arguments[0] + '"]');
const e = w && w.__korvane;
if (!e) return null;
const b = e.term.buffer.active;
// The marker follows the flood's last, cut line and may wrap: the screen's rows are read as one.
let screen = '';
for (let y = 0; y < e.term.rows; y++) {
  const l = b.getLine(b.baseY + y);
  if (l) screen += l.translateToString(true);
}
const end = screen.includes('BENCH-END');
return {parsed: e.parsedBytes, at: e.lastParsedAt, now: performance.now(), end};
"""

# xterm alone: a terminal of the given options fed the flood's lines (with the terminal's CR LF)
# in 256 KiB writes, a few in flight, the next one when one is parsed (xterm's own flow control).
# Calls done([bytes, ms]) once the last is parsed. The same function runs in korvane's page and in
# the bare page.
FEED_XTERM = """
function feedXterm(T, box, opts, size, line, done) {
  const t = new T(opts);
  t.open(box);
  const unit = new TextEncoder().encode(line + '\\r\\n');
  const batch = new Uint8Array(256 * 1024);
  for (let i = 0; i < batch.length; i++) batch[i] = unit[i % unit.length];
  const n = Math.ceil(size / batch.length);
  let sent = 0, parsed = 0;
  const t0 = performance.now();
  const more = () => {
    while (sent < n && sent - parsed < 8) {
      sent++;
      t.write(batch, () => {
        parsed++;
        if (parsed === n) { const ms = performance.now() - t0; t.dispose(); done([n * batch.length, ms]); }
        else more();
      });
    }
  };
  more();
}
"""

# The pane's terminal's size and font, as the options of a terminal of its own, and its box.
PANE_SHAPE = """
const w = document.querySelector('.term-wrapper[data-session-id="' + arguments[0] + '"]');
const t = w.__korvane.term;
return {opts: {cols: t.cols, rows: t.rows, scrollback: 5000, fontFamily: t.options.fontFamily, fontSize: t.options.fontSize},
        width: w.clientWidth, height: w.clientHeight};
"""

# xterm alone in korvane's page: a second terminal of the same class, size and options.
XTERM_ALONE = FEED_XTERM + """
const done = arguments[arguments.length - 1];
const [sid, shape, size, line] = arguments;
const w = document.querySelector('.term-wrapper[data-session-id="' + sid + '"]');
const box = document.createElement('div');
box.style.cssText = `position:absolute;left:0;top:0;width:${shape.width}px;height:${shape.height}px;z-index:-1`;
document.body.appendChild(box);
feedXterm(w.__korvane.term.constructor, box, shape.opts, size, line, (r) => { box.remove(); done(r); });
"""

# xterm alone in the bare page: the pinned xterm.js and its style sheet, nothing else, the same
# terminal and writes; the figure goes back to the benchmark by a POST.
BARE_XTERM_PAGE = """<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/xterm.css"><script src="/xterm.js"></script></head>
<body style="margin:0;background:#1e1e1e"><div id="box"></div><script>
{feed}
const job = {job};
const box = document.getElementById('box');
box.style.cssText = `width:${{job.width}}px;height:${{job.height}}px`;
// After the first frame, as the pane's terminal is fed after its page has settled.
setTimeout(() => feedXterm(Terminal, box, job.opts, job.size, job.line,
  (r) => fetch('/result', {{method: 'POST', body: JSON.stringify(r)}})), 500);
</script></body></html>"""


# KORVANE_BENCH_DEBUG: the running animations and marks of the page's thread during the flood, read back by the bench: the
# gaps between two turns of a timer loop (a task, a style, layout or paint pass that held the
# thread) and the writes of the pane's terminal (when handed over, when parsed).
PAGE_MARKS = """
const w = document.querySelector('.term-wrapper[data-session-id="' + arguments[0] + '"]');
const m = window.__marks = {held: [], writes: [], stop: false,
  animations: document.getAnimations().map((a) => [a.animationName || a.constructor.name, String(a.effect && a.effect.target && a.effect.target.className)])};
let last = performance.now();
const turn = () => { const t = performance.now(); if (t - last > 30) m.held.push([Math.round(last), Math.round(t - last)]); last = t;
  if (!m.stop) setTimeout(turn, 0); };
setTimeout(turn, 0);
m.long = [];
const timed = (label, fn) => function (...a) { const t = performance.now(); try { return fn.apply(this, a); } finally {
  const d = performance.now() - t; if (d > 30) m.long.push([Math.round(t), Math.round(d), label + ' ' + String(fn).slice(0, 120)]); } };
const raf = window.requestAnimationFrame.bind(window), st = window.setTimeout.bind(window);
window.requestAnimationFrame = (fn) => raf(timed('raf', fn));
window.setTimeout = (fn, ms, ...r) => st(typeof fn === 'function' ? timed('timeout', fn) : fn, ms, ...r);
const desc = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
Object.defineProperty(MessagePort.prototype, 'onmessage', {set(fn) { desc.set.call(this, timed('message', fn)); }, get() { return desc.get.call(this); }});
const term = w.__korvane.term, write = term.write.bind(term);
term.write = (data, cb) => { const a = performance.now(); write(data, () => { const b = performance.now(); m.writes.push([Math.round(a), Math.round(b - a), data.length]); cb && cb(); }); };
return true;
"""


def terminal_alone(argv, raw):
    """The terminal's own speed on this machine: `argv` run in a fresh pseudo-terminal (in raw
    mode, or with the line settings a terminal starts with) while this process reads it in a bare
    loop, nothing done with the bytes. No pane or channel can move a program's output faster than
    its terminal gives it up; on a virtual machine the kernel's terminal layer is slow and swings
    from run to run. Answers MB/s."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            if raw:
                tty.setraw(0)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    got, start = 0, time.monotonic()
    try:
        while True:
            try:
                b = os.read(fd, 65536)
            except OSError:
                break
            if not b:
                break
            got += len(b)
    finally:
        os.close(fd)
        os.waitpid(pid, 0)
    return got / (time.monotonic() - start) / 1e6


def perf_record(d, out):
    """Starts perf on the program and its web processes; answers the perf processes."""
    from webdriver import program_pid
    ui = program_pid(d.proc.pid, d.binary)
    procs = []
    for pid in [ui] + children_of(ui):
        name = open(f"/proc/{pid}/comm").read().strip()
        procs.append(subprocess.Popen(["perf", "record", "-g", "-F", "499", "-o", f"{out}/{name}-{pid}.data", "-p", str(pid)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    time.sleep(0.5)
    return procs


def pane_end_to_end(d, home, cue, size, seen=()):
    """Starts the flood agent in a pane through the interface (a session other than those in
    `seen`) and times its output from the cue to the marker on the pane's screen. Answers (the
    session, bytes printed, bytes the page parsed, seconds, resyncs)."""
    d.execute("window.__KORVANE_SHELL_RECEIVE__.e([['mcp://spawn-session', arguments[0]]]); return true;",
              {"cwd": home, "label": "bench"})
    sid = d.wait_for("const w = [...document.querySelectorAll('.term-wrapper[data-session-id]')]"
                     "  .find((e) => e.__korvane && e.__korvane.modeMain && !arguments[0].includes(e.dataset.sessionId));"
                     "return w ? w.dataset.sessionId : null;", 30, list(seen))
    cue = f"{cue}.{sid}"
    time.sleep(1)  # the start-up of the pane (fit, resize) settles
    # A resync opens with a full reset (ESC c); the flood itself has none.
    d.execute(RESET_COUNTER, sid)
    before = d.execute(PANE_STATE, sid)
    # The page's animation frames while the output streams: the largest gap between two.
    d.execute("const p = window.__frames = {last: performance.now(), gap: 0, n: 0, stop: false};"
              "const tick = (t) => { if (t - p.last > 200) (p.long = p.long || []).push([Math.round(p.last), Math.round(t - p.last)]); p.gap = Math.max(p.gap, t - p.last); p.last = t; p.n++;"
              "  if (!p.stop) requestAnimationFrame(tick); };"
              "requestAnimationFrame(tick); return true;")
    debug = os.environ.get("KORVANE_BENCH_DEBUG")
    if os.environ.get("KORVANE_BENCH_NO_HOLD"):
        d.execute("document.querySelector('.term-wrapper[data-session-id=\"' + arguments[0] + '\"]').__korvane.hold = null; return true;", sid)
    if os.environ.get("KORVANE_BENCH_NO_ANIM"):
        d.execute("const s = document.createElement('style'); s.textContent = '* { animation: none !important; }'; document.head.appendChild(s); return true;")
    if debug:
        d.execute(PAGE_MARKS, sid)
    perfs = perf_record(d, os.environ["KORVANE_BENCH_PERF"]) if os.environ.get("KORVANE_BENCH_PERF") else []
    t0 = d.execute("return performance.now();")
    open(cue, "w").close()
    deadline = time.time() + 300
    # The time the pane was parsing, to a poll: a pane that fell behind skips the output for a
    # while (nothing is delivered to it), and its parser's rate is over the rest.
    prev, parsing_ms = d.execute(PANE_STATE, sid), 0.0
    while time.time() < deadline:
        st = d.execute(PANE_STATE, sid)
        if st["parsed"] > prev["parsed"]:
            parsing_ms += st["now"] - prev["now"]
        prev = st
        if st["end"]:
            break
        time.sleep(0.05)
    seconds = (st["at"] - t0) / 1000
    frames = d.execute("window.__frames.stop = true; return [window.__frames.gap, window.__frames.n, window.__frames.long || []];")
    for p in perfs:
        p.send_signal(2)
        p.wait()
    if debug:
        print(f"t0 {t0:.0f} end {st['at']:.0f} long gaps {frames[2]}")
        marks = d.execute("window.__marks.stop = true; return window.__marks;")
        print("  running animations", marks["animations"])
        for t in marks["long"]:
            print("  long callback", t)
        for at, gap in frames[2]:
            held = [h for h in marks["held"] if h[0] < at + gap and h[0] + h[1] > at]
            writes = [w for w in marks["writes"] if at <= w[0] + w[1] <= at + gap]
            print(f"  frame gap at {at} of {gap} ms: thread held {held}; "
                  f"{len(writes)} writes parsed, {sum(w[2] for w in writes)} bytes, longest {max((w[1] for w in writes), default=0)} ms")
    resets = d.execute("return window.__paneResets;")
    return sid, size, st["parsed"] - before["parsed"], seconds, resets, max(parsing_ms, 1.0) / 1000


def flood_figures(d, home, cue, size, runs):
    """The flood's figures, `runs` times: the pane's, then xterm alone in the same page with the
    same writes, then the same in the bare page; the terminal under the pane swings from run to
    run on a virtual machine, so each run is printed beside the terminal's own speed and each
    figure is the median. Answers the helpers that give a figure's median and its runs."""
    cores = sorted(os.sched_getaffinity(0))
    print(f"the flood's figures on {len(cores)} cores ({','.join(map(str, cores))}); `taskset -c 0,1` gives two")
    floods, seen = [], []
    for run in range(runs):
        ceiling = terminal_alone(["sh", "-c", f"yes '{LINE}' | head -c {size}"], raw=False)
        sid, printed, parsed, seconds, resets, parsing = pane_end_to_end(d, home, cue, size, seen)
        seen.append(sid)
        gap = d.execute("return window.__frames.gap;")
        shape = d.execute(PANE_SHAPE, sid)
        alone_bytes, alone_ms = d.execute_async(XTERM_ALONE, sid, shape, size, LINE)
        bare = bare_page_xterm(shape, size) or float("nan")
        floods.append({"ceiling": ceiling, "gap": gap, "e2e": printed / seconds / 1e6,
                       "fed": parsed / seconds / 1e6, "busy": parsed / min(parsing, seconds) / 1e6,
                       "alone": alone_bytes / (alone_ms / 1000) / 1e6, "bare": bare,
                       "resets": resets, "seconds": seconds, "parsed": parsed / 1e6})
        f = floods[-1]
        f["ratio"] = f["busy"] / f["alone"]
        f["floor ratio"] = f["busy"] / bare
        print(f"  flood {run + 1}: the terminal alone {f['ceiling']:.1f} MB/s; largest frame gap {gap:.0f} ms; "
              f"the pane's last screen after {seconds:.2f} s = {f['e2e']:.1f} MB/s; parsed {f['parsed']:.1f} MB = "
              f"{f['fed']:.1f} MB/s over the flood, {f['busy']:.1f} MB/s over the {min(parsing, seconds):.2f} s it was "
              f"parsing, {resets} resync(s); xterm alone {f['alone']:.1f} MB/s in korvane's page, {bare:.1f} MB/s in "
              f"the bare page; ratios {f['ratio']:.2f} and {f['floor ratio']:.2f}")
    med = lambda key, rows=floods: statistics.median(r[key] for r in rows)  # noqa: E731
    spread = lambda key, fmt, rows=floods: ", ".join(format(r[key], fmt) for r in rows)  # noqa: E731
    print(f"the terminal alone (the flood's lines, a bare read loop through a fresh pty): median {med('ceiling'):.1f} MB/s "
          f"(runs: {spread('ceiling', '.1f')}): no pane can take a program's output faster than its terminal gives it")
    print(f"page frames during the flood: largest gap median {med('gap'):.0f} ms (runs: {spread('gap', '.0f')} ms) "
          f"(goal <= 100 ms)")
    print(f"pty -> pane terminal end to end: the pane reached the program's last screen after {size / 1e6:.0f} MB at "
          f"median {med('e2e'):.1f} MB/s of program output (runs: {spread('e2e', '.1f')}) (goal >= 30 MB/s); "
          f"the page parsed median {med('fed'):.1f} MB/s of the flood's time (runs: {spread('fed', '.1f')}); "
          f"resyncs skipped the rest (runs: {spread('resets', 'd')})")
    print(f"the pane's parse rate while it was parsing: median {med('busy'):.1f} MB/s (runs: {spread('busy', '.1f')})")
    print(f"xterm alone writing the same lines in the same page: median {med('alone'):.1f} MB/s "
          f"(runs: {spread('alone', '.1f')}); the pane's rate to it median {med('ratio'):.2f} "
          f"(runs: {spread('ratio', '.2f')}) (goal >= 0.5)")
    print(f"the floor, xterm alone in the bare page (bench/bare_window.c) in the same runs: median {med('bare'):.1f} MB/s "
          f"(runs: {spread('bare', '.1f')}); the pane's rate to it median {med('floor ratio'):.2f} "
          f"(runs: {spread('floor ratio', '.2f')}) (goal >= 0.6)")
    return med, spread


CHANNEL_ALONE = """
const done = arguments[arguments.length - 1];
const sh = window.__KORVANE_SHELL__;
let got = 0, first = 0, last = 0, chunks = 0, resets = 0, tail = new Uint8Array(0), finished = false;
const finish = (ended) => { if (!finished) { finished = true; done([got, last - first, chunks, resets, ended]); } };
const ch = new sh.Channel((b) => {
  last = performance.now();
  if (!first) first = last;
  got += b.length; chunks++;
  for (let i = b.indexOf(0x1b); i >= 0; i = b.indexOf(0x1b, i + 1)) if (b[i + 1] === 0x63) resets++;
  const joined = new Uint8Array(tail.length + Math.min(b.length, 64));
  joined.set(tail); joined.set(b.subarray(b.length - Math.min(b.length, 64)), tail.length);
  tail = joined.subarray(Math.max(0, joined.length - 64));
  const text = String.fromCharCode(...tail);
  if (text.endsWith('CHANNEL-END')) finish(true);
});
setTimeout(() => finish(false), 60000);
sh.invoke('session_attach', { id: arguments[0], onOutput: ch }).catch((e) => done(String(e)));
"""

# 24 sessions, each printing about 200 KB/s into its thumbnail, while the page invokes a cheap
# command every 50 ms for 10 s: the real window's form of the browser suite's thumbnail bench.
THUMBS_PROBE = """
const done = arguments[arguments.length - 1];
const sh = window.__KORVANE_SHELL__;
(async () => {
  const trips = [];
  const t0 = performance.now();
  while (performance.now() - t0 < 10000) {
    const a = performance.now();
    await sh.invoke('session_list');
    trips.push(performance.now() - a);
    await new Promise((r) => setTimeout(r, 50));
  }
  return trips;
})().then(done, (e) => done(String(e)));
"""


def open_sessions(d, home, count, command):
    """Starts `count` sessions of `command` (folders s0, s1, ... under `home`) and reloads the
    page, which shows the sessions the back end runs once it loads; answers when the page is
    back."""
    for i in range(count):
        cwd = os.path.join(home, f"s{i}")
        os.makedirs(cwd)
        kind, meta = d.invoke("session_create", {"args": {"cwd": cwd, "cols": 120, "rows": 32,
                                                          "label": f"s{i}", "command": command}})
        assert kind == "ok", meta
    d.execute("window.__beforeReload = true; location.reload()")


def thumbnails_invoke(sessions=24, rate=200 * 1024):
    home = tempfile.mkdtemp(prefix="korvane-bench-")
    rate_script = os.path.join(home, "rate.sh")
    with open(rate_script, "w") as f:
        f.write(f"#!/bin/sh\nexec {os.path.join(ROOT, 'tests', 'e2e', 'gen_rate.py')} {rate}\n")
    os.chmod(rate_script, 0o755)
    d = Driver(BINARY, env_for(home))
    try:
        d.start()
        d.wait_for("return !!document.querySelector('.app-shell')", 30)
        open_sessions(d, home, sessions, rate_script)
        shown = d.wait_for("return !window.__beforeReload && document.querySelectorAll('.thumb').length", 60)
        time.sleep(3)  # every terminal takes its replay and the layout settles
        trips = sorted(d.execute_async(THUMBS_PROBE))
        p95 = trips[min(len(trips) - 1, int(len(trips) * 0.95))]
        print(f"invoke round trip with {sessions} sessions streaming {rate // 1024} KB/s each ({shown} thumbnails): "
              f"p50 {statistics.median(trips):.2f} ms, p95 {p95:.2f} ms over {len(trips)} calls (goal p95 <= 10 ms)")
    finally:
        d.quit()


# The page's side of a start, on the wall clock (performance.timeOrigin + the entry's time), in
# milliseconds: navigation start, the entry page's first and last byte, the main script's last
# byte, and the interface's own marks.
PAGE_STAGES = """
const o = performance.timeOrigin, at = (t) => (t ? o + t : null);
const nav = performance.getEntriesByType('navigation')[0] || {};
const script = performance.getEntriesByType('resource').find((r) => r.name.endsWith('/assets/index.js'));
const mark = (n) => { const m = performance.getEntriesByName(n)[0]; return m ? o + m.startTime : null; };
if (!mark('first-screen')) return null;
return {'navigation start': o, 'entry page first byte': at(nav.responseStart), 'entry page loaded': at(nav.responseEnd),
        'main script loaded': script ? at(script.responseEnd) : null, 'bundle evaluated': mark('bundle-run'),
        'React committed': mark('first-commit'), 'React first render': mark('first-render'),
        'first invoke answered': mark('first-invoke'),
        'first screen painted': mark('first-screen'), 'DOM content loaded': at(nav.domContentLoadedEventEnd)};
"""

# The shell's marks (KORVANE_STARTUP_TRACE) by the names the report gives them.
SHELL_STAGES = [
    ("main", "main() entered"), ("login-path", "PATH merged"), ("context", "context built"),
    ("gtk-init", "GTK initialised"), ("web-context", "web context"), ("window-built", "window built"),
    ("main-loop", "main loop entered"), ("window-mapped", "window mapped"), ("load-started", "load started"),
    ("served /index.html", "entry page served"), ("load-committed", "load committed"),
    ("served /assets/index.js", "main script served"), ("first-call", "first call reached the shell"),
    ("first-answer", "first call answered by the shell"), ("load-finished", "load finished"),
]


def read_trace(path):
    marks = {}
    try:
        with open(path) as f:
            for line in f:
                name, _, us = line.rstrip("\n").rpartition(" ")
                if name and name not in marks:
                    marks[name] = int(us) / 1000
    except OSError:
        pass
    return marks


def start_once_driven(home=None):
    """One start through WebKitWebDriver, as the window tests start the program: the shell's and
    the page's stages in ms since the exec, and the driver's own figure (from asking it for a
    session to the end of a first invoke of its own, its own work included). In a fresh HOME
    unless one is given."""
    home = home or tempfile.mkdtemp(prefix="korvane-bench-")
    trace = os.path.join(home, "startup.trace")
    if os.path.exists(trace):
        os.unlink(trace)
    d = Driver(BINARY, env_for(home, KORVANE_STARTUP_TRACE=trace))
    try:
        t0 = time.time()
        d.start()
        d.wait_for("return !!window.__KORVANE_SHELL__", 60)
        assert d.invoke("plugin:app|version")[0] == "ok"
        driven = (time.time() - t0) * 1000
        page = d.wait_for(PAGE_STAGES, 30)
    finally:
        d.quit()
    marks = read_trace(trace)
    exec_at = marks.get("exec")
    stages = {label: marks[name] - exec_at for name, label in SHELL_STAGES if name in marks and exec_at}
    for label, at in page.items():
        if at and exec_at:
            stages[f"page: {label}"] = at - exec_at
    return stages, driven, exec_at - t0 * 1000 if exec_at else None


def start_once_alone(home=None):
    """One start of the program by itself, as a user starts it (no driver, no automation):
    ms from the exec to the shell's answer of the page's first call, or None. The processor
    time the program and its WebKit helpers used until then rides along as "processor time":
    on a shared machine the wall times follow the load, this far less. In a fresh HOME unless
    one is given."""
    home = home or tempfile.mkdtemp(prefix="korvane-bench-")
    trace = os.path.join(home, "startup.trace")
    if os.path.exists(trace):
        os.unlink(trace)
    errors = os.path.join(home, "stderr")
    with open(errors, "wb") as err:
        p = subprocess.Popen([BINARY], env=env_for(home, KORVANE_STARTUP_TRACE=trace),
                             stdout=subprocess.DEVNULL, stderr=err)
    try:
        deadline = time.time() + 60  # two loaded cores have taken 20 s
        while time.time() < deadline:
            marks = read_trace(trace)
            if "first-answer" in marks:
                cpu = cpu_ms(p.pid) + sum(cpu_ms(c) for c in children_of(p.pid))
                stages = {label: marks[name] - marks["exec"] for name, label in SHELL_STAGES if name in marks}
                stages["processor time"] = cpu
                return stages
            if p.poll() is not None:
                break
            time.sleep(0.05)
        # A start without a figure says where it stopped; its output and trace stay in its HOME.
        last = max(marks, key=marks.get) if marks else "nothing"
        how = f"ended with status {p.returncode}" if p.poll() is not None else "still running after 60 s"
        print(f"a start never answered: {how}, its last stage {last!r} (output and trace in {home})", file=sys.stderr)
        return None
    finally:
        end_process(p)


def end_process(p):
    """Asks a started program to end, and kills it if it has not within 5 s."""
    p.terminate()
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        p.kill()


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def median_run(runs, key):
    """The run whose `key` stage is the median one: its stages add up, which the medians of each
    stage need not."""
    runs = sorted((r for r in runs if r.get(key) is not None), key=lambda r: r[key])
    return runs[(len(runs) - 1) // 2] if runs else {}


# The bare window's page for the start-up floor: its one inline script tells the program it runs.
BARE_START_PAGE = ("<!doctype html><html><body style='background:#1e1e1e'><p>a first script</p>"
                   "<script>webkit.messageHandlers.bare.postMessage('start')</script></body></html>")


def bare_start_once(home=None):
    """The floor of a start: the bare window (bench/bare_window.c) from its exec to its page's
    first script reaching it, with the processor time it and its WebKit processes used until
    then, as start_once_alone answers it. In a fresh HOME unless one is given."""
    home = home or tempfile.mkdtemp(prefix="korvane-bench-")
    trace = os.path.join(home, "bare.trace")
    if os.path.exists(trace):
        os.unlink(trace)
    page = os.path.join(home, "start.html")
    with open(page, "w") as f:
        f.write(BARE_START_PAGE)
    p = subprocess.Popen([bare_window(), page], env=env_for(home, BARE_WINDOW_TRACE=trace),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 60
        while time.time() < deadline and p.poll() is None:
            marks = read_trace(trace)
            if "first-call" in marks:
                cpu = cpu_ms(p.pid) + sum(cpu_ms(c) for c in children_of(p.pid))
                return {"main() entered": marks["main"] - marks["exec"],
                        "load committed": marks.get("load-committed", marks["first-call"]) - marks["exec"],
                        "first call reached the program": marks["first-call"] - marks["exec"], "processor time": cpu}
            time.sleep(0.05)
        print(f"the bare window's start never reached it (trace in {home})", file=sys.stderr)
        return None
    finally:
        end_process(p)


def later_starts(runs):
    """Starts in a HOME that has seen one start to the first screen before, as a user's every
    start but the first: Mesa's shader cache and WebKit's caches are warm, the interface's
    stored state is there. Answers (alone runs, driven runs, bare runs) like the first starts;
    the bare window's starts alternate with the program's, in a HOME of their own after one
    start of the bare window."""
    alone, driven, bare = [], [], []
    for _ in range(runs):
        home = tempfile.mkdtemp(prefix="korvane-bench-")
        start_once_driven(home)
        r = start_once_alone(home)
        if r:
            alone.append(r)
        bare_home = tempfile.mkdtemp(prefix="korvane-bench-")
        bare_start_once(bare_home)
        b = bare_start_once(bare_home)
        if b:
            bare.append(b)
        driven.append(start_once_driven(home))
    return alone, driven, bare


def first_starts(runs):
    """Starts in a fresh HOME each, the program's alternating with the bare window's."""
    alone, bare = [], []
    for _ in range(runs):
        r = start_once_alone()
        if r:
            alone.append(r)
        b = bare_start_once()
        if b:
            bare.append(b)
    return alone, [start_once_driven() for _ in range(runs)], bare


def start_up(runs):
    """The start-up figures: `runs` starts of each kind, every stage of the median start, for a
    first start (a fresh HOME: every cache cold, as a user's very first start) and for a later
    one (the same HOME after a start)."""
    kinds = [("first start", *first_starts(runs)), ("later start", *later_starts(runs))]
    print(f"start-up stages of the median start of {runs}, ms since the exec (alone: the program by itself, "
          "as a user starts it; driven: through WebKitWebDriver, which lets the page's stages be read; "
          "first: a fresh HOME, later: a HOME after one start):")
    mids = []
    for _, alone, driven, _ in kinds:
        pages = [r[0] for r in driven]
        mids.append((median_run(alone, "first call answered by the shell"), median_run(pages, "page: first screen painted")))
    labels = [label for _, label in SHELL_STAGES]
    labels += sorted({k for _, _, driven, _ in kinds for r in driven for k in r[0] if k not in labels},
                     key=lambda k: mids[0][1].get(k, 1e9))
    print(f"  {'':<40} {'first: alone':>13} {'driven':>7}   {'later: alone':>13} {'driven':>7}")
    for label in labels:
        cells = [m.get(label) for mid in mids for m in mid]
        if all(c is None for c in cells):
            continue
        f = [f"{c:7.0f}" if c is not None else "      -" for c in cells]
        print(f"  {label:<40}       {f[0]} {f[1]}         {f[2]} {f[3]}")
    for name, alone, driven, bare in kinds:
        pages = [r[0] for r in driven]
        first = [r.get("first call answered by the shell") for r in alone]
        cpu = [r.get("processor time") for r in alone]
        runs_of = lambda values: ", ".join(f"{v:.0f}" for v in values)  # noqa: E731
        floor = median_or_none([b["first call reached the program"] for b in bare])
        floor_cpu = median_or_none([b["processor time"] for b in bare])
        floor_main = median_or_none([b["main() entered"] for b in bare])
        main_at = median_or_none([r.get("main() entered") for r in alone])
        ratio = lambda v, f: f"ratio {v / f:.2f}" if v is not None and f else "no ratio"  # noqa: E731
        if cpu:
            print(f"{name}: processor time of the program and its WebKit processes until the first answer (alone): "
                  f"median {median_or_none(cpu):.0f} ms (runs: {runs_of(cpu)} ms); the bare window's until its page's "
                  f"first script reached it {floor_cpu or 0:.0f} ms, {ratio(median_or_none(cpu), floor_cpu)}")
        if main_at is not None and floor_main is not None:
            print(f"{name}: main() entered after median {main_at:.0f} ms, the bare window's {floor_main:.0f} ms "
                  f"(runs: {runs_of(b['main() entered'] for b in bare)} ms)")
        committed = median_or_none([r.get("load committed") for r in alone])
        floor_committed = median_or_none([b["load committed"] for b in bare])
        if committed is not None and floor_committed is not None:
            print(f"{name}: load committed after median {committed:.0f} ms, the bare window's {floor_committed:.0f} ms; "
                  f"from there to the first call {median_or_none(first) - committed:.0f} ms, the bare page's "
                  f"{floor - floor_committed:.0f} ms")
        if first:
            print(f"{name}: process start to first invoke (real interface, the program alone): median "
                  f"{median_or_none(first):.0f} ms (runs: {runs_of(first)} ms) (goal <= 400 ms); the bare window's "
                  f"page's first script reached it after median {floor or 0:.0f} ms (runs: "
                  f"{runs_of(b['first call reached the program'] for b in bare)} ms) in the same runs: "
                  f"{ratio(median_or_none(first), floor)} (goal <= {START_GOAL_RATIO})")
        else:
            print(f"{name}: process start to first invoke: no figure (the page never called)")
        # The first screen may be painted before the first answer has come back: the page's
        # figures are read at the first screen, and an answer still on its way has no figure.
        page_first = [v for v in (r.get("page: first invoke answered") for r in pages) if v is not None]
        screen = [v for v in (r.get("page: first screen painted") for r in pages) if v is not None]
        if screen:
            answered = (f"median {median_or_none(page_first):.0f} ms ({len(page_first)} of {len(pages)} runs)"
                        if page_first else f"no figure (none of {len(pages)} runs)")
            print(f"{name}: process start to first invoke answered in the page (driven): {answered}; "
                  f"to first screen painted: median {median_or_none(screen):.0f} ms "
                  f"(runs: {', '.join(f'{v:.0f}' for v in screen)} ms) (goal <= 400 ms)")
        print(f"{name}: through the driver, from asking for a session to its own first invoke: median "
              f"{median_or_none([r[1] for r in driven]):.0f} ms, of which the driver took "
              f"{median_or_none([r[2] for r in driven]):.0f} ms before the exec")


# A still page for the bare window: text, no script, nothing that moves.
STILL_PAGE = ("<!doctype html><html><body style='font:14px sans-serif;background:#1e1e1e;color:#ddd'>"
              + "<p>a still page: nothing on it changes</p>" * 40 + "</body></html>")

# The page's own wake-ups over a stretch: timer and frame ids count up with every setTimeout and
# requestAnimationFrame asked for (a repeating setInterval asks once), and the animations that
# run. Read twice; the difference is what the page asked for in between.
PAGE_WAKES = """
const t = setTimeout(() => {}, 0), f = requestAnimationFrame(() => {});
const running = document.getAnimations().filter((a) => a.playState === 'running')
  .map((a) => (a.animationName || a.constructor.name) + ' ' + String(a.effect && a.effect.target && a.effect.target.className).slice(0, 40));
return [t, f, running];
"""

# The same page with a focused text box, as a focused terminal's is: WebKit blinks its caret,
# and each blink is a frame.
CARET_PAGE = STILL_PAGE.replace("<body ", "<body onload=\"document.querySelector('textarea').focus()\" ").replace(
    "</body>", "<textarea style='position:absolute;left:-9999em;width:0;height:0;opacity:0'></textarea></body>")

# WebKit's web process measures its memory every 30 s (it reads /proc/self/smaps, tens of ms in a
# large process): a stretch of 30 s holds one measurement, in the bare window's as in ours.
IDLE_SECONDS = float(os.environ.get("KORVANE_BENCH_IDLE_SECONDS", "30"))
IDLE_GOAL_MS = 5
# Start to the first invoke: at most this many times the bare window's start to its first script.
START_GOAL_RATIO = 1.1
# Seconds from the start (or the sessions' reload) to the measured stretch.
IDLE_SETTLE = float(os.environ.get("KORVANE_BENCH_IDLE_SETTLE", "15"))


_bare_window = []


def bare_window():
    """The bare window's executable, built from bench/bare_window.c once a run."""
    if not _bare_window:
        exe = os.path.join(tempfile.mkdtemp(prefix="korvane-bench-"), "bare_window")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], capture_output=True, text=True,
                               check=True).stdout.split()
        subprocess.run(["cc", "-O2", os.path.join(ROOT, "bench", "bare_window.c"), *flags, "-o", exe], check=True)
        _bare_window.append(exe)
    return _bare_window[0]


def bare_page_xterm(shape, size):
    """The floor of the pane's parse rate: xterm.js of the version the interface pins, alone in
    the bare window's page (served from here), fed the same writes as xterm alone in korvane's
    page. Answers MB/s, or None when the page never answered."""
    import http.server
    import queue
    import threading
    lib = os.path.join(ROOT, "ui", "node_modules", "@xterm", "xterm")
    job = dict(shape, size=size, line=LINE)
    files = {"/": ("text/html", BARE_XTERM_PAGE.format(feed=FEED_XTERM, job=json.dumps(job)).encode()),
             "/xterm.js": ("text/javascript", open(os.path.join(lib, "lib", "xterm.js"), "rb").read()),
             "/xterm.css": ("text/css", open(os.path.join(lib, "css", "xterm.css"), "rb").read())}
    results = queue.Queue()

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            kind, body = files.get(self.path, ("text/plain", b""))
            self.send_response(200 if self.path in files else 404)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            results.put(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
            self.send_response(204)
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="korvane-bench-")
    p = subprocess.Popen([bare_window(), f"http://127.0.0.1:{server.server_address[1]}/"], env=env_for(home),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        got, ms = results.get(timeout=300)
        return got / (ms / 1000) / 1e6
    except queue.Empty:
        return None
    finally:
        p.terminate()
        p.wait(10)
        server.shutdown()


def bare_window_idle(seconds=IDLE_SECONDS, page_text=STILL_PAGE):
    """The floor: the bare GTK window with one WebKitWebView (bench/bare_window.c) on a still
    page. Answers {process: (cpu ms/s, wake-ups/s)}."""
    home = tempfile.mkdtemp(prefix="korvane-bench-")
    exe = bare_window()
    page = os.path.join(home, "still.html")
    with open(page, "w") as f:
        f.write(page_text)
    p = subprocess.Popen([exe, page], env=env_for(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(IDLE_SETTLE)  # the page loads and paints, the web processes settle
        procs = window_procs.own_processes(p.pid)
        procs[p.pid] = "bare window"
        return window_procs.idle_cost(procs, seconds, time.sleep)
    finally:
        p.terminate()
        p.wait(10)


def korvane_idle(sessions, seconds=IDLE_SECONDS):
    """The program with `sessions` idle sessions of the stand-in agent (its prompt drawn, then
    nothing), every one shown in the window, nothing typed, nothing moving. Answers
    ({process: (cpu ms/s, wake-ups/s)}, page timers asked for a second, frames a second, the
    running animations)."""
    home = tempfile.mkdtemp(prefix="korvane-bench-")
    os.makedirs(os.path.join(home, ".claude", "memory-hub"))
    with open(os.path.join(home, ".claude", "memory-hub", ".onboarded"), "w") as f:
        f.write("1")
    agent = os.path.join(ROOT, "tests", "fixtures", "fake_agent_claude")
    d = Driver(BINARY, env_for(home, KORVANE_CLAUDE_BIN=agent))
    try:
        d.start()
        d.wait_for("return !!document.querySelector('.app-shell')", 30)
        open_sessions(d, home, sessions, agent)
        d.wait_for("return !window.__beforeReload && document.querySelectorAll('.thumb, .session-card').length >= arguments[0]",
                   60, sessions)
        # The replays are drawn, the first readings taken, the layout settles, and the cursor
        # of the focused terminal has come to rest.
        time.sleep(IDLE_SETTLE)
        from webdriver import program_pid
        procs = window_procs.own_processes(program_pid(d.proc.pid, d.binary))
        t0, f0, _ = d.execute(PAGE_WAKES)
        cost = window_procs.idle_cost(procs, seconds, time.sleep)
        t1, f1, running = d.execute(PAGE_WAKES)
        return cost, (t1 - t0 - 1) / seconds, (f1 - f0 - 1) / seconds, running
    finally:
        d.quit()


def idle(runs=int(os.environ.get("KORVANE_BENCH_IDLE_RUNS", "1")), counts=(1, 24)):
    """CPU of the still window with idle sessions beside the bare window's, in alternating runs."""
    def line(label, cost):
        total = sum(c for c, _ in cost.values())
        parts = ", ".join(f"{name} {c:.1f} ms/s ({w:.0f} wake-ups/s)" for name, (c, w) in sorted(cost.items()))
        return f"{label}: {total:.1f} ms a second in all: {parts}"
    totals = {n: [] for n in counts}
    floors, carets = [], []
    for run in range(runs):
        bare = bare_window_idle()
        floors.append(sum(c for c, _ in bare.values()))
        print("  " + line(f"idle {run + 1}: the bare window on a still page", bare))
        caret = bare_window_idle(page_text=CARET_PAGE)
        carets.append(sum(c for c, _ in caret.values()))
        print("  " + line(f"idle {run + 1}: the bare window, a text box focused", caret))
        for n in counts:
            cost, timers, frames, running = korvane_idle(n)
            totals[n].append(sum(c for c, _ in cost.values()))
            print("  " + line(f"idle {run + 1}: korvane with {n} idle session(s)", cost)
                  + f"; the page asked for {timers:.1f} timers and {frames:.1f} frames a second, "
                  f"{len(running)} animation(s) running {running[:4]}")
    floor, caret = statistics.median(floors), statistics.median(carets)
    for n in counts:
        m = statistics.median(totals[n])
        print(f"idle window with {n} session(s): the program and its WebKit processes median {m:.1f} ms of CPU a second "
              f"(runs: {', '.join(f'{v:.1f}' for v in totals[n])}) (goal <= {IDLE_GOAL_MS} ms/s); "
              f"the bare window on a still page {floor:.1f} ms/s, with a focused text box {caret:.1f} ms/s, in the same runs: "
              f"{m / max(floor, 0.1):.1f}x the still page, {m - floor:+.1f} ms/s beside it")


def main():
    starts = int(os.environ.get("KORVANE_BENCH_STARTS", "5"))
    # The figures depend on the processors the run may use (taskset -c 0,1 for two).
    cpus = sorted(os.sched_getaffinity(0))
    print(f"on {len(cpus)} processor(s) ({','.join(map(str, cpus))}) of {os.cpu_count()}; "
          f"load average {os.getloadavg()[0]:.1f}")
    if "--start-up" in sys.argv[1:]:
        start_up(starts)
        return
    if "--idle" in sys.argv[1:]:
        idle()
        return
    home = tempfile.mkdtemp(prefix="korvane-bench-")
    # The memory hub's first-run overlay would lie over the pane, half transparent: every frame
    # of the pane would be blended with it, a third more to draw than in a user's window.
    mark_onboarded(home)
    size = int(os.environ.get('KORVANE_BENCH_MIB', '64')) << 20
    agent = os.path.join(home, "bench-agent")
    with open(agent, "w") as f:
        f.write(AGENT.format(line=LINE, size=size))
    os.chmod(agent, 0o755)
    cue = os.path.join(home, "bench-cue")
    d = Driver(BINARY, env_for(home, KORVANE_CLAUDE_BIN=agent, BENCH_CUE=cue))
    try:
        d.start()
        d.wait_for("return !!document.querySelector('.app-shell')", 30)
        # Round trips of a main-thread command that touches the registry.
        times = d.execute_async(
            "const done = arguments[arguments.length - 1]; const sh = window.__KORVANE_SHELL__;"
            "(async () => { const t = [];"
            "  for (let i = 0; i < 50; i++) await sh.invoke('session_list');"
            "  for (let i = 0; i < 1000; i++) { const a = performance.now();"
            "    await sh.invoke('session_list'); t.push(performance.now() - a); }"
            "  const a = performance.now();"
            "  for (let i = 0; i < 1000; i++) await sh.invoke('session_list');"
            "  return [t, (performance.now() - a) / 1000]; })().then(done, e => done(String(e)));")
        times, mean = times
        times.sort()
        # The page's clock is coarse (WebKit rounds it), so the mean of a run of calls is given too.
        print(f"invoke round trip (session_list): median {statistics.median(times):.3f} ms, "
              f"p90 {times[int(len(times) * 0.9)]:.3f} ms, mean over 1000 sequential calls {mean:.3f} ms")

        runs = int(os.environ.get("KORVANE_BENCH_RUNS", "3"))
        med, spread = flood_figures(d, home, cue, size, runs)
        if "--flood" in sys.argv[1:]:
            return

        # The channel alone: a program that writes to its terminal once the page has attached,
        # then an end marker. What flow control skips (a resync: a reset, then the replay) never
        # arrives, so the figure is what did arrive, from the first delivery to the marker.
        blob = os.path.join(home, "blob.txt")
        with open(blob, "wb") as f:
            chunk = (b"0123456789abcdefghijklmnopqrstuvwxyz" * 1000)[:32768]
            for _ in range(size // len(chunk)):
                f.write(chunk)
        channels = []
        for run in range(runs):
            ceiling = terminal_alone(["cat", blob], raw=True)
            kind, meta = d.invoke("session_create", {"args": {
                "cwd": home, "cols": 200, "rows": 50, "command": "/bin/sh",
                "claudeArgs": ["-c", f"stty raw -echo; sleep 0.5; cat {blob}; printf CHANNEL-END; sleep 30"]}})
            assert kind == "ok", meta
            got, ms, chunks, resets, ended = d.execute_async(CHANNEL_ALONE, meta["id"])
            d.invoke("session_kill", {"id": meta["id"]})
            channels.append({"ceiling": ceiling, "rate": got / (ms / 1000) / 1e6})
            print(f"  channel {run + 1}: the terminal alone {ceiling:.1f} MB/s; {channels[-1]['rate']:.1f} MB/s "
                  f"({got} bytes in {ms:.0f} ms, {chunks} deliveries, {resets} resync(s) of {size} bytes written"
                  f"{'' if ended else ', NO end marker within 60 s'})")
        print(f"the terminal alone (the channel's bytes, raw): median {med('ceiling', channels):.1f} MB/s "
              f"(runs: {spread('ceiling', '.1f', channels)})")
        print(f"session_attach channel into the main webview: median {med('rate', channels):.1f} MB/s "
              f"(runs: {spread('rate', '.1f', channels)}) (goal >= 30 MB/s)")
    finally:
        d.quit()

    thumbnails_invoke()
    idle()

    if starts:
        start_up(starts)


if __name__ == "__main__":
    main()
