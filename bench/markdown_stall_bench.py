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
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from markdown_window_test import HEARTBEAT, SHOWN, long_table  # noqa: E402
from viewer_window_bench import ViewerWindow, big_markdown, open_markdown  # noqa: E402

DOCS = {
    "table": ("a table of 4,000 rows", lambda: long_table(4000)),
    "table20k": ("a table of 20,000 rows", lambda: long_table(20000)),
    "emphasis": ("40,000 '*a **a '", lambda: "*a **a " * 40000),
    "brackets": ("60,000 '['", lambda: "[" * 60000),
    "control": ("ordinary sections", lambda: big_markdown(3_900_000, 7800)),
}

# From before the call: the longest hold of the page's thread, and the first frame that shows
# the document, on the epoch's clock.
WATCH = HEARTBEAT.replace("return true;", "") + """
const title = arguments[0];
window.__first = null;
const shown = () => {%s};
const look = () => {
  if (shown()) window.__first = performance.timeOrigin + performance.now();
  else requestAnimationFrame(look);
};
requestAnimationFrame(look);
return true;
""" % SHOWN.replace("arguments[0]", "title")

# Scrolls the body to its end, as End does, until the last piece is laid out and stays so.
TO_END = """
const b = document.querySelector('.markdown-viewer .markdown-body');
const box = b.querySelector('.markdown-sections');
b.scrollTop = b.scrollHeight;
return box.dataset.to === box.dataset.sections && b.scrollTop + b.clientHeight >= b.scrollHeight - 2;
"""


def main():
    picked = os.environ.get("MARKDOWN_STALL_DOCS", ",".join(DOCS)).split(",")
    with ViewerWindow("korvane-stall-bench-") as w:
        d = w.driver
        for key in picked:
            what, make = DOCS[key]
            doc = make()
            name = f"{key}.md"
            path = w.write(name, doc)
            w.close_viewer()
            d.execute(WATCH, f"📄 {name}")
            t0 = time.time() * 1000
            assert open_markdown(w.env, w.sid, path) == {"ok": True}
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


if __name__ == "__main__":
    main()
