"""Another program's window offering files by drag and drop (text/uri-list), as a file manager
does. Prints "ready X Y" (its screen origin) once it is shown; dragged from, it hands over the
files named on its command line."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(p, None) for p in sys.argv[1:]]
window = Gtk.Window(title="drag source")
box = Gtk.EventBox()
box.set_size_request(150, 150)
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
window.move(1400, 800)
window.connect("destroy", Gtk.main_quit)


def announce(*_):
    _, x, y = box.get_window().get_origin()
    print("ready", x, y, flush=True)
    return False


box.connect("map-event", lambda *a: GLib.idle_add(announce))
box.add_events(Gdk.EventMask.STRUCTURE_MASK)
window.show_all()
Gtk.main()
