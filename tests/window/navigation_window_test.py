"""The main page stays the interface's, and frames cannot reach out: in the real window, every
way a script has of sending the main frame elsewhere is refused while the close request keeps
working, a path of the interface's origin other than its entry document and a script link
leave the interface in place, a sandboxed artifact page's own clicks reach neither the desktop's
browser nor the network (only the user's real click hands a web address to the browser), and
the media viewer opens for an artifact page only the data: pictures the page holds itself.

Run by scripts/test.d/30-window (which starts Xvfb); needs the built program.
"""
import http.server
import json
import os
import base64
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from app_window import AppWindowTest, png, wait_until  # noqa: E402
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
    # Every connection, also one that never makes a request of HTTP (a TLS handshake).
    connections = []

    def do_GET(self):
        Recorder.hits.append(self.path)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


class RecordingServer(http.server.ThreadingHTTPServer):
    def verify_request(self, request, client_address):
        Recorder.connections.append(client_address)
        return True


class NavigationWindowTest(AppWindowTest):
    prefix = "korvane-nav-"

    def setUp(self):
        # The desktop (its session bus and a browser that records what it is asked to open)
        # keeps its folders apart from the program's home; the program finds the browser through
        # the XDG folders it is given.
        self.desktop = Desktop(tempfile.mkdtemp(prefix="korvane-nav-desktop-"))
        self.extra_env = self.desktop.env({})
        self.server = RecordingServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        Recorder.hits = []
        Recorder.connections = []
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

    def test_other_paths_of_the_interfaces_origin_and_script_links_leave_the_interface_in_place(self):
        d = self.driver
        token = self.mark()
        # Each tried by the page's own script, after the user activation that the driver's
        # scripts give the page has run out; each leaves the same document in place.
        link = "const a = document.createElement('a'); a.href = {h}; document.body.appendChild(a); a.click(); a.remove()"
        svg_link = ("const s = document.createElementNS('http://www.w3.org/2000/svg', 'svg');"
                    "const a = document.createElementNS('http://www.w3.org/2000/svg', 'a'); a.setAttribute('href', {h});"
                    "s.appendChild(a); document.body.appendChild(s);"
                    "a.dispatchEvent(new MouseEvent('click', {{bubbles: true, cancelable: true}})); s.remove()")
        cases = {
            "pathname": "location.pathname = '/x'",
            "path with a query": "location.href = '/x/y?z=1'",
            "a file of the interface": "location.assign('/logo.svg')",
            "link to a path": link.format(h="'/nothing'"),
            "script link": link.format(h="'javascript:void(window.__scriptRan = 1)'"),
            "script link, spaced": link.format(h="'  JavaScript:void(window.__scriptRan = 2)'"),
            "svg script link": svg_link.format(h="'javascript:void(window.__scriptRan = 3)'"),
        }
        runner = ("const cases = arguments[0]; sessionStorage.setItem('pathSurvived', '0');"
                  "const ways = [" + ",".join(f"() => {{ {js} }}" for js in cases.values()) + "];"
                  "const step = (i) => { if (i === ways.length) { window.__pathsDone = true; return; }"
                  "  try { ways[i](); } catch (e) { window.__navError = String(e); }"
                  "  setTimeout(() => { sessionStorage.setItem('pathSurvived', String(i + 1)); step(i + 1); }, 800); };"
                  "setTimeout(() => step(0), 6000);")
        d.execute(runner, list(cases))
        names = list(cases)
        try:
            d.wait_for("return window.__pathsDone === true || window.__navMarker !== arguments[0]", 60, token)
        finally:
            survived = int(d.execute("return sessionStorage.getItem('pathSurvived') || '0'"))
        if survived < len(names):
            self.fail(f"{names[survived]} replaced the interface")
        self.assertIsNone(d.execute("return window.__scriptRan ?? null"), "a script link ran in the main page")
        self.assertEqual(d.execute("return location.href"), "korvane-ui://localhost/")
        self.assertTrue(d.execute(STILL_OURS, token))

        # The user's own click on such a link, shown by content in the page, runs nothing either.
        d.execute("const a = document.createElement('a'); a.className = 'nav-test-link';"
                  "a.href = 'javascript:void(window.__scriptRan = 4)';"
                  "a.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px;z-index:2147483647;background:#a26';"
                  "a.addEventListener('click', () => { window.__linkClicked = true });"
                  "document.body.appendChild(a)")
        time.sleep(0.5)
        self.click_in_page(150, 100)
        d.wait_for("return window.__linkClicked === true", 10)
        time.sleep(1.5)
        self.assertIsNone(d.execute("return window.__scriptRan ?? null"), "the user's click on a script link ran it")
        self.assertTrue(d.execute(STILL_OURS, token))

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

    def test_an_artifact_page_opens_in_the_viewer_only_the_pictures_it_holds(self):
        d = self.driver
        port = self.server.server_address[1]
        outside = os.path.join(self.home, "outside.png")
        with open(outside, "wb") as f:
            f.write(png(8, 8, b"\xff\x00\x00"))
        # A plugin session whose one page is an artifact page: it posts what the test hands it,
        # as its own request to the host.
        self.start_plugin_session(
            {"page-art.html": "<p>art</p><script>addEventListener('message', (e) => {"
                              " if (e.data && e.data.test === 'post') parent.postMessage(e.data.message, '*') })</script>"},
            [{"id": "art", "label": "art", "file": "page-art.html", "type": "html"}])
        d.wait_for("return !!document.querySelector('iframe.plugin-artifact')", 30)
        time.sleep(1.0)

        def request(name, address):
            d.execute("document.querySelector('iframe.plugin-artifact').contentWindow.postMessage("
                      "{test: 'post', message: {type: 'korvane:open-viewer', files: [{name: arguments[0], url: arguments[1]}]}}, '*')",
                      name, address)

        refused = {
            "http": f"http://127.0.0.1:{port}/a.png?leak=http",
            "https": f"https://127.0.0.1:{port}/a.png?leak=https",
            "file outside the workspace": "korvane-file://localhost" + outside,
            "file address": "file://" + outside,
            "path out of the workspace": "../../../outside.png",
        }
        for name, address in refused.items():
            with self.subTest(name):
                request(name, address)
                time.sleep(1.2)
                self.assertFalse(d.execute("return !!document.querySelector('.media-overlay')"), f"the viewer opened {address}")
        picture = "data:image/png;base64," + base64.b64encode(png(4, 4, b"\x00\x80\x00")).decode()
        request("own", picture)
        d.wait_for("return document.querySelector('.media-overlay .media-name')?.textContent === 'own'", 10)
        self.assertEqual(d.execute("return document.querySelector('.media-overlay .media-count').textContent"), "1 / 1")
        self.assertEqual(d.execute("return [...document.querySelectorAll('.media-overlay img')].map(i => i.src)"), [picture])
        time.sleep(1.0)
        self.assertEqual(Recorder.connections, [], "a page's request to the host reached the network")


if __name__ == "__main__":
    unittest.main(verbosity=2)
