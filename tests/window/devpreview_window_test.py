"""An agent opens the dev preview: its tool call goes through korvane-mcp to the running korvane,
whose interface opens the native preview, which loads the page from the test's own server.

Run by scripts/test.d/30-window's Xvfb; needs the built programs (korvane with the interface).
"""
import http.server
import json
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest  # noqa: E402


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


class DevPreviewWindowTest(AppWindowTest):
    prefix = "korvane-devpreview-"

    def setUp(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.server.shutdown()
        self.server.server_close()

    def test_an_agents_open_dev_preview_opens_the_native_preview(self):
        d = self.driver
        sid = self.start_session(self.home)
        url = f"http://127.0.0.1:{self.server.server_address[1]}/app"
        call = self.call_tool(sid, "open_dev_preview", {"url": url, "layout": "split-right"})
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
        # On a loaded two-core machine the switch and the pick each cross two processes.
        deadline = time.time() + 60
        while True:
            self.click_in_page(frame[0] + 80, frame[1] + 36 + 40)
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
