"""The review list in the real window (run through bench/review_window_bench, which starts Xvfb):
the Slack plugin's session shows 5,000 items of the four services' shapes (KORVANE_BENCH_REVIEW_ITEMS
picks another count); a filter chip pressed and an item marked read, each from the click to the
painted list (median, 95th percentile and maximum; goal: at most 50 ms each), beside the same chip
clicks on a list of 10 items, and where the program's processes spent their processor time during
the clicks, by thread."""
import json
import math
import os
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from notes_window_bench import BINARY, busiest, open_plugin, plugin_home, thread_times  # noqa: E402
from webdriver import program_pid  # noqa: E402

LABELS = ["対応必要", "要約候補", "掘り起こし", "削除候補", "通常"]

# The clicks of the browser suite's review benchmark; the figures land in window.__review (a slow
# list must not run into the script time limit).
with open(os.path.join(ROOT, "tests", "e2e", "review_clicks.js")) as f:
    CLICKS = "window.__review = null; (" + "".join(l for l in f if not l.startswith("//")) + \
        ")().then((r) => (window.__review = r), (e) => (window.__review = String(e)));"


# The rows are in the page before the reloaded page's first frame is on the screen: that frame
# paints and composites the whole window (about 200 ms on two cores, with 10 items as with 5,000),
# and a click made meanwhile waits for it. The clicks start once three frames in a row come
# within 40 ms of each other; the time until then is shown apart.
SETTLED = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
let last = t0, quick = 0;
const frame = () => {
  const t = performance.now();
  quick = t - last < 40 ? quick + 1 : 0;
  last = t;
  if (quick >= 3 || t - t0 > 10000) done(t - t0);
  else requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""


def messages(n):
    out = []
    for i in range(n):
        out.append({"id": f"i{i}", "channel": f"#ch{i % 12}", "sender": f"Person {i % 50}",
                    "text": f"message {i} https://x.example/{i}", "ts": f"2026-12-15T{12 - i // 60 % 12:02}:{i % 60:02}:00Z",
                    "unread": i % 3 == 0, "source": "メンション" if i % 2 else "チャンネル", "gist": f"gist {i}",
                    "label": LABELS[i % len(LABELS)], "reason": "listed"})
    return out


def show(name, xs):
    if not xs:
        return f"{name} -"
    s = sorted(xs)
    p95 = s[min(len(s) - 1, math.ceil(0.95 * len(s)) - 1)]
    return f"{name} median {s[len(s) // 2]:.1f} ms, p95 {p95:.1f} ms, max {s[-1]:.1f} ms"


def run(n):
    home, ws = plugin_home("slack")
    for name in ("CLAUDE.md", "settings.json"):
        with open(os.path.join(ROOT, "ui", "src", "plugins", "files", "slack", name)) as src, open(os.path.join(ws, name), "w") as dst:
            dst.write(src.read())
    with open(os.path.join(ws, "state.json"), "w") as f:
        json.dump({"view": "report", "updated_at": "t1", "report": {"fetched_at": "t1", "items": messages(n)}}, f)
    d = open_plugin(home, ws, "document.querySelectorAll('.session-pane .riv-row').length > 0")
    program = program_pid(d.proc.pid, BINARY)
    try:
        settled = d.execute_async(SETTLED)
        before, t0 = thread_times(program), time.monotonic()
        d.execute(CLICKS)
        got = d.wait_for("return window.__review", 600)
        assert isinstance(got, dict), got
        return got["filter"], got["mark"], busiest(before, thread_times(program), time.monotonic() - t0), settled
    finally:
        d.quit()


def main():
    n = int(os.environ.get("KORVANE_BENCH_REVIEW_ITEMS", "5000"))
    small = run(10)
    filter_, mark, cpu, settled = run(n)
    print(f"[window] review list of {n} items: {show('filter chip', filter_)}; {show('mark read', mark)} "
          f"(goal <= 50 ms each); of 10 items: {show('filter chip', small[0])}")
    print(f"[window] frames steady {settled:.0f} ms after the {n} rows were in the page ({small[3]:.0f} ms for 10); "
          f"the clicks start then")
    print(f"[window] processor time by thread during the clicks, ms per s: {n} items: {cpu}; 10 items: {small[2]}")


if __name__ == "__main__":
    main()
