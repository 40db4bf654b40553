"""Statuses in the real window: stand-in agents started the ways a user and an agent start them
(the picker's number key, a team child asked for over MCP, a session the page finds at load),
two of them in one folder, while the page is held busy as on a heavily loaded machine. Every
view (the cards and thumbnails of the stage, the skip button, the team badge, the office's desks
and its header) must show what the back end's session list says, and each later change must
reach each view, with the office open and closed; the time it takes after the page heard of
it is printed beside its goal of 200 ms.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest, wait_until  # noqa: E402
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
