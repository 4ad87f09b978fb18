#pragma once
// The application's icon, drawn by the program itself: a dark tile with a
// small two-sided depth ladder in the bid and ask colours.
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace ladderscope::window::gtk {

// A new `size` x `size` icon; caller owns the reference.
GdkPixbuf* make_app_icon(int size);

}  // namespace ladderscope::window::gtk
