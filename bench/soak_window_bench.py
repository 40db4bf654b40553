"""Memory of the real window over a long stretch of streaming (run through bench/soak_window_bench,
which starts Xvfb): 8 sessions each print coloured lines at 4 KB/s, every one shown in the window,
for KORVANE_SOAK_MINUTES (30). Prints the resident memory of the program and each WebKit process
every KORVANE_SOAK_EVERY seconds (30) with the page's own counts (DOM nodes, terminals, the
length of the pane's and thumbnails' buffers, the performance timeline's entries), then, for each process, the slope of its memory
after every terminal's scrollback is full (KORVANE_SOAK_FILL_MINUTES, 3): a least-squares line
through the lowest reading of each 2-minute stretch, as MB and percent an hour, beside the goal
(flat within a few percent an hour). KORVANE_BIN names another program."""
import os
import statistics
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
from webdriver import Driver, program_pid  # noqa: E402
import window_procs  # noqa: E402
from window_bench import BINARY, env_for, open_sessions  # noqa: E402

SESSIONS = 8
RATE = 4096
GOAL_PERCENT_AN_HOUR = 3

# What the page holds, as counts that grow with what it keeps.
PAGE_COUNTS = """
const rows = [...document.querySelectorAll('.term-wrapper[data-session-id]')].map((w) => {
  const t = w.__korvane && w.__korvane.term;
  return t ? t.buffer.active.length : 0;
});
return {nodes: document.getElementsByTagName('*').length, terminals: rows.length,
        rows: rows.reduce((a, b) => a + b, 0), entries: performance.getEntries().length};
"""


def slope(points):
    """Least-squares slope of (minute, MB) points, in MB a minute."""
    if len(points) < 2:
        return 0.0
    mx = statistics.fmean(p[0] for p in points)
    my = statistics.fmean(p[1] for p in points)
    den = sum((x - mx) ** 2 for x, _ in points)
    return sum((x - mx) * (y - my) for x, y in points) / den if den else 0.0


def stretch_lows(samples, start, width=2.0):
    """The lowest reading of each `width`-minute stretch from minute `start` on: [(minute, MB)].
    The lows leave out the collector's swings; what the page keeps raises them."""
    lows = {}
    for minute, mb in samples:
        if minute < start:
            continue
        k = int((minute - start) // width)
        if k not in lows or mb < lows[k][1]:
            lows[k] = (minute, mb)
    return [lows[k] for k in sorted(lows)]


def main():
    minutes = float(os.environ.get("KORVANE_SOAK_MINUTES", "30"))
    every = float(os.environ.get("KORVANE_SOAK_EVERY", "30"))
    fill = float(os.environ.get("KORVANE_SOAK_FILL_MINUTES", "3"))
    home = tempfile.mkdtemp(prefix="korvane-bench-")
    os.makedirs(os.path.join(home, ".claude", "memory-hub"))
    with open(os.path.join(home, ".claude", "memory-hub", ".onboarded"), "w") as f:
        f.write("1")
    rate_script = os.path.join(home, "rate.sh")
    with open(rate_script, "w") as f:
        f.write(f"#!/bin/sh\nexec {os.path.join(ROOT, 'tests', 'e2e', 'gen_rate.py')} {RATE}\n")
    os.chmod(rate_script, 0o755)
    d = Driver(BINARY, env_for(home, KORVANE_CLAUDE_BIN=os.path.join(ROOT, "tests", "fixtures", "fake_agent_claude")))
    try:
        d.start()
        d.wait_for("return !!document.querySelector('.app-shell')", 30)
        open_sessions(d, home, SESSIONS, rate_script)
        d.wait_for("return !window.__beforeReload && document.querySelectorAll('.thumb').length", 60)
        program = program_pid(d.proc.pid, d.binary)
        procs = window_procs.own_processes(program)
        names = {p: (n if list(procs.values()).count(n) == 1 else f"{n}-{p}") for p, n in procs.items()}
        print(f"{SESSIONS} sessions streaming {RATE // 1024} KB/s each for {minutes:g} minutes; resident MB:")
        print(f"  {'minute':>6} " + " ".join(f"{names[p]:>22}" for p in procs) + "   page: DOM nodes, terminals, buffer rows, timing entries")
        samples = {p: [] for p in procs}
        t0 = time.monotonic()
        while True:
            minute = (time.monotonic() - t0) / 60
            for p in procs:
                samples[p].append((minute, window_procs.rss_mb(p)))
            counts = d.execute(PAGE_COUNTS)
            print(f"  {minute:6.1f} " + " ".join(f"{samples[p][-1][1]:22.0f}" for p in procs)
                  + f"   {counts['nodes']}, {counts['terminals']}, {counts['rows']}, {counts['entries']}", flush=True)
            if minute >= minutes:
                break
            time.sleep(max(0.0, t0 + (len(samples[program])) * every - time.monotonic()))
        for p in procs:
            lows = stretch_lows(samples[p], fill)
            per_min = slope(lows)
            level = statistics.fmean(mb for _, mb in lows) if lows else 0.0
            pct = per_min * 60 / level * 100 if level else 0.0
            shown = ", ".join(f"{mb:.0f}" for _, mb in lows)
            print(f"{names[p]}: after the scrollbacks filled (minute {fill:g} on), the lowest MB of each 2-minute stretch "
                  f"{shown}: slope {per_min:+.2f} MB a minute = {pct:+.1f} % an hour of its {level:.0f} MB "
                  f"(goal: flat within {GOAL_PERCENT_AN_HOUR} % an hour)")
    finally:
        d.quit()


if __name__ == "__main__":
    main()
