#pragma once
// The main window as every shell makes it: its title, its first and its
// smallest size, and the identity the desktop knows the program by.
namespace ladderscope::window {

// The desktop's id of the application (GApplication id, AppUserModelID).
inline constexpr const char* application_id = "com.orvane.ladderscope";
// The main window's title until the core sets one.
inline constexpr const char* product_name = "orvaneL2";
// The window's size when it opens, and the smallest the page is laid out
// for, in device-independent pixels.
inline constexpr int window_width = 760;
inline constexpr int window_height = 450;
inline constexpr int window_min_width = 500;
inline constexpr int window_min_height = 300;

// The error of a window command ("set_always_on_top", "close_window") that
// comes after the window is gone.
inline constexpr const char* window_gone_text = "the window has been closed";

}  // namespace ladderscope::window
