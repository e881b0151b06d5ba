# A form with two text fields (GTK 3) that fills the screen, one field in
# each half, and prints "<us> first|second" whenever either changes, <us>
# being the CLOCK_MONOTONIC time in microseconds.
# Each key press the form handles goes to standard error as
# "form-key <us> <key name>", so that a pick's time can be split into the
# keys' way to the form and the text's; first "form-clock <us> <real us>",
# the CLOCK_REALTIME time then, by which the times of libwayland's trace
# (WAYLAND_DEBUG) are read.
# Usage: portal_form.py [TITLE [BUSY_MS]]: with BUSY_MS, the form is busy
# that long right after it has asked for the clipboard at a paste, as a
# program with other work to do: the clipboard's text, and what happens to
# the clipboard meanwhile, reach it only afterwards.
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

print("form-clock %d %d" % (time.monotonic_ns() // 1000, time.time_ns() // 1000), file=sys.stderr, flush=True)
window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "form")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, homogeneous=True)
fields = [Gtk.Entry(), Gtk.Entry()]
for field in fields:
    box.pack_start(field, True, True, 0)
    field.connect("changed", lambda *_: print("%d %s" % (time.monotonic_ns() // 1000,
                                                         "|".join(f.get_text() for f in fields)), flush=True))
window.connect("key-press-event", lambda _, event: print(
    "form-key %d %s" % (time.monotonic_ns() // 1000, Gdk.keyval_name(event.keyval)), file=sys.stderr, flush=True))
window.add(box)
busy_ms = int(sys.argv[2]) if len(sys.argv) > 2 else 0


if busy_ms > 0:
    for field in fields:
        field.connect_after("paste-clipboard", lambda *_: time.sleep(busy_ms / 1000))
window.connect("destroy", Gtk.main_quit)
window.maximize()
window.show_all()
print("ready", flush=True)
Gtk.main()
