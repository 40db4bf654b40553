"""The review list in the real window (run through bench/review_window_bench, which starts Xvfb):
the Slack plugin's session shows 5,000 items of the four services' shapes (KORVANE_BENCH_REVIEW_ITEMS
picks another count); a filter chip pressed and an item marked read, each from the click to the
painted list (goal: at most 50 ms each), beside the same chip clicks on a list of 10 items."""
import json
import os
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from webdriver import Driver  # noqa: E402
from window_bench import BINARY, env_for  # noqa: E402

FAKE_AGENT = os.path.join(ROOT, "tests", "fixtures", "fake_agent_claude")
LABELS = ["対応必要", "要約候補", "掘り起こし", "削除候補", "通常"]

# 24 chip clicks and 24 read marks, each from the click to the frame painted after it; the
# figures land in window.__review (a slow list must not run into the script time limit).
CLICKS = """
window.__review = null;
(async () => {
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const chip = (prefix) => [...document.querySelectorAll('.session-pane .gmail-chip')].find((c) => c.textContent.startsWith(prefix));
  const filter = [];
  const mark = [];
  const order = ['対応必要', '全', '要約候補', '未読', '削除候補', '全'].filter((p) => chip(p));
  for (let k = 0; k < 24; k++) {
    const t0 = performance.now();
    chip(order[k % order.length]).click();
    await painted();
    filter.push(performance.now() - t0);
  }
  chip('全').click();
  await painted();
  for (let k = 0; k < 24; k++) {
    const button = document.querySelectorAll('.session-pane .riv-read-btn')[k];
    if (!button) break;
    const t0 = performance.now();
    button.click();
    await painted();
    mark.push(performance.now() - t0);
  }
  return [filter, mark];
})().then((r) => (window.__review = r), (e) => (window.__review = String(e)));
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
    return f"{name} median {s[len(s) // 2]:.1f} ms, max {s[-1]:.1f} ms"


def run(n):
    home = tempfile.mkdtemp(prefix="korvane-review-bench-")
    os.makedirs(os.path.join(home, ".claude", "memory-hub"), exist_ok=True)
    with open(os.path.join(home, ".claude", "memory-hub", ".onboarded"), "w") as f:
        f.write("1")
    ws = os.path.join(home, "korvane", "plugins", "slack")
    os.makedirs(ws)
    for name in ("CLAUDE.md", "settings.json"):
        with open(os.path.join(ROOT, "ui", "src", "plugins", "files", "slack", name)) as src, open(os.path.join(ws, name), "w") as dst:
            dst.write(src.read())
    with open(os.path.join(ws, "state.json"), "w") as f:
        json.dump({"view": "report", "updated_at": "t1", "report": {"fetched_at": "t1", "items": messages(n)}}, f)
    d = Driver(BINARY, env_for(home, KORVANE_CLAUDE_BIN=FAKE_AGENT))
    try:
        d.start()
        d.wait_for("return !!document.querySelector('.app-shell')", 30)
        kind, meta = d.invoke("session_create", {"args": {"cwd": ws, "cols": 120, "rows": 32, "command": FAKE_AGENT}})
        assert kind == "ok", meta
        d.execute("window.__beforeReload = true; location.reload()")
        d.wait_for("return !window.__beforeReload && document.querySelectorAll('.session-pane .riv-row').length > 0", 60)
        d.execute(CLICKS)
        got = d.wait_for("return window.__review", 600)
        assert isinstance(got, list), got
        return got
    finally:
        d.quit()


def main():
    n = int(os.environ.get("KORVANE_BENCH_REVIEW_ITEMS", "5000"))
    small = run(10)
    filter_, mark = run(n)
    print(f"[window] review list of {n} items: {show('filter chip', filter_)}; {show('mark read', mark)} "
          f"(goal <= 50 ms each); of 10 items: {show('filter chip', small[0])}")


if __name__ == "__main__":
    main()
