"""An agent opens the dev preview: its tool call goes through korvane-mcp to the running korvane,
whose interface opens the native preview, which loads the page from the test's own server.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))
MCP = os.path.join(os.path.dirname(BINARY), "korvane-mcp")
FAKE_AGENT = os.path.join(ROOT, "tests", "fixtures", "fake_agent_claude")


class Pages(http.server.BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        Pages.seen.append(self.path)
        body = (b"<!doctype html><body style='margin:0'>"
                b"<button id='go' class='cta big' style='position:absolute;left:20px;top:20px;width:120px;height:40px'"
                b" data-x='1'>Go now</button></body>")
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class DevPreviewWindowTest(unittest.TestCase):
    def setUp(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.home = tempfile.mkdtemp(prefix="korvane-devpreview-")
        # The memory hub's first-run overlay would cover the window: mark it done.
        os.makedirs(os.path.join(self.home, ".claude", "memory-hub"), exist_ok=True)
        with open(os.path.join(self.home, ".claude", "memory-hub", ".onboarded"), "w") as flag:
            flag.write("1")
        env = dict(os.environ, HOME=self.home, TMPDIR=self.home, KORVANE_CLAUDE_BIN=FAKE_AGENT,
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        env.pop("XDG_RUNTIME_DIR", None)
        self.env = env
        self.driver = Driver(BINARY, env)
        self.driver.start()
        self.driver.wait_for("return !!document.querySelector('.app-shell')", 20)

    def tearDown(self):
        self.driver.quit()
        self.server.shutdown()
        self.server.server_close()

    def click_in_page(self, x, y, inner_height):
        """A real mouse click at page point (x, y) of the korvane window, through XTest."""
        from Xlib import X, display
        from Xlib.ext import xtest
        dpy = display.Display()
        root = dpy.screen().root
        utf8 = dpy.intern_atom("UTF8_STRING")
        name = dpy.intern_atom("_NET_WM_NAME")

        def find(w):
            try:
                prop = w.get_full_property(name, utf8)
                if prop and prop.value.decode() == "Korvane - コルバネ":
                    return w
                for c in w.query_tree().children:
                    got = find(c)
                    if got:
                        return got
            except Exception:
                return None
            return None

        win = find(root)
        self.assertIsNotNone(win)
        geo = win.get_geometry()
        at = win.translate_coords(root, 0, 0)
        # The page lies below the menu bar, at the bottom of the window.
        page_top = -at.y + (geo.height - inner_height)
        sx, sy = int(-at.x + x), int(page_top + y)
        xtest.fake_input(dpy, X.MotionNotify, x=sx, y=sy)
        xtest.fake_input(dpy, X.ButtonPress, 1)
        xtest.fake_input(dpy, X.ButtonRelease, 1)
        dpy.sync()
        dpy.close()

    def test_an_agents_open_dev_preview_opens_the_native_preview(self):
        d = self.driver
        kind, meta = d.invoke("session_create", {"args": {"cwd": self.home, "cols": 120, "rows": 32,
                                                          "command": FAKE_AGENT}})
        self.assertEqual(kind, "ok", meta)
        sid = meta["id"]
        # The interface shows the sessions the back end already runs once it (re)loads.
        d.execute("location.reload()")
        d.wait_for("return !!document.querySelector('.session-card.role-main[data-session-id=\"%s\"]')" % sid, 20)

        info = os.path.join(self.home, ".config", "korvane", "socket-info.json")
        deadline = time.time() + 20
        while not os.path.exists(info):
            self.assertLess(time.time(), deadline, "the MCP host wrote no discovery file")
            time.sleep(0.05)
        url = f"http://127.0.0.1:{self.server.server_address[1]}/app"
        lines = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}},
            {"jsonrpc": "2.0", "method": "notifications/initialized"},
            {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
             "params": {"name": "open_dev_preview", "arguments": {"url": url, "layout": "split-right"}}},
        ]
        out = subprocess.run([MCP], input="".join(json.dumps(m) + "\n" for m in lines), capture_output=True,
                             text=True, timeout=30,
                             env=dict(self.env, KORVANE_SOCKET_INFO=info, KORVANE_SESSION_ID=sid))
        replies = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
        call = next(r for r in replies if r.get("id") == 2)
        self.assertEqual(json.loads(call["result"]["content"][0]["text"]), {"ok": True})

        d.wait_for("return !!document.querySelector('.dev-preview-frame.layout-split-right')", 20)
        self.assertEqual(d.execute("return document.querySelector('.dev-preview-url').value"), url)
        # The native preview itself asked the test's server for the page.
        deadline = time.time() + 20
        while "/app" not in Pages.seen:
            self.assertLess(time.time(), deadline, f"the preview never loaded the page (seen {Pages.seen})")
            time.sleep(0.05)
        # A real click on the page's button with the picker on: the picked block, with the
        # user's request, is typed into the session's agent.
        d.execute("document.querySelector('.dev-preview-frame .picker-btn').click()")
        d.wait_for("return document.querySelector('.dev-preview-frame .picker-btn').classList.contains('active')")
        frame = d.execute("const r = document.querySelector('.dev-preview-frame').getBoundingClientRect();"
                          "return [r.left, r.top, window.innerHeight];")
        # The switch reaches the preview's page through the back end, with no cue the test can
        # see: a click that came first reaches the page (the button does nothing) and is made again.
        deadline = time.time() + 20
        while True:
            self.click_in_page(frame[0] + 80, frame[1] + 36 + 40, frame[2])
            try:
                d.wait_for("return !!document.querySelector('.element-dialog textarea')", 2)
                break
            except AssertionError:
                self.assertLess(time.time(), deadline, "no pick arrived")
        area = d._req("POST", f"/session/{d.session}/element",
                      {"using": "css selector", "value": ".element-dialog textarea"})["value"]
        element = next(iter(area.values()))
        d._req("POST", f"/session/{d.session}/element/{element}/value", {"text": "make it blue\ue007"})
        d.wait_for("return !document.querySelector('.element-dialog')", 20)
        log = os.path.join(self.home, ".fake_agent.jsonl")
        # The event's objects carry their keys in byte order, the attributes too.
        want = ["[korvane picked]", "selector: #go", "tag: <button>", "class: cta big",
                'attrs: data-x="1" id="go"', 'text: "Go now"', f"url: {url}", "", "make it blue"]
        deadline = time.time() + 20
        while True:
            typed = []
            if os.path.exists(log):
                with open(log) as f:
                    typed = [json.loads(x).get("text") for x in f if '"line"' in x]
            if typed[-len(want):] == want:
                break
            self.assertLess(time.time(), deadline, f"the agent read {typed}")
            time.sleep(0.05)

        # The frame's close button takes the preview away again.
        d.execute("document.querySelector('.dev-preview-frame .close-btn').click()")
        d.wait_for("return !document.querySelector('.dev-preview-frame')")


if __name__ == "__main__":
    unittest.main(verbosity=2)
