"""The Markdown viewer in the real window (run through bench/viewer_window_bench, which starts
Xvfb): an agent opens documents of about 0.1, 4 and 1 MB (2,000 headings a MB, tables and code
blocks; VIEWER_BENCH_MB="0.1,1" picks others) with its open_markdown tool, as in a session. For
each it prints the time from the tool call to the first screen and to its painted frame (goal
<= 500 ms), the jump to the last heading, as End does (goal <= 1 s), the elements the viewer
holds at the start and at the end, and the longest pause of the page's frames meanwhile.

Every run has a fresh HOME, so Mesa's software GL compiles its shaders anew, as at a user's very
first start. While the viewer's scrolled box had layers of its own, its first scroll paid for
them: the first jump took 0.4-0.5 s on two cores; scrolled with the page, 50-125 ms.
MESA_SHADER_CACHE_DIR set to a kept folder gives the figures of a later start."""
import json
import os
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from app_window import FAKE_AGENT, call_tool  # noqa: E402
from webdriver import Driver  # noqa: E402
from window_bench import BINARY, env_for  # noqa: E402


def big_markdown(size, headings):
    """`headings` sections of about `size` bytes in all: text, a table every fourth, code every
    fourth."""
    per = -(-size // headings)
    parts = []
    for i in range(headings):
        s = f"## Heading {i}\n\nSome *text* with `code` and a [link](https://example.com/{i}).\n\n"
        if i % 4 == 0:
            s += "| a | b | c |\n|---|---|---|\n" + "| 1 | 2 | 3 |\n" * 8 + "\n"
        if i % 4 == 2:
            s += "```ts\n" + "const value = compute(1, 2, 3);\n" * 8 + "```\n\n"
        if len(s) < per:
            s += "x" * (per - len(s) - 2) + "\n\n"
        parts.append(s)
    return "".join(parts)


def open_markdown(env, sid, path):
    """The agent of `sid` calls open_markdown through korvane-mcp; the tool's answer."""
    reply = call_tool(env, sid, "open_markdown", {"path": path})
    return json.loads(reply["result"]["content"][0]["text"])


# The jump to the last heading of the browser suite's viewer benchmark.
with open(os.path.join(ROOT, "tests", "e2e", "markdown_jump.js")) as f:
    JUMP = "window.__jumpToLast = " + "".join(l for l in f if not l.startswith("//")) + ";"

# Watches, from before the call, for the viewer of the named file: the first heading shown, the
# frame painted after it, then the jump to the last heading. Times are on the epoch's clock, to
# set beside the call's.
WATCH = JUMP + """
const [title, last] = arguments;
window.__viewer = null;
const now = () => performance.timeOrigin + performance.now();
let gap = 0;
let before = performance.now();
const frames = () => {
  const t = performance.now();
  gap = Math.max(gap, t - before);
  before = t;
  if (window.__viewer === null || !window.__viewer.done) requestAnimationFrame(frames);
};
requestAnimationFrame(frames);
const check = () => {
  const viewer = [...document.querySelectorAll('.markdown-viewer')].find(
    (v) => v.querySelector('.dom-viewer-title')?.textContent === title);
  const body = viewer?.querySelector('.markdown-body');
  if (!body?.querySelector('h2')) return setTimeout(check, 5);
  const first = now();
  const nodes = body.getElementsByTagName('*').length;
  requestAnimationFrame(() => {
    const painted = now();
    window.__jumpToLast(body, last).then((jump) => {
      window.__viewer = { first, painted, nodes, jump, endNodes: body.getElementsByTagName('*').length, gap, done: true };
    });
  });
};
check();
return true;
"""


class ViewerWindow:
    """The program in a fresh HOME with one session of the fake agent, whose Markdown viewer has
    shown a small document once, so that figures do not hold the viewer's first start."""

    def __init__(self, prefix, watch_small=None):
        self.home = tempfile.mkdtemp(prefix=prefix)
        os.makedirs(os.path.join(self.home, ".claude", "memory-hub"), exist_ok=True)
        with open(os.path.join(self.home, ".claude", "memory-hub", ".onboarded"), "w") as f:
            f.write("1")
        self.env = env_for(self.home, KORVANE_CLAUDE_BIN=FAKE_AGENT)
        self.driver = Driver(BINARY, self.env)
        self.watch_small = watch_small

    def __enter__(self):
        d = self.driver
        d.start()
        try:
            d.wait_for("return !!document.querySelector('.app-shell')", 30)
            kind, meta = d.invoke("session_create", {"args": {"cwd": self.home, "cols": 120, "rows": 32, "command": FAKE_AGENT}})
            assert kind == "ok", meta
            self.sid = meta["id"]
            d.execute("window.__beforeReload = true; location.reload()")
            d.wait_for("return !window.__beforeReload && !!document.querySelector("
                       f"'.session-card.role-main[data-session-id=\"{self.sid}\"]')", 30)
            # The interface hears of the tool's event a little after the session shows: asked again.
            small = self.write("small.md", "## Heading 0\n\nwarm\n")
            for _ in range(20):
                if self.watch_small:
                    self.watch_small(d)
                assert open_markdown(self.env, self.sid, small) == {"ok": True}
                try:
                    d.wait_for("return !!document.querySelector('.markdown-viewer h2')", 3)
                    break
                except AssertionError:
                    pass
            else:
                raise AssertionError("the Markdown viewer never showed")
        except BaseException:
            d.quit()
            raise
        return self

    def __exit__(self, *_):
        self.driver.quit()

    def write(self, name, text):
        """`text` as the file `name` of the home, dated a minute back: a file written just now is
        read again until its stat can be trusted."""
        path = os.path.join(self.home, name)
        with open(path, "w") as f:
            f.write(text)
        past = time.time() - 60
        os.utime(path, (past, past))
        return path

    def close_viewer(self):
        self.driver.execute("document.querySelector('.markdown-viewer .close-btn')?.click()")
        self.driver.wait_for("return !document.querySelector('.markdown-viewer')", 10)


def main():
    sizes = [float(s) for s in os.environ.get("VIEWER_BENCH_MB", "0.1,4,1.05").split(",")]
    with ViewerWindow("korvane-viewer-bench-", lambda d: d.execute(WATCH, "📄 small.md", 0)) as w:
        d, env, sid = w.driver, w.env, w.sid
        # The watch of the small document finishes its jump before the next one starts.
        d.wait_for("return window.__viewer?.done === true", 10)
        for mb in sizes:
            headings = max(1, round(mb * 2000))
            doc = big_markdown(int(mb * 1_000_000), headings)
            name = f"big-{mb}.md"
            path = w.write(name, doc)
            w.close_viewer()
            d.execute(WATCH, f"📄 {name}", headings - 1)
            t0 = time.time() * 1000
            assert open_markdown(env, sid, path) == {"ok": True}
            r = d.wait_for("return window.__viewer?.done === true && window.__viewer", 60)
            print(f"[window] markdown viewer: {len(doc.encode()) / 1e6:.2f} MB with {headings} headings: first screen "
                  f"{r['first'] - t0:.0f} ms after the agent's call, painted {r['painted'] - t0:.0f} ms (goal <= 500 ms); "
                  f"jump to the last heading {r['jump']:.0f} ms (goal <= 1000 ms); elements in the viewer {r['nodes']} at the "
                  f"start, {r['endNodes']} at the end; longest pause of the page's frames {r['gap']:.0f} ms", flush=True)


if __name__ == "__main__":
    main()
