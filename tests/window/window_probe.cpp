// window_probe: looks at the real windows on an X display for the window
// tests, the way a user would see them.
//
//   window_probe list                       one line per top-level window:
//                                           "ID PID WIDTHxHEIGHT TITLE"
//   window_probe shot ID FILE.png [RRGGBB...]
//                                           saves the window's pixels as PNG
//                                           (FILE "-": does not save)
//                                           and prints "RRGGBB COUNT" for
//                                           each colour asked about, then
//                                           "pixels HASH" (FNV-1a of the
//                                           pixels, to tell frames apart)
//   window_probe close ID                   asks the window to close, as the
//                                           title bar's close button does
//   window_probe resize ID WIDTH HEIGHT     resizes the window, as dragging
//                                           its border does
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace {

// Returns an empty string when the property is missing or not of type UTF8_STRING, which list()
// takes as a reason to skip the window.
std::string window_title(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length of 1024 counts 32-bit units, so up to 4096 bytes of title are read. A missing
    // property still returns Success, but with null data, hence the second check.
    if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// Gives 0 when the window does not state its process; list() prints that 0 as it is.
long window_pid(Display* display, Window window) {
    Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // Xlib hands over format 32 items as an array of long, whatever the size of long, so the
        // value must be read as unsigned long and not as a 32-bit integer.
        if (count == 1) pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

int list(Display* display) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &n)) return 1;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attrs;
        // Skips windows that are not mapped, or that have an unmapped ancestor, since a user
        // cannot see them.
        if (!XGetWindowAttributes(display, children[i], &attrs) || attrs.map_state != IsViewable) continue;
        std::string title = window_title(display, children[i]);
        if (title.empty()) continue;
        std::printf("0x%lx %ld %dx%d %s\n", children[i], window_pid(display, children[i]), attrs.width, attrs.height,
                    title.c_str());
    }
    if (children) XFree(children);
    return 0;
}

// Returns 1 if the window's attributes, its pixels or the PNG cannot be had. The colour counts and
// the hash are printed only after a requested save has succeeded.
int shot(Window window, const char* file, const std::vector<std::string>& colours) {
    GdkDisplay* display = gdk_display_get_default();
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(xdisplay, window, &attrs)) return 1;
    int x = 0;
    int y = 0;
    Window child = 0;
    // Turns the window's own corner (0, 0) into root coordinates, because the attributes give a
    // position relative to the parent, which may be a window manager's frame.
    XTranslateCoordinates(xdisplay, window, DefaultRootWindow(xdisplay), 0, 0, &x, &y, &child);
    // Read from the root window: what is on screen, whatever draws the window.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, attrs.width, attrs.height);
    if (!pixbuf) return 1;
    GError* error = nullptr;
    if (std::strcmp(file, "-") != 0 && !gdk_pixbuf_save(pixbuf, file, "png", &error, nullptr)) {
        std::fprintf(stderr, "window_probe: %s\n", error ? error->message : "cannot save");
        return 1;
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (const auto& colour : colours) {
        // Parsed as hex without a prefix: "FF8000" becomes 0xFF8000 and matches pixels with red
        // 255, green 128 and blue 0. The match is exact, so blended edge pixels do not count.
        const unsigned long rgb = std::strtoul(colour.c_str(), nullptr, 16);
        long count = 0;
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col) {
                // Rows are stepped by stride and not by width * channels, because a pixbuf may pad
                // the end of each row.
                const guchar* p = pixels + row * stride + col * channels;
                if (((static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2]) == rgb) ++count;
            }
        std::printf("%s %ld\n", colour.c_str(), count);
    }
    unsigned long long hash = 1469598103934665603ull;
    // Takes in width * channels bytes per row and leaves out the padding, whose content is not
    // part of the picture and could make equal frames differ.
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width * channels; ++col) {
            hash ^= pixels[row * stride + col];
            hash *= 1099511628211ull;
        }
    std::printf("pixels %016llx\n", hash);
    g_object_unref(pixbuf);
    return 0;
}

// A result of 0 means the request was sent, not that the window has closed; the program behind it
// may still ask the user or refuse.
int close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. The flush is needed because the process exits soon after and the event would
    // otherwise still sit in Xlib's buffer.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return 0;
}

int resize_window(Display* display, Window window, const char* width, const char* height) {
    // strtoul gives 0 for text without digits, so the check below catches both bad text and a zero
    // size, which X does not allow.
    const unsigned long w = std::strtoul(width, nullptr, 10);
    const unsigned long h = std::strtoul(height, nullptr, 10);
    if (w == 0 || h == 0) {
        std::fprintf(stderr, "window_probe: bad size %s x %s\n", width, height);
        return 2;
    }
    XResizeWindow(display, window, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // Waits until the server has handled the request, so the caller can look for the effect once
    // this process has ended.
    XSync(display, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the arguments are read, as GDK removes the options it knows from argc and
    // argv.
    if (!gdk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "window_probe: cannot open the display\n");
        return 2;
    }
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "list") return list(display);
    if (command == "shot" && argc >= 4) {
        std::vector<std::string> colours(argv + 4, argv + argc);
        // Base 0 accepts the 0x form that list prints as well as plain decimal.
        return shot(std::strtoul(argv[2], nullptr, 0), argv[3], colours);
    }
    if (command == "close" && argc == 3) return close_window(display, std::strtoul(argv[2], nullptr, 0));
    if (command == "resize" && argc == 5)
        return resize_window(display, std::strtoul(argv[2], nullptr, 0), argv[3], argv[4]);
    std::fprintf(stderr, "usage: window_probe list | shot ID FILE [RRGGBB...] | close ID | resize ID W H\n");
    return 2;
}
