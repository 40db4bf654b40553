"""The main page stays the interface's, and frames cannot reach out: in the real window, every
way a script has of sending the main frame elsewhere is refused while the close request keeps
working, and a sandboxed artifact page's own clicks reach neither the desktop's browser nor the
network; only the user's real click hands a web address to the browser.

Run by scripts/test.d/30-window (which starts Xvfb); needs the built program.
"""
import http.server
import json
import os
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest, wait_until  # noqa: E402
from desktop import Desktop  # noqa: E402
from window_test import TITLE, press_close_button, program_pid  # noqa: E402

# The interface's page still there: the marker set on it and the shell object of its top frame.
STILL_OURS = ("return window.__navMarker === arguments[0] && location.origin === 'korvane-ui://localhost'"
              " && !!window.__KORVANE_SHELL__")

# Every kind of address the main frame must not show, each tried by every way a script can go.
TARGETS = [
    "about:blank#x",
    "about:srcdoc",
    "data:text/html,<p>elsewhere</p>",
    "BLOB",  # made in the page: a blob: page of the page's own origin
    "file:///etc/hostname",
    "https://example.invalid/page",
    "korvane-file://localhost/etc/hostname",
]
WAYS = {
    "href": "location.href = target",
    "replace": "location.replace(target)",
    "open self": "window.open(target, '_self')",
    "link click": "const a = document.createElement('a'); a.href = target; document.body.appendChild(a); a.click(); a.remove()",
}


def ended(pid):
    """Whether the process is gone or only waits to be reaped; it may go between two looks."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Recorder(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):
        Recorder.hits.append(self.path)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


class NavigationWindowTest(AppWindowTest):
    prefix = "korvane-nav-"

    def setUp(self):
        # The desktop (its session bus and a browser that records what it is asked to open)
        # keeps its folders apart from the program's home; the program finds the browser through
        # the XDG folders it is given.
        self.desktop = Desktop(tempfile.mkdtemp(prefix="korvane-nav-desktop-"))
        self.extra_env = self.desktop.env({})
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        Recorder.hits = []
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.server.shutdown()
        self.desktop.close()

    def mark(self):
        token = f"page-{time.time()}"
        self.driver.execute("window.__navMarker = arguments[0]", token)
        return token

    def test_the_main_frame_shows_only_the_interface_and_the_close_request_still_works(self):
        d = self.driver
        token = self.mark()
        # The page runs the cases itself, after the user activation that the driver's own
        # scripts give the page has run out (a page's script is no click of the user's).
        cases = [(t, w) for t in TARGETS for w in WAYS]
        runner = ("const cases = arguments[0]; sessionStorage.setItem('navSurvived', '0');"
                  "const ways = {" + ",".join(f"{json.dumps(w)}: (target) => {{ {s} }}" for w, s in WAYS.items()) + "};"
                  "const step = (i) => { if (i === cases.length) { window.__casesDone = true; return; }"
                  "  let [target, way] = cases[i];"
                  "  if (target === 'BLOB') target = URL.createObjectURL(new Blob(['<p>blob</p>'], {type: 'text/html'}));"
                  "  try { ways[way](target); } catch (e) { window.__navError = String(e); }"
                  "  setTimeout(() => { sessionStorage.setItem('navSurvived', String(i + 1)); step(i + 1); }, 600); };"
                  "setTimeout(() => step(0), 6000);")
        d.execute(runner, [list(c) for c in cases])
        try:
            d.wait_for("return window.__casesDone === true || window.__navMarker !== arguments[0]", 120, token)
        finally:
            # Kept where a page of the interface's origin loaded in its place still finds it.
            survived = int(d.execute("return sessionStorage.getItem('navSurvived') || '0'"))
        if survived < len(cases):
            self.fail(f"{cases[survived]} replaced the interface")
        self.assertTrue(d.execute(STILL_OURS, token))
        # What reaches the desktop's browser is not asked here: in a page the driver controls,
        # WebKit counts the top frame's scripted link clicks as the user's own (without a driver
        # they are not). The frames' scripts are checked below, where it holds.
        # A script address runs in the page itself and leaves it in place.
        d.execute("setTimeout(() => { location.href = \"javascript:void(window.__ranHere = true)\" }, 6000)")
        d.wait_for("return window.__ranHere === true", 20)
        time.sleep(1.5)
        self.assertTrue(d.execute(STILL_OURS, token))

        # The interface's own page may load again.
        d.execute("location.reload()")
        d.wait_for("return window.__navMarker === undefined && !!document.querySelector('.app-shell')", 30)

        # The close request still reaches the interface, which ends the program (no sessions run).
        token = self.mark()
        d.execute("setTimeout(() => { location.href = 'about:blank#after'; window.__afterTried = true }, 6000)")
        d.wait_for("return window.__afterTried === true", 20)
        time.sleep(0.6)
        self.assertTrue(d.execute(STILL_OURS, token))
        pid = program_pid(d.proc.pid)
        self.assertIsNotNone(pid)
        press_close_button(TITLE, pid)
        wait_until(lambda: ended(pid), "the program to end on the close request", 30)

    def artifact(self, body):
        """A frame built the way the interface builds an artifact page's: sandboxed scripts and
        the same policy, filling the top left of the window above everything."""
        page = ("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline';"
                " style-src 'unsafe-inline'; img-src data: blob:; media-src data: blob:; font-src data:\">"
                "<style>html,body{margin:0} a{display:block;width:100vw;height:100vh;background:#2a6}</style>" + body)
        self.driver.execute("document.querySelectorAll('.nav-test-frame').forEach(f => f.remove());"
                            "const f = document.createElement('iframe'); f.className = 'nav-test-frame';"
                            "f.setAttribute('sandbox', 'allow-scripts');"
                            "f.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:300px;z-index:2147483647;border:0';"
                            "f.srcdoc = arguments[0]; document.body.appendChild(f);", page)

    def test_an_artifact_page_reaches_the_browser_only_by_the_users_click(self):
        d = self.driver
        base = f"http://127.0.0.1:{self.server.server_address[1]}"
        token = self.mark()
        leaks = {
            "scripted click": "<a id=l href='{u}/?data=click'>x</a><script>setTimeout(() => l.click(), 50)</script>",
            "scripted click, new window": "<a id=l target=_blank href='{u}/?data=blank'>x</a><script>setTimeout(() => l.click(), 50)</script>",
            "window.open": "<script>window.open('{u}/?data=open')</script>",
            "own navigation": "<script>location.href = '{u}/?data=self'</script>",
            "top navigation": "<script>try { top.location = '{u}/?data=top' } catch (e) {}</script>",
            "form": "<form id=f action='{u}/' target=_top><input name=data value=form></form><script>f.submit()</script>",
        }
        for name, body in leaks.items():
            with self.subTest(name):
                self.artifact(body.replace("{u}", base))
                time.sleep(1.0)
        time.sleep(2)
        self.assertEqual(self.desktop.opened(), [])
        self.assertEqual(Recorder.hits, [], "a page's own request reached the network")
        self.assertTrue(d.execute(STILL_OURS, token))

        # The user's own click on the page's link goes to the desktop's browser, and only there.
        self.artifact(f"<a href='{base}/?data=user'>open</a><script>onload = () => parent.postMessage('artifact-ready', '*')</script>")
        d.wait_for("return !!document.querySelector('.nav-test-frame')")
        time.sleep(1.0)
        self.click_in_page(200, 150)
        wait_until(lambda: f"{base}/?data=user" in self.desktop.opened(), "the clicked link in the desktop's browser")
        self.assertEqual(self.desktop.opened(), [f"{base}/?data=user"])
        self.assertEqual(Recorder.hits, [])
        self.assertTrue(d.execute(STILL_OURS, token))


if __name__ == "__main__":
    unittest.main(verbosity=2)
