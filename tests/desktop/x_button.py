#!/usr/bin/python3
"""An X client that draws one button and reports the clicks it receives, for the template tests.

Usage: x_button.py X Y W H. Covers the top-left 1000 x 700 pixels with a white window, draws a
W x H button at (X, Y) (a grey face, a dark border, a bar of "label" and a mark), prints
{"t": "ready"} once the drawing is on the screen, then {"t": "click", "x", "y", "inside"} for
each button press, "inside" telling whether it fell on the button.
"""
import json
import sys

from Xlib import X, display

bx, by, bw, bh = (int(v) for v in sys.argv[1:5])
d = display.Display()
screen = d.screen()
win = screen.root.create_window(
    0, 0, 1000, 700, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
    background_pixel=screen.white_pixel, override_redirect=True,
    event_mask=X.ButtonPressMask | X.ExposureMask | X.StructureNotifyMask)
cmap = screen.default_colormap


def gc(rgb):
    pixel = cmap.alloc_color(*(c * 257 for c in rgb)).pixel
    return win.create_gc(foreground=pixel, background=screen.white_pixel)


face, border, ink, mark = gc((200, 208, 220)), gc((60, 70, 90)), gc((20, 20, 20)), gc((30, 120, 200))


def draw():
    win.fill_rectangle(face, bx, by, bw, bh)
    win.rectangle(border, bx, by, bw - 1, bh - 1)
    win.fill_rectangle(ink, bx + bw // 4, by + bh // 2 - 2, bw // 2, 4)
    win.fill_rectangle(mark, bx + 6, by + 6, 8, bh - 12)
    d.sync()


win.map()
while True:
    e = d.next_event()
    if e.type == X.Expose:
        break
draw()
# The drawing is on the screen once the server has answered a request that follows it.
win.get_geometry()
sys.stdout.write(json.dumps({"t": "ready"}) + "\n")
sys.stdout.flush()
while True:
    e = d.next_event()
    if e.type == X.Expose:
        draw()
    elif e.type == X.ButtonPress:
        inside = bx <= e.root_x < bx + bw and by <= e.root_y < by + bh
        sys.stdout.write(json.dumps({"t": "click", "x": e.root_x, "y": e.root_y, "inside": inside}) + "\n")
        sys.stdout.flush()
