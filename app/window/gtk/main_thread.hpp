#pragma once
// The one way onto the window's thread. GTK and WebKit may only be touched
// from the thread that runs the default main context; work from the core's
// thread is queued there as an idle source that owns its functor.
#include <chrono>
#include <functional>

namespace ladderscope::window::gtk {

// Queues `work` to run on the main loop's thread, in call order with the
// other queued work. The functor is destroyed there too (or never, if the
// main loop has ended). Safe to call from any thread; never runs `work` on
// the calling thread, even when the main loop is not running.
void post_to_main(std::function<void()> work);

// As post_to_main, but run no sooner than `delay` from now.
void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace ladderscope::window::gtk
