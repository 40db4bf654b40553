"""Drives the real korvane window under Xvfb through WebKitWebDriver.

Run by scripts/test.d/30-window (which starts Xvfb); needs the built program.
"""
import os
import sys
import tempfile
import time
import unittest

from Xlib import X, display
from Xlib.protocol import event as xevent

sys.path.insert(0, os.path.dirname(__file__))
import webdriver  # noqa: E402
from app_window import program_env  # noqa: E402
from webdriver import Driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))
TITLE = "Korvane - コルバネ"
FAKE_AGENT = os.path.join(ROOT, "tests", "fixtures", "fake_agent_claude")


def program_pid(driver_pid):
    """The korvane process that the driver started."""
    return webdriver.program_pid(driver_pid, BINARY)


def find_window(title, pid):
    d = display.Display()
    utf8 = d.intern_atom("UTF8_STRING")
    net_name = d.intern_atom("_NET_WM_NAME")
    net_pid = d.intern_atom("_NET_WM_PID")

    def walk(w):
        try:
            prop = w.get_full_property(net_name, utf8)
            owner = w.get_full_property(net_pid, X.AnyPropertyType)
            if prop and prop.value.decode() == title and owner and owner.value[0] == pid:
                return w
            for c in w.query_tree().children:
                found = walk(c)
                if found:
                    return found
        except Exception:
            return None
        return None

    return d, walk(d.screen().root)


def press_close_button(title, pid):
    """What a window manager does when the close button is pressed: WM_DELETE_WINDOW."""
    d, w = find_window(title, pid)
    assert w is not None, "window not found"
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    ev = xevent.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    w.send_event(ev, event_mask=X.NoEventMask)
    # A round trip before closing: the server drops what it has not yet read from a client that
    # hangs up with replies of its own still unread, and a loaded server may not have read the
    # message yet.
    d.sync()
    d.close()


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="korvane-window-")
        env = program_env(cls.home)
        cls.env = env
        cls.driver = Driver(BINARY, env)
        cls.driver.start()
        cls.driver.wait_for("return !!window.__placeholderReady || document.readyState === 'complete'")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def test_page_comes_from_the_asset_table_with_the_shell_object(self):
        d = self.driver
        self.assertEqual(d.url(), "korvane-ui://localhost/")
        self.assertEqual(d.title(), TITLE)
        self.assertEqual(d.execute("return Object.keys(window.__KORVANE_SHELL__).sort()"),
                         ["Channel", "invoke", "listen"])
        self.assertEqual(d.execute("return [window.innerWidth, window.innerHeight]"), [1280, 800])
        # The stylesheet came with its MIME type: its rule is in force.
        self.assertEqual(d.execute("return getComputedStyle(document.body).margin"), "0px")
        statuses = d.execute_async(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(['/assets/placeholder.js', '/logo.svg', '/no/such/page'].map(p => fetch(p)"
            ".then(async r => [r.status, r.headers.get('Content-Type'), (await r.text()).slice(0, 15)])))"
            ".then(done);")
        self.assertEqual(statuses, [[200, "text/javascript; charset=utf-8", "// Stand-in for"],
                                    [200, "image/svg+xml; charset=utf-8", "<svg xmlns=\"htt"],
                                    [200, "text/html; charset=utf-8", "<!doctype html>"]])

    def test_unknown_command_and_services(self):
        d = self.driver
        self.assertEqual(d.invoke("no_such_command"), ("err", "command no_such_command not found"))
        self.assertEqual(d.invoke("Devview_picked", {"info": 1}), ("err", "command Devview_picked not found"))
        self.assertEqual(d.invoke("plugin:app|version"), ("ok", "0.28.0"))
        kind, home = d.invoke("plugin:path|home_dir")
        self.assertEqual((kind, home), ("ok", self.home))
        self.assertEqual(d.invoke("plugin:updater|nonsense")[0], "err")
        kind, size = d.invoke("plugin:window|inner_size")
        self.assertEqual(kind, "ok")
        self.assertGreaterEqual(size["width"], 800)

    def test_events_reach_listeners_in_order(self):
        d = self.driver
        d.execute("window.__picked = []; window.__KORVANE_SHELL__.listen('devview://picked',"
                  " e => window.__picked.push(e.payload));")
        for i in range(20):
            self.assertEqual(d.invoke("devview_picked", {"info": {"n": i}}), ("ok", None))
        got = d.wait_for("return window.__picked.length === 20 && window.__picked")
        self.assertEqual([p["n"] for p in got], list(range(20)))
        self.assertEqual(d.invoke("devview_picked", {}),
                         ("err", "invalid args `info` for command `devview_picked`: "
                                 "command devview_picked missing required key info"))

    def test_close_button_leaves_the_window_open_and_tells_the_page(self):
        d = self.driver
        d.execute("window.__closes = 0; window.__KORVANE_SHELL__.listen('window://close-requested',"
                  " e => { if (e.payload === null) window.__closes++; });")
        pid = program_pid(d.proc.pid)
        self.assertIsNotNone(pid)
        press_close_button(TITLE, pid)
        d.wait_for("return window.__closes === 1")
        press_close_button(TITLE, pid)
        d.wait_for("return window.__closes === 2")
        # Events arrive in order: once a later event is in, no third close request is on its way.
        d.execute("window.__after = 0; window.__KORVANE_SHELL__.listen('devview://picked',"
                  " e => { window.__after++; });")
        self.assertEqual(d.invoke("devview_picked", {"info": "after the presses"}), ("ok", None))
        d.wait_for("return window.__after === 1")
        self.assertEqual(d.execute("return window.__closes"), 2)
        self.assertEqual(d.title(), TITLE)

    def test_session_commands_state_events_and_attached_output(self):
        d = self.driver
        d.execute("window.__states = []; window.__KORVANE_SHELL__.listen('session://state',"
                  " e => window.__states.push(e.payload));")
        kind, meta = d.invoke("session_create", {"args": {
            "cwd": self.home, "cols": 100, "rows": 30, "command": FAKE_AGENT}})
        self.assertEqual(kind, "ok", meta)
        self.assertEqual(meta["status"], "starting")
        sid = meta["id"]
        d.execute("const sh = window.__KORVANE_SHELL__; window.__out = '';"
                  "window.__chunks = 0;"
                  "const dec = new TextDecoder();"
                  "window.__ch = new sh.Channel(b => { window.__chunks++;"
                  "  window.__out += (b instanceof Uint8Array) ? dec.decode(b, {stream: true}) : '?'; });"
                  "window.__attach = sh.invoke('session_attach', { id: arguments[0], onOutput: window.__ch });", sid)
        self.assertEqual(d.execute_async("const done = arguments[arguments.length - 1];"
                                         "window.__attach.then(v => done(['ok', v]), e => done(['err', e]));"),
                         ["ok", None])
        self.assertEqual(d.invoke("session_write", {"id": sid, "data": "/print shell-window-ok\r",
                                                   "inputOrigin": "human"}), ("ok", None))
        d.wait_for("return window.__out.includes('shell-window-ok')")
        d.wait_for("return window.__states.some(s => s.id === arguments[0])", 10, sid)
        kind, listed = d.invoke("session_list")
        self.assertEqual((kind, [m["id"] for m in listed]), ("ok", [sid]))
        self.assertEqual(d.invoke("session_write", {"id": sid, "data": "x", "inputOrigin": "robot"}),
                         ("err", "invalid args `inputOrigin` for command `session_write`: unknown variant "
                                 "`robot`, expected one of `human`, `agent`, `system`"))
        self.assertEqual(d.invoke("session_kill", {"id": sid}), ("ok", None))
        self.assertEqual(d.invoke("session_list"), ("ok", []))

    def test_channels_get_every_byte_in_order_while_pulls_overlap(self):
        # Two programs print at once into two channels: one handler takes its bytes at once, the
        # other answers a promise that settles later, as a terminal that is still parsing does.
        # Pulls overlap (the next leaves before the previous answer is handled), and still each
        # channel gets every byte in order, and the slow one is never handed bytes while its
        # previous promise is pending. The output stays under the bus's bound: nothing may be
        # skipped.
        d = self.driver
        cue = os.path.join(self.home, "channels-go")
        ids = []
        for _ in range(2):
            kind, meta = d.invoke("session_create", {"args": {
                "cwd": self.home, "cols": 120, "rows": 40, "command": "/bin/sh",
                "claudeArgs": ["-c", f"while [ ! -e {cue} ]; do sleep 0.02; done; seq 1 250000; printf END; sleep 30"]}})
            self.assertEqual(kind, "ok", meta)
            ids.append(meta["id"])
        attached = d.execute_async("""
            const done = arguments[arguments.length - 1];
            const sh = window.__KORVANE_SHELL__;
            const dec = [new TextDecoder(), new TextDecoder()];
            const got = window.__got = {text: ['', ''], calls: [0, 0], overlaps: 0};
            let busy = false;
            const fast = new sh.Channel((b) => { got.calls[0]++; got.text[0] += dec[0].decode(b, {stream: true}); });
            const slow = new sh.Channel((b) => {
              if (busy) got.overlaps++;
              busy = true; got.calls[1]++; got.text[1] += dec[1].decode(b, {stream: true});
              return new Promise((r) => setTimeout(() => { busy = false; r(); }, 3));
            });
            Promise.all([sh.invoke('session_attach', {id: arguments[0], onOutput: fast}),
                         sh.invoke('session_attach', {id: arguments[1], onOutput: slow})])
              .then(() => done('ok'), (e) => done(String(e)));""", *ids)
        self.assertEqual(attached, "ok")
        open(cue, "w").close()
        try:
            d.wait_for("return window.__got.text.every(t => t.endsWith('END'))", 60)
            result = d.execute("""
                let want = '';
                for (let i = 1; i <= 250000; i++) want += i + '\\r\\n';
                want += 'END';
                const g = window.__got;
                return {same: g.text.map(t => t === want), calls: g.calls, overlaps: g.overlaps};""")
        finally:
            for sid in ids:
                d.invoke("session_kill", {"id": sid})
        self.assertEqual(result["same"], [True, True], result)
        self.assertEqual(result["overlaps"], 0)
        self.assertGreater(min(result["calls"]), 1, "the output crossed several pulls")

    def test_a_frame_other_than_the_top_frame_gets_no_bridge(self):
        d = self.driver
        result = d.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const f = document.createElement('iframe');"
            "f.setAttribute('sandbox', 'allow-scripts');"
            "window.addEventListener('message', e => done(e.data), { once: true });"
            "f.srcdoc = `<script>"
            "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvane;"
            "const r = { shell: typeof window.__KORVANE_SHELL__ };"
            "if (!h) { parent.postMessage(r, '*'); } else {"
            "  h.postMessage(JSON.stringify({ s: '', c: 'devview_picked', a: { info: 1 } }))"
            "   .then(v => { r.reply = v; parent.postMessage(r, '*'); },"
            "         e => { r.reply = String(e); parent.postMessage(r, '*'); }); }"
            "</scr` + `ipt>`;"
            "document.body.appendChild(f);")
        self.assertEqual(result["shell"], "undefined")
        # The message handler is visible in every frame of the page, but without the top
        # frame's secret nothing gets through.
        self.assertIn("reply", result)
        self.assertEqual(result["reply"], '{"err":"the shell is not available to this frame"}')
        d.screenshot(os.path.join(os.environ.get("KORVANE_SHOT_DIR", self.home), "window.png"))


class LocalStorageTest(unittest.TestCase):
    def test_local_storage_survives_a_restart(self):
        home = tempfile.mkdtemp(prefix="korvane-storage-")
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        seen = []
        for _ in range(3):
            driver = Driver(BINARY, env)
            try:
                driver.start()
                driver.wait_for("return window.__placeholderReady === true")
                seen.append(driver.execute("return document.getElementById('runs').textContent"))
                driver.execute("localStorage.setItem('korvane.probe.v1', String(Date.now()))")
            finally:
                driver.quit()
            # The web process writes local storage out on its own schedule; let the program go.
            time.sleep(0.5)
        self.assertEqual(seen, ["0", "1", "2"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
