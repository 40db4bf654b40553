"""The desktop around the real window in tests: a session bus of the test's own with a recording
notification service, a default web browser that records what it was asked to open, and
keyboard input through XTest for native dialogs. Nothing is shown or opened for real."""
import json
import os
import subprocess
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RECORDER = os.path.join(ROOT, "build", "tests", "harness", "korvane_notify_recorder")
BROWSER = os.path.join(ROOT, "tests", "fixtures", "recording_browser")


class Desktop:
    def __init__(self, home):
        self.home = home
        self.notify_log = os.path.join(home, "notifications.jsonl")
        self.opened_log = os.path.join(home, "opened.txt")
        bus = os.path.join(home, "bus")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     f"--address=unix:path={bus}"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.address = f"unix:path={bus}"
        deadline = time.time() + 10
        while not os.path.exists(bus):
            if time.time() > deadline:
                raise AssertionError("the session bus did not start")
            time.sleep(0.02)
        self.recorder = subprocess.Popen([RECORDER, self.notify_log], stdout=subprocess.PIPE,
                                         env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address))
        line = self.recorder.stdout.readline().decode().strip()
        if line != "ready":
            raise AssertionError(f"the notification service did not start: {line!r}")
        apps = os.path.join(home, ".local", "share", "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "korvane-test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={BROWSER} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        os.makedirs(os.path.join(home, ".config"), exist_ok=True)
        with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=korvane-test-browser.desktop\n"
                    "x-scheme-handler/https=korvane-test-browser.desktop\n")

    def env(self, base):
        return dict(base, DBUS_SESSION_BUS_ADDRESS=self.address, KORVANE_OPENED_LOG=self.opened_log,
                    XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                    XDG_CONFIG_HOME=os.path.join(self.home, ".config"))

    def notifications(self):
        try:
            with open(self.notify_log, encoding="utf-8") as f:
                return [json.loads(l) for l in f.read().split("\n") if l]
        except OSError:
            return []

    def opened(self):
        try:
            with open(self.opened_log, encoding="utf-8") as f:
                return [l for l in f.read().split("\n") if l]
        except OSError:
            return []

    def close(self):
        for p in (self.recorder, self.bus):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def dialog_windows(pid):
    """Mapped top-level windows of process `pid` that are transient for another (dialogs)."""
    d = display.Display()
    net_pid = d.intern_atom("_NET_WM_PID")
    transient = d.intern_atom("WM_TRANSIENT_FOR")
    out = []
    for w in d.screen().root.query_tree().children:
        try:
            if w.get_attributes().map_state != X.IsViewable:
                continue
            owner = w.get_full_property(net_pid, X.AnyPropertyType)
            if owner and owner.value[0] == pid and w.get_full_property(transient, X.AnyPropertyType):
                out.append(w.id)
        except Exception:
            continue
    d.close()
    return out


def type_into(window_id, keys):
    """Focuses the window and types `keys`: a list of text strings and ("ctrl", "l") chords."""
    d = display.Display()
    w = d.create_resource_object("window", window_id)
    w.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    shift = d.keysym_to_keycode(XK.string_to_keysym("Shift_L"))
    names = {"/": "slash", "-": "minus", ".": "period", "_": "underscore", " ": "space", "~": "asciitilde"}

    def tap(keysym_name, with_shift=False, with_ctrl=False):
        sym = XK.string_to_keysym(keysym_name)
        code = d.keysym_to_keycode(sym)
        assert code, f"no key for {keysym_name}"
        needs_shift = with_shift or d.keycode_to_keysym(code, 0) != sym
        ctrl = d.keysym_to_keycode(XK.string_to_keysym("Control_L"))
        if with_ctrl:
            xtest.fake_input(d, X.KeyPress, ctrl)
        if needs_shift:
            xtest.fake_input(d, X.KeyPress, shift)
        xtest.fake_input(d, X.KeyPress, code)
        xtest.fake_input(d, X.KeyRelease, code)
        if needs_shift:
            xtest.fake_input(d, X.KeyRelease, shift)
        if with_ctrl:
            xtest.fake_input(d, X.KeyRelease, ctrl)
        d.sync()

    for k in keys:
        if isinstance(k, tuple):
            tap(k[1], with_ctrl=True)
        elif k == "\n":
            tap("Return")
        else:
            for ch in k:
                tap(names.get(ch, ch))
    d.close()
