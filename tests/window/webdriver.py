"""A small W3C WebDriver client for WebKitWebDriver driving the real korvane window."""
import json
import os
import socket
import struct
import subprocess
import time
import urllib.error
import urllib.request
import zlib


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def program_pid(driver_pid, binary):
    """The program that the driver with process id `driver_pid` started from `binary`."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == driver_pid and os.path.realpath(f"/proc/{entry}/exe") == os.path.realpath(binary):
                return int(entry)
        except OSError:
            continue
    return None


def screen_rows():
    """The whole screen as the X server shows it: (width, height, rows of RGB bytes)."""
    from Xlib import X, display
    dpy = display.Display()
    try:
        screen = dpy.screen()
        w, h = screen.width_in_pixels, screen.height_in_pixels
        raw = screen.root.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF).data
    finally:
        dpy.close()
    rows = []
    for y in range(h):
        # The server's 32-bit pixels are blue, green, red, unused.
        line = raw[y * w * 4:(y + 1) * w * 4]
        rgb = bytearray(w * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows.append(bytes(rgb))
    return w, h, rows


def png_rgb(width, height, rows):
    """A PNG of `width` x `height` pixels from rows of RGB bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    data = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(data, 6)) + chunk(b"IEND", b""))


class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, binary, env):
        self.port = free_port()
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.time() + 10
        while True:
            try:
                self._req("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.binary = binary
        self.session = None

    def _req(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def start(self):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": self.binary, "args": []}}}}
        self.session = self._req("POST", "/session", caps)["value"]["sessionId"]
        return self.session

    def stop(self):
        if self.session:
            try:
                self._req("DELETE", f"/session/{self.session}", timeout=20)
            except Exception:
                pass
            self.session = None

    def quit(self):
        self.stop()
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def execute(self, script, *args):
        return self._req("POST", f"/session/{self.session}/execute/sync",
                         {"script": script, "args": list(args)})["value"]

    def execute_async(self, script, *args):
        """Runs `script` with a callback as its last argument: arguments[arguments.length-1]."""
        return self._req("POST", f"/session/{self.session}/execute/async",
                         {"script": script, "args": list(args)})["value"]

    def invoke(self, name, args=None):
        """Calls the shell's invoke in the page; returns ("ok", value) or ("err", text)."""
        return tuple(self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__KORVANE_SHELL__.invoke(arguments[0], arguments[1])"
            ".then(v => done(['ok', v]), e => done(['err', e]));", name, args or {}))

    def click(self, css):
        """A real pointer click on the first element matching `css` (a user gesture)."""
        found = self._req("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css})["value"]
        element = next(iter(found.values()))
        self._req("POST", f"/session/{self.session}/element/{element}/click", {})

    def press(self, *values):
        """Key presses through WebDriver's actions: the values are pressed in turn and released
        in reverse, so the ones before the last are held down with it (a chord)."""
        down = [{"type": "keyDown", "value": v} for v in values]
        up = [{"type": "keyUp", "value": v} for v in reversed(values)]
        self._req("POST", f"/session/{self.session}/actions",
                  {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})

    def url(self):
        return self._req("GET", f"/session/{self.session}/url")["value"]

    def title(self):
        return self._req("GET", f"/session/{self.session}/title")["value"]

    def screenshot(self, path):
        """The screen as the X server shows it, the window on it, saved as a PNG. Not WebDriver's
        screenshot: WebKit takes that after the page's next drawn frame, and a page painted
        without compositing that has nothing to draw gives none (the request never answers)."""
        with open(path, "wb") as f:
            f.write(png_rgb(*screen_rows()))

    def wait_for(self, script, timeout=10, *args):
        """Runs `script` until it returns something true. A page that is being replaced (a reload
        just asked for) answers a script with an error about its unload, or, when the old page's
        script context goes in the middle of the call, with an unknown error and no message; that
        counts as not yet, and the last such error is told if the wait times out."""
        deadline = time.time() + timeout
        replaced = None
        while True:
            try:
                v = self.execute(script, *args)
            except WebDriverError as e:
                if "unload" not in str(e) and "no such frame" not in str(e) and not self._blank_error(e):
                    raise
                replaced = e
                v = None
            if v:
                return v
            if time.time() > deadline:
                raise AssertionError(f"timed out waiting for: {script}" + (f" (last: {replaced})" if replaced else ""))
            time.sleep(0.05)

    @staticmethod
    def _blank_error(e):
        try:
            value = json.loads(str(e))["value"]
        except (ValueError, KeyError, TypeError):
            return False
        return value.get("error") == "unknown error" and not value.get("message")
