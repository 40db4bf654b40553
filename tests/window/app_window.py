"""Start-up shared by the tests that drive the real program under Xvfb: a home of its own, the
program started through WebKitWebDriver with the fake agent, sessions started through the back
end, tool calls through korvane-mcp, and real pointer input through XTest.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from webdriver import Driver  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("KORVANE_BIN", os.path.join(ROOT, "build", "src", "bin", "korvane"))
MCP = os.path.join(os.path.dirname(BINARY), "korvane-mcp")
FAKE_AGENT = os.path.join(ROOT, "tests", "fixtures", "fake_agent_claude")
WINDOW_TITLE = "Korvane - コルバネ"


def png(w, h, rgb):
    """A `w` x `h` PNG of one colour (three bytes)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgb * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def wait_until(check, what, timeout=20):
    deadline = time.time() + timeout
    while True:
        got = check()
        if got:
            return got
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def mark_onboarded(home):
    """Marks the memory hub's first run done in `home`: its overlay would cover the window."""
    os.makedirs(os.path.join(home, ".claude", "memory-hub"), exist_ok=True)
    with open(os.path.join(home, ".claude", "memory-hub", ".onboarded"), "w") as flag:
        flag.write("1")


def program_env(home, **extra):
    """The environment the program runs in with `home` as its HOME, every XDG folder in it."""
    env = dict(os.environ, HOME=home, TMPDIR=home,
               XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), **extra)
    env.pop("XDG_RUNTIME_DIR", None)
    return env


def call_tool(env, sid, name, arguments):
    """One tools/call through korvane-mcp as the agent of session `sid`, against the program
    running in `env`; its JSON-RPC reply."""
    # The program keeps its discovery file under $HOME/.config, whatever XDG_CONFIG_HOME says.
    info = os.path.join(env["HOME"], ".config", "korvane", "socket-info.json")
    wait_until(lambda: os.path.exists(info), "the MCP host's discovery file")
    lines = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {"name": name, "arguments": arguments}},
    ]
    out = subprocess.run([MCP], input="".join(json.dumps(m) + "\n" for m in lines), capture_output=True,
                         text=True, timeout=30, env=dict(env, KORVANE_SOCKET_INFO=info, KORVANE_SESSION_ID=sid))
    replies = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
    return next(r for r in replies if r.get("id") == 2)


def root_pixel(sx, sy):
    """The RGB bytes the X server shows at screen pixel (sx, sy)."""
    from Xlib import X, display
    dpy = display.Display()
    try:
        raw = dpy.screen().root.get_image(sx, sy, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        return bytes((raw[2], raw[1], raw[0]))
    finally:
        dpy.close()


class AppWindowTest(unittest.TestCase):
    """The program in its own home; `self.driver` drives its window."""

    prefix = "korvane-window-"
    # Added to the program's environment.
    extra_env = {}

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix=self.prefix)
        mark_onboarded(self.home)
        env = program_env(self.home, KORVANE_CLAUDE_BIN=FAKE_AGENT)
        env.update(self.extra_env)
        self.env = env
        self.driver = Driver(BINARY, env)
        self.driver.start()
        self.driver.wait_for("return !!document.querySelector('.app-shell')", 20)

    def tearDown(self):
        self.driver.quit()

    def start_session(self, cwd, command=FAKE_AGENT):
        """A session the back end runs in `cwd`, shown once the interface has reloaded."""
        kind, meta = self.driver.invoke("session_create", {"args": {"cwd": cwd, "cols": 120, "rows": 32,
                                                                    "command": command}})
        self.assertEqual(kind, "ok", meta)
        sid = meta["id"]
        # The interface shows the sessions the back end already runs once it (re)loads. The page
        # before the reload is marked, so that its own card for the session is not taken for
        # the new page's.
        self.driver.execute("window.__beforeReload = true; location.reload()")
        self.driver.wait_for(
            "return !window.__beforeReload && !!document.querySelector('.session-card.role-main[data-session-id=\"%s\"]')"
            % sid, 20)
        return sid

    def start_plugin_session(self, files, pages, plugin="notes"):
        """A session of the plugin `plugin` whose workspace holds `files` ({path in it: text or
        bytes}; the note plugin's also its CLAUDE.md and state.json) and whose pages are `pages`
        (pages.json's rows), shown once the interface has reloaded; the workspace's path."""
        ws = os.path.join(self.home, "korvane", "plugins", plugin)
        if plugin == "notes":
            files = {"CLAUDE.md": "# notes\n", "state.json": '{"view":"report"}\n', **files}
        os.makedirs(ws, exist_ok=True)
        for name, content in files.items():
            path = os.path.join(ws, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb" if isinstance(content, bytes) else "w") as f:
                f.write(content)
        with open(os.path.join(ws, "pages.json"), "w") as f:
            json.dump(pages, f)
        self.start_session(ws)
        return ws

    def start_note_session(self, text):
        """A session of the note plugin whose one rich-text page is `text`, shown once the
        interface has reloaded; the note's path."""
        ws = self.start_plugin_session({"notes/long.md": text},
                                       [{"id": "long", "label": "long", "file": "notes/long.md", "type": "wysiwyg"}])
        return os.path.join(ws, "notes", "long.md")

    def call_tool(self, sid, name, arguments):
        """One tools/call through korvane-mcp as the agent of session `sid`; its JSON-RPC reply."""
        return call_tool(self.env, sid, name, arguments)

    def open_markdown(self, sid, path, shown):
        """The agent of `sid` opens `path` in the Markdown viewer, until the page script `shown`
        holds. The interface subscribes to the event a little after its session card shows, so
        an event sent before that is not seen: the call is made again, as an agent would."""
        deadline = time.time() + 40
        while True:
            call = self.call_tool(sid, "open_markdown", {"path": path})
            self.assertEqual(json.loads(call["result"]["content"][0]["text"]), {"ok": True})
            try:
                return self.driver.wait_for(shown, 4)
            except AssertionError:
                self.assertLess(time.time(), deadline, "the Markdown viewer never showed")

    def main_window(self, dpy):
        """The korvane window on the X display `dpy`."""
        utf8 = dpy.intern_atom("UTF8_STRING")
        name = dpy.intern_atom("_NET_WM_NAME")

        def find(w):
            try:
                prop = w.get_full_property(name, utf8)
                if prop and prop.value.decode() == WINDOW_TITLE:
                    return w
                for c in w.query_tree().children:
                    got = find(c)
                    if got:
                        return got
            except Exception:
                return None
            return None

        win = find(dpy.screen().root)
        self.assertIsNotNone(win)
        return win

    def window_on_screen(self):
        """The korvane window's left, top, width and height in screen pixels, and the screen's
        width and height."""
        from Xlib import display
        dpy = display.Display()
        try:
            root = dpy.screen().root
            win = self.main_window(dpy)
            geo = win.get_geometry()
            at = win.translate_coords(root, 0, 0)
            screen = root.get_geometry()
            return -at.x, -at.y, geo.width, geo.height, screen.width, screen.height
        finally:
            dpy.close()

    def screen_point(self, x, y):
        """The screen point of page point (x, y) of the korvane window."""
        left, top, _, height, _, _ = self.window_on_screen()
        inner_height = self.driver.execute("return window.innerHeight")
        # The page lies below the menu bar, at the bottom of the window.
        page_top = top + (height - inner_height)
        return int(left + x), int(page_top + y)

    def screen_pixel(self, x, y):
        """The RGB bytes the X server shows at page point (x, y): what is on the screen, which
        WebKitWebDriver's snapshot of a composited page does not always hold."""
        return root_pixel(*self.screen_point(x, y))

    def click_in_page(self, x, y):
        """A real mouse click at page point (x, y), through XTest."""
        from Xlib import X, display
        from Xlib.ext import xtest
        sx, sy = self.screen_point(x, y)
        dpy = display.Display()
        xtest.fake_input(dpy, X.MotionNotify, x=sx, y=sy)
        xtest.fake_input(dpy, X.ButtonPress, 1)
        xtest.fake_input(dpy, X.ButtonRelease, 1)
        dpy.sync()
        dpy.close()

    def drop_files(self, paths, x, y, landed):
        """Drags `paths` from another program's window and drops them at page point (x, y), the
        way a file manager does (XDND, text/uri-list), then waits for `landed` (page script)."""
        from Xlib import X, display
        from Xlib.ext import xtest
        d = self.driver
        d.execute_async("const done = arguments[arguments.length - 1]; window.__dragOver = false; window.__drops = [];"
                        "const shell = window.__KORVANE_SHELL__;"
                        "Promise.all([shell.listen('window://drag-over', () => { window.__dragOver = true; }),"
                        " shell.listen('window://drag-drop', (e) => { window.__drops.push(e.payload); window.__lastDropAt = performance.now(); })])"
                        ".then(offs => { window.__dragOff = () => offs.forEach(off => off()); done(1); });")
        # The page takes one drop per 600 ms (a drop is reported twice by some shells): a drop
        # made sooner after the previous one would be ignored as its repeat.
        d.wait_for("return performance.now() - (window.__lastDropAt ?? -1e9) > 700", 10)
        source = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "drag_source.py"), *paths],
                                  stdout=subprocess.PIPE, text=True, env=self.env)
        dpy = display.Display()
        try:
            ready = source.stdout.readline().split()
            self.assertEqual(ready[:1], ["ready"], "the drag source did not start")
            ox, oy = int(ready[1]), int(ready[2])
            tx, ty = self.screen_point(x, y)

            def move(px, py):
                xtest.fake_input(dpy, X.MotionNotify, x=px, y=py)
                dpy.sync()

            move(ox + 40, oy + 40)
            xtest.fake_input(dpy, X.ButtonPress, 1)
            dpy.sync()
            for step in range(1, 11):
                move(ox + 40 + (tx - ox - 40) * step // 10, oy + 40 + (ty - oy - 40) * step // 10)
            # The target hears of the drag once its motion events arrive: the drop is made after.
            wiggle = 0
            deadline = time.time() + 20
            while not d.execute("return window.__dragOver === true"):
                self.assertLess(time.time(), deadline, "the drag never reached the window")
                wiggle ^= 1
                move(tx + wiggle, ty)
                time.sleep(0.05)
            xtest.fake_input(dpy, X.ButtonRelease, 1)
            dpy.sync()
            d.wait_for(landed, 30)
        finally:
            dpy.close()
            d.execute("window.__dragOff?.()")
            source.terminate()
            source.wait(10)
            source.stdout.close()
