#!/usr/bin/python3
"""An X client that records the input it receives, for the input-synthesis tests.

Opens a window over the top-left 1000 x 700 pixels, takes the keyboard focus, prints
{"t": "ready"} and then one JSON line per event:
  {"t": "key", "down": bool, "keysym": int}
  {"t": "button", "down": bool, "n": int, "x": int, "y": int}
  {"t": "motion", "x": int, "y": int}
Keysyms are looked up in the mapping current when the event arrives (mapping changes are
followed), with the shift column when Shift is held.
"""
import json
import sys

from Xlib import X, display

d = display.Display()
screen = d.screen()
win = screen.root.create_window(
    0, 0, 1000, 700, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
    background_pixel=screen.white_pixel, override_redirect=True,
    event_mask=(X.KeyPressMask | X.KeyReleaseMask | X.ButtonPressMask | X.ButtonReleaseMask |
                X.PointerMotionMask | X.ExposureMask | X.StructureNotifyMask))
win.map()
while True:
    e = d.next_event()
    if e.type == X.MapNotify:
        break
win.set_input_focus(X.RevertToParent, X.CurrentTime)
d.sync()


def out(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


out({"t": "ready"})
while True:
    e = d.next_event()
    if e.type == X.MappingNotify:
        d.refresh_keyboard_mapping(e)
    elif e.type in (X.KeyPress, X.KeyRelease):
        index = 1 if e.state & X.ShiftMask else 0
        keysym = d.keycode_to_keysym(e.detail, index) or d.keycode_to_keysym(e.detail, 0)
        out({"t": "key", "down": e.type == X.KeyPress, "keysym": keysym})
    elif e.type in (X.ButtonPress, X.ButtonRelease):
        out({"t": "button", "down": e.type == X.ButtonPress, "n": e.detail, "x": e.root_x, "y": e.root_y})
    elif e.type == X.MotionNotify:
        out({"t": "motion", "x": e.root_x, "y": e.root_y})
