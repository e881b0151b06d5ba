# A form with two text fields (GTK 3) that fills the screen, one field in
# each half, and prints "first|second" whenever either changes.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "form")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, homogeneous=True)
fields = [Gtk.Entry(), Gtk.Entry()]
for field in fields:
    box.pack_start(field, True, True, 0)
    field.connect("changed", lambda *_: print("|".join(f.get_text() for f in fields), flush=True))
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.maximize()
window.show_all()
print("ready", flush=True)
Gtk.main()
