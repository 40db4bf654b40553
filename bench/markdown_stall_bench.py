"""The Markdown viewer on documents its parser is slow on, in the real window (run through
bench/markdown_stall_bench, which starts Xvfb): a 20-column table of 4,000 rows (168 KB) and of
20,000 rows, 40,000 repetitions of `*a **a ` (280 KB), 60,000 `[` (60 KB), and 3.9 MB of ordinary
sections beside them. An agent opens each with its open_markdown tool; for each the benchmark
prints the longest the page's thread was held (goal <= 100 ms: a timer asking to run every 5 ms
records the longest gap between its runs) from the call until the viewer has settled and been
scrolled to the document's end, and the time from the call to the first screen of the document
(goal <= 1 s). MARKDOWN_STALL_DOCS="table,brackets" picks some."""
import os
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from app_window import FAKE_AGENT  # noqa: E402
from markdown_window_test import long_table  # noqa: E402
from viewer_window_bench import big_markdown, open_markdown  # noqa: E402
from webdriver import Driver  # noqa: E402
from window_bench import BINARY, env_for  # noqa: E402

DOCS = {
    "table": ("a table of 4,000 rows", lambda: long_table(4000)),
    "table20k": ("a table of 20,000 rows", lambda: long_table(20000)),
    "emphasis": ("40,000 '*a **a '", lambda: "*a **a " * 40000),
    "brackets": ("60,000 '['", lambda: "[" * 60000),
    "control": ("ordinary sections", lambda: big_markdown(3_900_000, 7800)),
}

# From before the call: the timer's longest gap, and the first frame that shows the document (a
# drawn piece, or a piece as visible text), on the epoch's clock.
WATCH = """
const title = arguments[0];
const now = () => performance.timeOrigin + performance.now();
window.__held = 0;
window.__first = null;
clearTimeout(window.__beat);
let last = performance.now();
const beat = () => {
  const t = performance.now();
  window.__held = Math.max(window.__held, t - last);
  last = t;
  window.__beat = setTimeout(beat, 5);
};
beat();
const look = () => {
  const v = [...document.querySelectorAll('.markdown-viewer')].find(
    (e) => e.querySelector('.dom-viewer-title')?.textContent === title);
  const shown = !!v && [...v.querySelectorAll('.markdown-section')].some((s) =>
    s.dataset.piece === 'tree' || getComputedStyle(s.firstElementChild).visibility === 'visible');
  if (shown) window.__first = now();
  else requestAnimationFrame(look);
};
requestAnimationFrame(look);
return true;
"""

# Scrolls the body to its end, as End does, until the last piece is laid out and stays so.
TO_END = """
const b = document.querySelector('.markdown-viewer .markdown-body');
const box = b.querySelector('.markdown-sections');
b.scrollTop = b.scrollHeight;
return box.dataset.to === box.dataset.sections && b.scrollTop + b.clientHeight >= b.scrollHeight - 2;
"""


def main():
    home = tempfile.mkdtemp(prefix="korvane-stall-bench-")
    os.makedirs(os.path.join(home, ".claude", "memory-hub"), exist_ok=True)
    with open(os.path.join(home, ".claude", "memory-hub", ".onboarded"), "w") as f:
        f.write("1")
    env = env_for(home, KORVANE_CLAUDE_BIN=FAKE_AGENT)
    picked = os.environ.get("MARKDOWN_STALL_DOCS", ",".join(DOCS)).split(",")
    d = Driver(BINARY, env)
    try:
        d.start()
        d.wait_for("return !!document.querySelector('.app-shell')", 30)
        kind, meta = d.invoke("session_create", {"args": {"cwd": home, "cols": 120, "rows": 32, "command": FAKE_AGENT}})
        assert kind == "ok", meta
        sid = meta["id"]
        d.execute("window.__beforeReload = true; location.reload()")
        d.wait_for("return !window.__beforeReload && !!document.querySelector("
                   f"'.session-card.role-main[data-session-id=\"{sid}\"]')", 30)

        # A small document first, so that the figures do not hold the viewer's first start. The
        # interface hears of the tool's event a little after the session shows: asked again.
        small = os.path.join(home, "small.md")
        with open(small, "w") as f:
            f.write("## Heading 0\n\nwarm\n")
        for _ in range(20):
            assert open_markdown(env, sid, small) == {"ok": True}
            try:
                d.wait_for("return !!document.querySelector('.markdown-viewer h2')", 3)
                break
            except AssertionError:
                pass
        else:
            raise AssertionError("the Markdown viewer never showed")

        for key in picked:
            what, make = DOCS[key]
            doc = make()
            name = f"{key}.md"
            path = os.path.join(home, name)
            with open(path, "w") as f:
                f.write(doc)
            # Dated a minute back: a file written just now is read again until its stat can be trusted.
            past = time.time() - 60
            os.utime(path, (past, past))
            d.execute("document.querySelector('.markdown-viewer .close-btn')?.click()")
            d.wait_for("return !document.querySelector('.markdown-viewer')", 10)
            d.execute(WATCH, f"📄 {name}")
            t0 = time.time() * 1000
            assert open_markdown(env, sid, path) == {"ok": True}
            first = d.wait_for("return window.__first", 60)
            # Settled: the pieces in view parsed (or given up), then the whole way to the end.
            time.sleep(3)
            at_open = d.execute("return window.__held")
            d.wait_for(TO_END, 60)
            time.sleep(2)
            held = d.execute("return window.__held")
            print(f"[window] markdown viewer, {what} ({len(doc.encode()) / 1e3:.0f} KB): longest hold of the page's "
                  f"thread {held:.0f} ms (goal <= 100 ms; {at_open:.0f} ms until it settled, before the scroll to "
                  f"the end); first screen {first - t0:.0f} ms after the agent's call (goal <= 1000 ms)", flush=True)
    finally:
        d.quit()


if __name__ == "__main__":
    main()
