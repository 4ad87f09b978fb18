// ladderscope_icon_writer: writes the application's icon, as the program draws
// it for its window, as PNG files in the hicolor theme's layout:
//
//   ladderscope_icon_writer DIR NAME SIZE...
//       writes DIR/SIZExSIZE/apps/NAME.png for every SIZE
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/window/gtk/app_icon.hpp"

int main(int argc, char** argv) {
    // The program name, DIR, NAME and one SIZE make four. Status 2 means bad arguments, 1 a
    // directory or file that could not be written.
    if (argc < 4) {
        std::fprintf(stderr, "usage: ladderscope_icon_writer DIR NAME SIZE...\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string name = argv[2];
    for (int i = 3; i < argc; ++i) {
        char* end = nullptr;
        // strtol reports overflow through errno but does not clear it on success, so an old value
        // would look like a failure.
        errno = 0;
        const long size = std::strtol(argv[i], &end, 10);
        // Text without digits leaves end at its start, and "48px" leaves it at the "p", so both
        // are refused. Sizes are checked one by one: icons for earlier sizes are already written
        // when a later one fails.
        if (errno != 0 || end == argv[i] || *end != '\0' || size < 8 || size > 1024) {
            std::fprintf(stderr, "ladderscope_icon_writer: bad size \"%s\" (8 to 1024)\n", argv[i]);
            return 2;
        }
        const std::string edge = std::to_string(size);
        const std::filesystem::path apps = dir / (edge + "x" + edge) / "apps";
        std::error_code ec;
        // A directory that already exists is no error, so the tool can run again over the same
        // tree.
        std::filesystem::create_directories(apps, ec);
        if (ec) {
            std::fprintf(stderr, "ladderscope_icon_writer: cannot create %s: %s\n", apps.c_str(), ec.message().c_str());
            return 1;
        }
        const std::filesystem::path file = apps / (name + ".png");
        GdkPixbuf* icon = ladderscope::window::gtk::make_app_icon(static_cast<int>(size));
        GError* error = nullptr;
        const bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", &error, nullptr);
        // Released before the result is looked at, so both outcomes free the image.
        g_object_unref(icon);
        if (!saved) {
            std::fprintf(stderr, "ladderscope_icon_writer: cannot write %s: %s\n", file.c_str(),
                         error ? error->message : "unknown error");
            if (error) g_error_free(error);
            return 1;
        }
    }
    return 0;
}
