# A small GTK window for drag-and-drop tests under Xvfb, at a given place on the screen.
#   drag_peer.py target X Y RECORD     takes drops of text/uri-list and appends each URI to
#                                      RECORD, one a line
#   drag_peer.py source X Y URI...     offers the URIs as text/uri-list to a drag started on it
# Prints "ready" once the window is on the screen; SIGTERM ends it.
import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    mode, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    window = Gtk.Window(title="Drag peer " + mode)
    window.set_default_size(200, 200)
    window.move(x, y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label=mode))
    window.add(area)
    if mode == "target":
        record = sys.argv[4]
        area.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
        area.drag_dest_add_uri_targets()

        def received(_widget, context, _x, _y, data, _info, time):
            with open(record, "a", encoding="utf-8") as out:
                for uri in data.get_uris():
                    out.write(uri + "\n")
            Gtk.drag_finish(context, True, False, time)

        area.connect("drag-data-received", received)
    else:
        uris = sys.argv[4:]
        area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
        area.drag_source_add_uri_targets()
        area.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.show_all()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
    Gtk.main()


main()
