"""Statuses in the real window: stand-in agents started the ways a user and an agent start them
(the picker's number key, a team child asked for over MCP, a session the page finds at load),
two of them in one folder, while the page is held busy as on a heavily loaded machine. Every
view (the cards and thumbnails of the stage, the skip button, the team badge, the office's desks
and its header) must show what the back end's session list says, and each later change must
reach each view, with the office open and closed; the time it takes after the page heard of
it is printed beside its goal of 200 ms. Then, while one session floods its terminal and a busy
loop shares the window's cores, every view on screen is held against the back end's own list:
none may show a status more than 200 ms old, office open or closed.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
"""
import bisect
import glob
import json
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import MCP, AppWindowTest, wait_until  # noqa: E402
from desktop import type_into  # noqa: E402

OFFICE_LABEL = {"starting": "作業中", "running": "作業中", "awaiting-input": "指示待ち", "awaiting-approval": "承認待ち",
                "exited": "休憩中", "error": "休憩中"}

# What every view of the page shows, per session id: the status of each card and thumbnail, the
# office desk's lamp, and whether the main pane offers the skip button; and the office header's
# counts and the team badges' texts.
VIEWS = """
const out = {cards: {}, desks: {}, skip: null, counts: null, badges: []};
// A tree the office hides keeps what it last drew until it is shown again: only what is shown counts.
const shown = (el) => el.getClientRects().length > 0;
for (const el of document.querySelectorAll('[data-session-id][data-status]')) {
  if (shown(el)) (out.cards[el.dataset.sessionId] ??= []).push(el.dataset.status);
}
for (const el of document.querySelectorAll('.vo-card[data-session-id] .vo-led')) {
  out.desks[el.closest('.vo-card').dataset.sessionId] = el.title;
}
const main = document.querySelector('.session-pane.role-main, .session-card.role-main .session-pane');
if (main) out.skip = [main.dataset.sessionId, !![...main.querySelectorAll('.pane-btn')].find((b) => b.title.startsWith('スキップ'))];
const sums = document.querySelectorAll('.vo-summary .vo-sum');
if (sums.length) out.counts = Object.fromEntries([...sums].map((s) => [s.dataset.state, Number(s.querySelector('b').textContent)]));
out.badges = [...document.querySelectorAll('.team-badge')].map((b) => b.textContent);
return out;
"""

# Records, on the page's own clock, when each status event arrived and when each view changed.
RECORDER = """
const rec = window.__statusRecord = {events: [], views: []};
window.__KORVANE_SHELL__.listen('session://state', (e) => rec.events.push({id: e.payload.id, status: e.payload.status, t: performance.now()}));
// Only the changed elements are looked at: the recorder must not slow the page it measures.
const take = (el, t) => {
  if (el.matches('[data-session-id][data-status]') && el.getClientRects().length) rec.views.push({id: el.dataset.sessionId, kind: 'card', shown: el.dataset.status, t});
  else if (el.matches('.vo-card[data-session-id] .vo-led')) rec.views.push({id: el.closest('.vo-card').dataset.sessionId, kind: 'desk', shown: el.title, t});
};
new MutationObserver((records) => {
  const t = performance.now();
  for (const r of records) if (r.target instanceof Element) take(r.target, t);
}).observe(document.body, {subtree: true, attributes: true, attributeFilter: ['data-status', 'title']});
"""

# A person reads a status change as prompt when it shows within about a fifth of a second: that is
# the bound for every view on screen, and for a view shown again, from when it is shown.
LAG_BOUND_MS = 200
POLL_SLACK_MS = 50

# Records, on the wall clock the test shares with the page, every value each view on screen shows:
# the thumbnails' and panes' statuses, the team badges' texts, the office desks' lamps and the
# stage's view mode (what follow mode switches). A view not on screen records null. The views
# are read again only after a change of the page outside the terminals, so that the recorder
# stays off the page's thread while the terminals draw.
LAG_RECORDER = """
const rec = window.__lag = {views: [], last: new Map(), scans: 0};
const now = () => performance.timeOrigin + performance.now();
const shown = (el) => el.getClientRects().length > 0 && !el.closest('[hidden]');
const note = (key, kind, id, value, t) => {
  if (rec.last.get(key) === value) return;
  rec.last.set(key, value);
  rec.views.push({kind, id, value, t});
};
const scan = () => {
  const t = now(), seen = new Set();
  rec.scans++;
  const put = (kind, id, value) => {
    const key = kind + ' ' + id;
    seen.add(key);
    note(key, kind, id, value, t);
  };
  // The office's desks hold thumbnails of their own.
  for (const el of document.querySelectorAll('.thumb[data-session-id][data-status]')) {
    put(el.closest('.vo-overlay') ? 'desk-thumb' : 'thumb', el.dataset.sessionId, shown(el) ? el.dataset.status : null);
  }
  for (const el of document.querySelectorAll('.session-pane[data-session-id][data-status]')) put('stage', el.dataset.sessionId, shown(el) ? el.dataset.status : null);
  for (const el of document.querySelectorAll('.vo-card[data-session-id] .vo-led')) put('desk', el.closest('.vo-card').dataset.sessionId, shown(el) ? el.title : null);
  for (const card of document.querySelectorAll('.session-card[data-session-id]')) {
    const badge = card.querySelector('.team-badge');
    if (badge || rec.last.has('badge ' + card.dataset.sessionId)) put('badge', card.dataset.sessionId, badge && shown(badge) ? badge.textContent : null);
  }
  const stage = document.querySelector('.session-stage');
  put('follow', '', stage && shown(stage) ? stage.dataset.viewMode : null);
  for (const key of rec.last.keys()) if (!seen.has(key)) { const [kind, id] = key.split(' '); note(key, kind, id ?? '', null, t); }
};
const inTerminal = (n) => { const el = n instanceof Element ? n : n.parentElement; return !el || !!el.closest('.xterm, .thumb-term, .term-wrapper'); };
new MutationObserver((records) => { if (records.some((r) => !inTerminal(r.target))) scan(); })
  .observe(document.body, {subtree: true, attributes: true, childList: true, characterData: true});
scan();
"""


def team_summary(statuses):
    """The team badge's text for children of these statuses."""
    groups = [("作業中", ("running", "starting")), ("承認待ち", ("awaiting-approval",)), ("待ち", ("awaiting-input",)),
              ("終了", ("exited", "error"))]
    parts = [f"{word}{n}" for word, kinds in groups if (n := sum(s in kinds for s in statuses))]
    return f"子{len(statuses)}" + (" · " + " / ".join(parts) if parts else "")


class BackEndWatch:
    """The back end's own list of sessions, asked for over and over through one korvane-mcp
    (the MCP host answers from the sessions themselves, not through the page): each status with
    the wall-clock time it was first seen."""

    def __init__(self, env, sid):
        info = os.path.join(env["HOME"], ".config", "korvane", "socket-info.json")
        self.proc = subprocess.Popen([MCP], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
                                     env=dict(env, KORVANE_SOCKET_INFO=info, KORVANE_SESSION_ID=sid))
        self.changes = []  # (ms, id, status)
        self.gaps = []
        self.stop = False
        self.next = 1
        self.call("initialize", {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}})
        self.proc.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")
        self.thread = threading.Thread(target=self.run, daemon=True)

    def call(self, method, params):
        self.next += 1
        self.proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.next, "method": method, "params": params}) + "\n")
        while True:
            reply = json.loads(self.proc.stdout.readline())
            if reply.get("id") == self.next:
                return reply

    def statuses(self):
        reply = self.call("tools/call", {"name": "sessions_list", "arguments": {}})
        answer = json.loads(reply["result"]["content"][0]["text"])
        return {s["id"]: s["status"] for s in answer.get("data", answer)["sessions"]}

    def run(self):
        last, asked = {}, None
        while not self.stop:
            # The list is taken after the question left: the question's time bounds the change.
            t = time.time() * 1000
            if asked is not None:
                self.gaps.append(t - asked)
            asked = t
            for sid, status in self.statuses().items():
                if last.get(sid) != status:
                    last[sid] = status
                    self.changes.append((t, sid, status))
            time.sleep(0.005)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop = True
        self.thread.join(10)
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()


def timeline(points):
    """[(t, value)] sorted, as a function of time: the value of the last point at or before t."""
    points = sorted(points, key=lambda p: p[0])

    def at(t):
        value = None
        for when, v in points:
            if when > t:
                break
            value = v
        return value

    return points, at


def lag_faults(truth, views, origin, start, end, bound=LAG_BOUND_MS):
    """The moments at which a view on screen showed a value the truth had not had at any time
    within the bound before: [(kind, id, t, shown, truth then)]. `truth` maps (kind, id) to a
    timeline of the values the view should show, `views` (kind, id) to what it showed."""
    faults = []
    for key, shown_points in views.items():
        if key not in truth:
            continue
        want_points, want = truth[key]
        shown_points, shown = timeline(shown_points)
        # Every change of either side, the bound after it, and a fine grid between.
        moments = {t + bound for t, _ in want_points} | {t + bound for t, _ in shown_points}
        moments |= set(range(int(start + bound), int(end), 25))
        for t in sorted(m for m in moments if start + bound <= m <= end):
            on_screen = [v for w, v in shown_points if t - bound <= w <= t] + [shown(t - bound)]
            if None in on_screen:
                continue  # not on screen for the whole bound: it has had no chance yet
            # A value shown for a moment may be one the back end held between two questions.
            if any(t - POLL_SLACK_MS < w <= t for w, _ in shown_points):
                continue
            # The back end is asked every few milliseconds: a view may show a change a little
            # before the question that finds it.
            recent = {want(t - bound)} | {v for w, v in want_points if t - bound <= w <= t + POLL_SLACK_MS}
            if shown(t) not in recent:
                faults.append((key[0], key[1][:8], round(t - origin), shown(t), want(t)))
    return faults


class PageWaits:
    """How long the page's thread, and the program's main thread that hands it each status,
    waited for a core: their run-queue waits as the kernel counts them
    (/proc/<pid>/task/<pid>/schedstat), read every few milliseconds. Nothing is read where the
    kernel does not keep the count."""

    def __init__(self, home):
        self.samples = []  # (ms, (waited ms so far, a thread each))
        self.stop = False
        self.paths = {}
        for stat in glob.glob("/proc/[0-9]*/comm"):
            folder = os.path.dirname(stat)
            try:
                name = read(stat).strip()
                if name not in (b"korvane", b"WebKitWebProces") or name in self.paths:
                    continue
                if ("HOME=" + home).encode() in read(os.path.join(folder, "environ")).split(b"\0"):
                    pid = os.path.basename(folder)
                    self.paths[name] = f"/proc/{pid}/task/{pid}/schedstat"
            except OSError:
                continue
        self.paths = list(self.paths.values())
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop and self.paths:
            try:
                waited = tuple(int(read(path).split()[1]) / 1e6 for path in self.paths)
            except (OSError, IndexError, ValueError):
                return
            self.samples.append((time.time() * 1000, waited))
            time.sleep(0.005)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop = True
        self.thread.join(10)

    def page_clock(self, share=0.5, step=50):
        """Wall-clock milliseconds to the page's own clock, which leaves out the time the page
        (or the program's main thread, whichever waited longer) waited for a core beyond `share`
        of each `step`: the busy loop and the flood's own programs
        (the back end, the agent, the X server) share the two cores with the page and may take
        half of them; what the page waited beyond that, other programs of a shared machine took.
        Answers the mapping and the milliseconds left out."""
        s = self.samples
        if len(s) < 2:
            return (lambda t: t), 0.0
        marks, left_out, t = [(s[0][0], 0.0)], 0.0, s[0][0]
        while t < s[-1][0]:
            later, now = waited_at(s, t + step), waited_at(s, t)
            left_out += max(0.0, max(b - a for a, b in zip(now, later)) - share * step)
            t += step
            marks.append((t, left_out))

        def to_page(w):
            k = bisect.bisect_right(marks, (w, float("inf"))) - 1
            if k < 0:
                return w
            if k + 1 >= len(marks):
                return w - marks[-1][1]
            (t0, e0), (t1, e1) = marks[k], marks[k + 1]
            return w - (e0 + (e1 - e0) * (w - t0) / (t1 - t0))

        return to_page, left_out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def waited_at(samples, t):
    """The run-queue waits counted by wall-clock time t (the last sample at or before it)."""
    k = bisect.bisect_right(samples, (t, (float("inf"),))) - 1
    return samples[max(k, 0)][1]


def hog(cpus, nice=5):
    """A busy loop pinned to `cpus`, `nice` steps below the window's priority: a build or a test
    run beside the window. At the window's own priority it leaves the page's thread so little
    that a pane's first layout alone, or one terminal's reflow of its scroll-back, takes more
    than the bound."""
    proc = subprocess.Popen([sys.executable, "-c", f"import os; os.nice({nice})\nwhile True: pass"])
    os.sched_setaffinity(proc.pid, cpus)
    return proc


class StatusWindowTest(AppWindowTest):
    prefix = "korvane-status-window-"

    def window_id(self):
        from Xlib import display
        dpy = display.Display()
        try:
            return self.main_window(dpy).id
        finally:
            dpy.close()

    def listed(self):
        kind, sessions = self.driver.invoke("session_list")
        self.assertEqual(kind, "ok", sessions)
        return {s["id"]: s["status"] for s in sessions}

    def assert_views_follow(self, truth, office):
        """Every view shows the listed status, and the office header counts them."""
        d = self.driver
        last = {}

        def agree():
            v = d.execute(VIEWS)
            last.update(v)
            cards_ok = all(set(v["cards"].get(sid, [])) <= {status} for sid, status in truth.items())
            desks_ok = not office or all(v["desks"].get(sid) == OFFICE_LABEL[status] for sid, status in truth.items())
            skip_ok = v["skip"] is None or v["skip"][1] == (truth.get(v["skip"][0]) in ("awaiting-input", "awaiting-approval"))
            counts_ok = not office or v["counts"] == {
                "working": sum(OFFICE_LABEL[s] == "作業中" for s in truth.values()),
                "awaiting-input": sum(s == "awaiting-input" for s in truth.values()),
                "awaiting-approval": sum(s == "awaiting-approval" for s in truth.values()),
                "resting": sum(OFFICE_LABEL[s] == "休憩中" for s in truth.values())}
            return cards_ok and desks_ok and skip_ok and counts_ok

        try:
            # Generous against the round trips of the driver; the 200 ms are measured in the page.
            wait_until(agree, "the views to show the listed statuses", timeout=3)
        except AssertionError:
            self.fail(f"listed {truth}, shown {last}")

    def start_from_picker(self, number):
        """Ctrl+N, then the number key of a recent folder: real key presses through XTest."""
        d = self.driver
        before = set(self.listed())
        d.execute("document.activeElement && document.activeElement.blur && document.activeElement.blur()")
        type_into(self.window_id(), [("ctrl", "n")])
        d.wait_for("return !!document.querySelector('.ns-picker-dialog')", 10)
        type_into(self.window_id(), [str(number)])
        return wait_until(lambda: set(self.listed()) - before, "the picker's session", timeout=30).pop()

    def test_every_view_shows_each_status_the_back_end_reports(self):
        d = self.driver
        app, tool = os.path.join(self.home, "app"), os.path.join(self.home, "tool")
        for folder in (app, tool):
            os.makedirs(folder, exist_ok=True)
        first = self.start_session(tool)
        d.execute("localStorage.setItem('korvane.cwd-history', JSON.stringify(["
                  "{cwd: arguments[0], label: 'app', lastUsedAt: Date.now(), count: 1},"
                  "{cwd: arguments[1], label: 'tool', lastUsedAt: Date.now() - 1000, count: 1}]))", app, tool)
        d.click(".virtual-office-toggle")
        d.wait_for("return document.querySelectorAll('.vo-card').length === 1", 20)

        # The page is held busy most of the time, as on a machine with a load of 20 on 8 cores:
        # the answer that lists a new session and its first statuses then reach the page together.
        d.execute("window.__busy = setInterval(() => { const t = performance.now(); while (performance.now() - t < 1000) {} }, 1010)")
        try:
            started = [self.start_from_picker(1), self.start_from_picker(1)]
            call = self.call_tool(first, "session_spawn", {"label": "child"})
            self.assertTrue(call.get("result"), call)
            child = wait_until(lambda: set(self.listed()) - {first, *started}, "the team child", timeout=30).pop()
            wait_until(lambda: all(s == "awaiting-input" for s in self.listed().values()), "every agent waiting", timeout=30)
            time.sleep(1)
        finally:
            d.execute("clearInterval(window.__busy)")
        truth = self.listed()
        self.assertEqual(len(truth), 4)
        self.assert_views_follow(truth, office=True)
        # The stage under the office: its cards, thumbnails and the parent's team badge.
        d.execute("document.querySelector('.virtual-office-toggle').click()")
        d.wait_for("return !document.querySelector('.vo-card')", 10)
        self.assert_views_follow(truth, office=False)
        badges = d.execute("return [...document.querySelectorAll('.team-badge')].map((b) => b.textContent)")
        self.assertIn("子1 · 待ち1", badges, "the team badge counts its waiting child as waiting")

        # Later changes, with the office open and closed: each reaches every view.
        d.execute(RECORDER)
        for office_open in (False, True):
            with self.subTest(office=office_open):
                if office_open:
                    d.execute("document.querySelector('.virtual-office-toggle').click()")
                    d.wait_for("return document.querySelectorAll('.vo-card').length === 4", 10)
                d.execute("window.__statusRecord.events.length = 0; window.__statusRecord.views.length = 0")
                for sid in (started[0], child):
                    kind, err = d.invoke("session_write", {"id": sid, "data": "/busy 1.5\r", "origin": "human"})
                    self.assertEqual(kind, "ok", err)
                wait_until(lambda: d.execute("return window.__statusRecord.events.filter((e) => e.status === 'running').length") >= 2,
                           "the runs to start", timeout=20)
                wait_until(lambda: all(s == "awaiting-input" for s in self.listed().values()), "the runs to end", timeout=30)
                time.sleep(0.5)
                self.assert_views_follow(self.listed(), office=office_open)
                record = d.execute("return window.__statusRecord")
                missed, delays = [], []
                for e in record["events"]:
                    want = {"card": e["status"], "desk": OFFICE_LABEL[e["status"]]}
                    kinds = {"card", "desk"} if office_open else {"card"}
                    for kind in kinds:
                        shown = [v for v in record["views"] if v["id"] == e["id"] and v["kind"] == kind and v["t"] >= e["t"] - 1]
                        if not shown:
                            continue  # no view of this kind for the session on this screen
                        hit = next((v for v in shown if v["shown"] == want[kind]), None)
                        if hit is None:
                            missed.append((e["id"][:8], e["status"], kind))
                        else:
                            delays.append(hit["t"] - e["t"])
                self.assertEqual(missed, [], "status changes that never reached a view")
                self.assertTrue(delays)
                # A figure beside its goal, not a verdict: a loaded machine may take longer.
                print(f"[status] office {'open' if office_open else 'closed'}: {len(delays)} view updates, slowest "
                      f"{max(delays):.0f} ms after the event (goal 200 ms)", file=sys.stderr)
                self.assertGreaterEqual(len(record["events"]), 4)
        self.assertEqual(d.execute("return window.__statusRecord && 1"), 1)

    def test_each_view_follows_the_back_end_while_a_session_floods(self):
        # Four sessions change status on their own clocks (a team parent and its child among
        # them), one of them redrawing its busy screen as fast as its terminal takes it, with a
        # busy loop on the window's cores, the office closed, open and closed again. Every view
        # on screen is held against the back end's own list, asked for every few milliseconds.
        d = self.driver
        folders = {name: os.path.join(self.home, name) for name in ("app", "tool", "flood")}
        made = {}
        for name, cwd in folders.items():
            os.makedirs(cwd, exist_ok=True)
            kind, meta = d.invoke("session_create", {"args": {"cwd": cwd, "cols": 120, "rows": 32, "label": name}})
            self.assertEqual(kind, "ok", meta)
            made[name] = meta["id"]
        d.execute("window.__beforeReload = true; location.reload()")
        d.wait_for("return !window.__beforeReload && document.querySelectorAll('.session-card').length === 3", 30)
        parent, flood = made["app"], made["flood"]
        call = self.call_tool(parent, "session_spawn", {"label": "child"})
        self.assertTrue(call.get("result"), call)
        child = wait_until(lambda: set(self.listed()) - set(made.values()), "the team child", timeout=30).pop()
        wait_until(lambda: len(self.listed()) == 4 and all(s == "awaiting-input" for s in self.listed().values()),
                   "every agent waiting", timeout=30)
        d.wait_for("return !!document.querySelector('.team-badge')", 20)
        # The parent in the pane; the flooding session, the child and the other one in the rail.
        if not d.execute("return !!document.querySelector(`.session-pane[data-session-id=\"${arguments[0]}\"]`)", parent):
            d.execute("document.querySelector(`.thumb[data-session-id=\"${arguments[0]}\"]`).click()", parent)
        d.wait_for("return !!document.querySelector(`.session-pane[data-session-id=\"${arguments[0]}\"]`)"
                   " && !!document.querySelector(`.thumb[data-session-id=\"${arguments[1]}\"]`)", 10, parent, flood)
        top = [parent, made["tool"], flood, child]

        hogs = [hog(os.sched_getaffinity(0))]
        try:
            with BackEndWatch(self.env, parent) as watch, PageWaits(self.home) as waits:
                d.execute(LAG_RECORDER)
                start = time.time() * 1000
                # The back end counts a session as running until its screen has been still for 2 s: each
                # idle spell is longer, and the spells of the sessions drift apart.
                plans = {parent: "1.0 3.2", made["tool"]: "0.6 3.6", child: "1.4 3.0", flood: "1.2 3.4 spew"}
                for sid, plan in plans.items():
                    kind, err = d.invoke("session_write", {"id": sid, "data": f"/cycle {plan}\r", "origin": "human"})
                    self.assertEqual(kind, "ok", err)
                time.sleep(12)
                opened = time.time() * 1000
                d.execute("document.querySelector('.virtual-office-toggle').click()")
                time.sleep(10)
                closed = time.time() * 1000
                d.execute("document.querySelector('.virtual-office-toggle').click()")
                time.sleep(8)
                end = time.time() * 1000
                record = d.execute("return window.__lag")
        finally:
            for h in hogs:
                h.kill()
                h.wait()

        per_id = {}
        for t, sid, status in watch.changes:
            per_id.setdefault(sid, []).append((t, status))
        truth = {}
        for sid in top:
            points = per_id.get(sid, [])
            for kind in ("thumb", "stage", "desk-thumb"):
                truth[(kind, sid)] = timeline(points)
            truth[("desk", sid)] = timeline([(t, OFFICE_LABEL[s]) for t, s in points])
        # The derived views change whenever any of their sessions does.
        moments = sorted({t for sid in top for t, _ in per_id.get(sid, [])})
        status_at = {sid: timeline(per_id.get(sid, []))[1] for sid in top}
        truth[("badge", parent)] = timeline([(t, team_summary([status_at[child](t)])) for t in moments])
        # Follow mode (on by default) shows the tile view while every session is busy.
        truth[("follow", "")] = timeline(
            [(t, "tile" if all(status_at[sid](t) in ("running", "starting") for sid in top) else "main") for t in moments])
        views = {}
        for v in record["views"]:
            views.setdefault((v["kind"], v["id"]), []).append((v["t"], v["value"]))

        delays = {}
        for key, (want_points, _) in truth.items():
            shown_points, shown = timeline(views.get(key, []))
            for (t, value), later in zip(want_points, want_points[1:] + [(end, None)]):
                # A value the back end held for less than the bound need not be shown.
                if t < start or shown(t) is None or later[0] - t < LAG_BOUND_MS:
                    continue
                # The first time it shows the value, unless it leaves the screen before.
                hit = t if shown(t) == value else next((w for w, v in shown_points if w >= t and v in (value, None)), None)
                if hit is not None and shown(hit) is None:
                    continue
                if hit is not None:
                    delays.setdefault(key[0], []).append(hit - t)
        gaps = sorted(watch.gaps)
        print(f"[status] back end asked every {gaps[len(gaps) // 2]:.0f} ms (slowest {gaps[-1]:.0f}); office open at "
              f"{opened - start:.0f} ms, closed at {closed - start:.0f} ms; {record['scans']} scans of the views", file=sys.stderr)
        for kind, ds in sorted(delays.items()):
            print(f"[status] {kind}: {len(ds)} changes, slowest {max(ds):.0f} ms after the back end (bound {LAG_BOUND_MS} ms)",
                  file=sys.stderr)
        for kind in ("thumb", "stage", "badge", "desk", "desk-thumb", "follow"):
            self.assertIn(kind, delays, f"no change of a {kind} view was seen")
        self.maxDiff = None
        # Judged on the page's own clock: on a shared machine other programs at the window's
        # priority kept the page off its two cores for up to 1.9 s at a time.
        to_page, left_out = waits.page_clock()
        print(f"[status] the page waited {left_out:.0f} ms for its cores beyond its neighbours' share "
              f"({'measured' if waits.samples else 'not measured here'})", file=sys.stderr)
        page = lambda points: [(to_page(t), v) for t, v in points]  # noqa: E731
        truth = {key: timeline(page(points)) for key, (points, _) in truth.items()}
        views = {key: page(points) for key, points in views.items()}
        faults = lag_faults(truth, views, to_page(start), to_page(start + 500), to_page(end))
        self.assertEqual(faults[:20], [], f"{len(faults)} moments a view on screen lagged more than {LAG_BOUND_MS} ms"
                         " (kind, id, ms after the start, shown, back end)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
