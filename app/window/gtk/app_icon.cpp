#include "app/window/gtk/app_icon.hpp"

#include <cairo.h>
#include <gdk/gdk.h>

namespace ladderscope::window::gtk {
namespace {

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
}

}  // namespace

GdkPixbuf* make_app_icon(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double s = size;

    rounded_rect(cr, 0, 0, s, s, s * 0.18);
    cairo_set_source_rgb(cr, 0x14 / 255.0, 0x14 / 255.0, 0x14 / 255.0);
    cairo_fill(cr);

    // Bids grow from the centre to the left, asks to the right, longest at the
    // top of book, like the levels of the ladder.
    constexpr double lengths[] = {0.36, 0.28, 0.22, 0.14};
    const double bar_h = s * 0.11;
    const double gap = s * 0.06;
    const double centre = s / 2;
    for (int i = 0; i < 4; ++i) {
        const double y = s * 0.17 + i * (bar_h + gap);
        cairo_set_source_rgb(cr, 0x00 / 255.0, 0xc8 / 255.0, 0x50 / 255.0);
        cairo_rectangle(cr, centre - s * 0.03 - lengths[i] * s, y, lengths[i] * s, bar_h);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0xdc / 255.0, 0x32 / 255.0, 0x32 / 255.0);
        cairo_rectangle(cr, centre + s * 0.03, y, lengths[3 - i] * s, bar_h);
        cairo_fill(cr);
    }

    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

}  // namespace ladderscope::window::gtk
