"""The rich-text note in the real window (run through bench/notes_window_bench, which starts
Xvfb): for notes of about 0.1 and 1 MB (NOTES_BENCH_MB="0.1,1,4" picks others), the note's
beginning shown and the editor ready (goal <= 1 s), Ctrl+End to the painted end (goal <= 1 s), and
key press to painted frame at the start, the middle and the end (goal: p95 <= 16 ms), with the part
of each key that is the page's own script, and beside them the same keys in a plain editable line
of the same window that no script of ours handles: WebKit's own floor, from which the note's share
of each key follows. Beside the keys it prints where the program's
processes spent their processor time while the keys were typed, by thread: the page's own
thread, WebKit's compositor and Mesa's software GL (llvmpipe, which draws the frames under
Xvfb)."""
import os
import sys
import tempfile
import json
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from webdriver import Driver, program_pid  # noqa: E402
from window_bench import BINARY, children_of, env_for  # noqa: E402

FAKE_AGENT = os.path.join(ROOT, "tests", "fixtures", "fake_agent_claude")


def big_note(size):
    parts, total, i = [], 0, 0
    while total < size:
        s = (f"## 節 {i}\n\nこれは {i} 番目の段落です。**太字** と *斜体* と `code` と [リンク](https://example.com/{i}) を含む本文が続きます。"
             f"The quick brown fox jumps over the lazy dog {i}.\n\n- 項目 {i}a\n- 項目 {i}b\n  - ネスト {i}\n- [ ] 未完了 {i}\n\n> 引用 {i}\n\n")
        if i % 10 == 0:
            s += f"| 列A | 列B |\n|---|---|\n| {i} | {i + 1} |\n\n```js\nconsole.log({i});\n```\n\n"
        parts.append(s)
        total += len(s.encode())
        i += 1
    parts.append("最後の段落 END-OF-NOTE\n")
    return "".join(parts)


OPEN = """
const done = arguments[arguments.length - 1];
const id = arguments[0];
(async () => {
  const tab = (id) => document.querySelector(`.session-pane .plugin-tab[data-tab-id="${id}"]`);
  const rich = () => document.querySelector('.session-pane .note-rich');
  const until = (pred) => new Promise((resolve) => {
    const check = () => (pred() ? requestAnimationFrame(() => resolve()) : requestAnimationFrame(check));
    check();
  });
  tab('n1').click();
  await until(() => rich()?.querySelector('.ProseMirror')?.textContent === 'small');
  const old = rich();
  const ready = old.dataset.ready;
  // The editor is ready when its page's counter moves on (a new page starts it at 0).
  const isReady = () => (rich() === old ? rich().dataset.ready !== ready : rich()?.dataset.ready !== '0');
  const t0 = performance.now();
  let first = null;
  tab(id).click();
  await until(() => {
    if (first === null && rich()?.querySelector('.ProseMirror h2')?.textContent === '節 0') first = performance.now() - t0;
    return first !== null && isReady();
  });
  return [first, performance.now() - t0];
})().then(done, (e) => done(String(e)));
"""

# Puts the caret at the end of a paragraph at the start, middle or end of the note, or into a plain
# editable line over it ('plain'), and records, for each key press, the time to the frame painted
# after it.
PLACE = """
const done = arguments[arguments.length - 1];
const where = arguments[0];
(async () => {
  const root = document.querySelector('.session-pane .note-rich');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  document.getElementById('bench-plain-line')?.remove();
  // The floor: a line that only the browser edits, with no script of ours, over the note in the
  // same window. What a key costs there is WebKit's own, and the rest of a key in the note is ours.
  let target = root;
  if (where === 'plain') {
    const line = document.createElement('div');
    line.id = 'bench-plain-line';
    line.contentEditable = 'true';
    line.textContent = 'plain';
    line.style.cssText = 'position:fixed;left:400px;top:200px;width:400px;z-index:99999;background:#fff;color:#000;font:14px sans-serif';
    document.body.appendChild(line);
    line.focus({ preventScroll: true });
    const range = document.createRange();
    range.selectNodeContents(line);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    await frame();
    await frame();
    target = line;
  } else {
    if (where === 'start') root.scrollTop = 0;
    else if (where === 'middle') root.scrollTop = (root.scrollHeight - root.clientHeight) / 2;
    else root.scrollTop = root.scrollHeight;
    const box = root.getBoundingClientRect();
    const inView = (el) => {
      const r = el.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    };
    // The parts around the view are made in the first frames after the scroll, which may move the
    // paragraph chosen: it is chosen again until the caret stays in view in it.
    let block = null;
    for (let i = 0; i < 600; i++) {
      await frame();
      const ps = [...root.querySelectorAll('.ProseMirror > p')].filter(inView);
      block = where === 'end' ? ps.find((p) => p.textContent.includes('END-OF-NOTE')) : ps[0];
      if (!block) continue;
      const range = document.createRange();
      range.selectNodeContents(block);
      range.collapse(false);
      // As a click does, without scrolling: WebKit scrolls an element focused from script to its
      // top, which took the paragraph out of view in a part taller than the view, and the first
      // key scrolled back to it. ProseMirror puts its own selection back into the page 20 ms
      // after it gains the focus: a caret placed before then went wherever that selection was.
      block.closest('.ProseMirror').focus({ preventScroll: true });
      await new Promise((r) => setTimeout(r, 60));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      await frame();
      await frame();
      if (block.contains(getSelection().focusNode) && inView(block)) break;
      block = null;
    }
    if (!block) return 'no caret in view';
  }
  window.__typing = [];
  const channel = new MessageChannel();
  let pending = [];
  channel.port1.onmessage = () => {
    const now = performance.now();
    for (const t of pending) window.__typing.push(now - t);
    pending = [];
  };
  window.__onKey?.();
  // The page's own script for a key: from the key down to the end of the typed character's
  // handling (the editor's change and everything it runs at once), before any drawing.
  window.__script = [];
  let down = 0;
  const onKey = (e) => {
    const start = performance.now();
    down = start;
    requestAnimationFrame(() => { pending.push(start); channel.port2.postMessage(0); });
  };
  const onPress = () => window.__script.push(performance.now() - down);
  target.addEventListener('keydown', onKey, true);
  window.addEventListener('keypress', onPress);
  window.__onKey = () => {
    target.removeEventListener('keydown', onKey, true);
    window.removeEventListener('keypress', onPress);
  };
  return true;
})().then(done, (e) => done(String(e)));
"""

JUMP_SETUP = """
const root = document.querySelector('.session-pane .note-rich');
const pm = root.querySelector('.ProseMirror');
const range = document.createRange();
range.setStart(pm.firstElementChild, 0);
range.collapse(true);
pm.focus();
getSelection().removeAllRanges();
getSelection().addRange(range);
window.__jump = null;
root.addEventListener('keydown', () => {
  const t0 = performance.now();
  const check = () => {
    const box = root.getBoundingClientRect();
    const el = [...root.querySelectorAll('p')].find((p) => p.textContent.includes('END-OF-NOTE'));
    const r = el?.getBoundingClientRect();
    if (r && r.top < box.bottom && r.bottom > box.top) requestAnimationFrame(() => (window.__jump = performance.now() - t0));
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
}, { once: true, capture: true });
return true;
"""


def thread_times(pid):
    """Processor time in ms of every thread of the process `pid` and of its child processes (the
    web and network processes), by (process name, thread name); llvmpipe's workers are one row."""
    tick = os.sysconf("SC_CLK_TCK")
    pids = [pid] + children_of(pid)
    times = {}
    for p in pids:
        try:
            process = open(f"/proc/{p}/comm").read().strip()
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                stat = open(f"/proc/{p}/task/{tid}/stat").read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            name = "page thread" if int(tid) == p and process.startswith("WebKitWeb") else \
                "llvmpipe" if name.startswith("llvmpipe") else name
            fields = stat.rsplit(")", 1)[1].split()
            key = (process, name)
            times[key] = times.get(key, 0) + (int(fields[11]) + int(fields[12])) * 1000 / tick
    return times


def busiest(before, after, seconds, n=5):
    """The `n` threads that used the most processor time between two `thread_times`, in ms per s."""
    used = sorted(((after[k] - before.get(k, 0)) / seconds, k) for k in after)
    return ", ".join(f"{thread} ({process}) {ms:.0f}" for ms, (process, thread) in reversed(used[-n:]) if ms > 0)


def plugin_home(plugin):
    """A fresh HOME whose memory hub is past its first run, and the plugin's workspace in it."""
    home = tempfile.mkdtemp(prefix=f"korvane-{plugin}-bench-")
    os.makedirs(os.path.join(home, ".claude", "memory-hub"), exist_ok=True)
    with open(os.path.join(home, ".claude", "memory-hub", ".onboarded"), "w") as f:
        f.write("1")
    ws = os.path.join(home, "korvane", "plugins", plugin)
    os.makedirs(ws)
    return home, ws


def open_plugin(home, ws, shown):
    """The window on `home` with a session of the fake agent in the plugin workspace `ws`, once
    the page reloaded with it answers the script `shown`; the caller quits the driver."""
    d = Driver(BINARY, env_for(home, KORVANE_CLAUDE_BIN=FAKE_AGENT))
    try:
        d.start()
        d.wait_for("return !!document.querySelector('.app-shell')", 30)
        kind, meta = d.invoke("session_create", {"args": {"cwd": ws, "cols": 120, "rows": 32, "command": FAKE_AGENT}})
        assert kind == "ok", meta
        d.execute("window.__beforeReload = true; location.reload()")
        d.wait_for(f"return !window.__beforeReload && ({shown})", 60)
        return d
    except BaseException:
        d.quit()
        raise


def main():
    home, ws = plugin_home("notes")
    os.makedirs(os.path.join(ws, "notes"))
    sizes = [float(s) for s in os.environ.get("NOTES_BENCH_MB", "0.1,1").split(",")]
    texts = [big_note(int(mb * 1_000_000)) for mb in sizes]
    with open(os.path.join(ws, "CLAUDE.md"), "w") as f:
        f.write("# notes\n")
    with open(os.path.join(ws, "state.json"), "w") as f:
        f.write('{"view":"report"}\n')
    with open(os.path.join(ws, "notes", "n1.md"), "w") as f:
        f.write("small\n")
    for k, t in enumerate(texts):
        with open(os.path.join(ws, "notes", f"big{k}.md"), "w") as f:
            f.write(t)
    with open(os.path.join(ws, "pages.json"), "w") as f:
        json.dump([{"id": "n1", "label": "small", "file": "notes/n1.md", "type": "wysiwyg"}] +
                  [{"id": f"big{k}", "label": f"big{k}", "file": f"notes/big{k}.md", "type": "wysiwyg"} for k in range(len(texts))], f)
    d = open_plugin(home, ws, "!!document.querySelector('.session-pane .note-rich .ProseMirror')")
    program = program_pid(d.proc.pid, BINARY)
    try:
        for k, t in enumerate(texts):
            mb = len(t.encode()) / 1e6
            first, total = d.execute_async(OPEN, f"big{k}")
            print(f"[window] {mb:.2f} MB note in the rich-text editor: beginning shown after {first:.0f} ms, "
                  f"editor ready with the whole note placed after {total:.0f} ms (goal <= 1000 ms)")
            time.sleep(1)
            d.execute(JUMP_SETUP)
            d.press("\ue009", "\ue010")
            jump = d.wait_for("return window.__jump", 30)
            time.sleep(1)
            figures = {}
            script = {}
            cpu = {}
            for where in ("start", "middle", "end", "plain"):
                placed = d.execute_async(PLACE, where)
                assert placed is True, placed
                time.sleep(1)
                before, t0 = thread_times(program), time.monotonic()
                for i in range(20):
                    d.press(" " if i % 10 == 9 else "x")
                    time.sleep(0.05)
                time.sleep(0.3)
                cpu[where] = busiest(before, thread_times(program), time.monotonic() - t0)
                xs = sorted(d.execute("return window.__typing"))
                figures[where] = (xs[min(len(xs) - 1, int(len(xs) * 0.95))], xs[len(xs) // 2], len(xs))
                sc = sorted(d.execute("return window.__script"))
                script[where] = (sc[len(sc) // 2], sc[min(len(sc) - 1, int(len(sc) * 0.95))])
            d.execute("window.__onKey?.(); document.getElementById('bench-plain-line')?.remove(); return true")
            print(f"[window] {mb:.2f} MB note: Ctrl+End to the painted end {jump:.0f} ms (goal <= 1000 ms); key press to "
                  f"painted frame p95 (median) at the start {figures['start'][0]:.1f} ({figures['start'][1]:.1f}) ms, "
                  f"middle {figures['middle'][0]:.1f} ({figures['middle'][1]:.1f}) ms, end {figures['end'][0]:.1f} "
                  f"({figures['end'][1]:.1f}) ms (goal p95 <= 16 ms); the same keys in a plain editable line in the same window, "
                  f"WebKit's own floor: {figures['plain'][0]:.1f} ({figures['plain'][1]:.1f}) ms")
            print(f"[window] {mb:.2f} MB note: the page's own script per key (key down to the typed character handled), median (p95) "
                  f"at the start {script['start'][0]:.1f} ({script['start'][1]:.1f}) ms, middle {script['middle'][0]:.1f} "
                  f"({script['middle'][1]:.1f}) ms, end {script['end'][0]:.1f} ({script['end'][1]:.1f}) ms")
            for where in ("start", "middle", "end", "plain"):
                print(f"[window] {mb:.2f} MB note, typing at the {where}: processor time by thread, ms per s: {cpu[where]}")
    finally:
        d.quit()


if __name__ == "__main__":
    main()
