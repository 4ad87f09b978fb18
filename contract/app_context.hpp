#pragma once
// What the commands and the feed-session tasks work with: the shared state,
// the way out to the page, the main window if there is one, the credential
// store, the transports a session can start, and the clock its forwarders
// stamp records with.
#include <functional>
#include <string>
#include <string_view>

#include "contract/app_state.hpp"
#include "contract/event_emitter.hpp"
#include "contract/feed_recorder.hpp"
#include "contract/feed_clock.hpp"
#include "contract/transports.hpp"
#include "contract/window_handle.hpp"

namespace ladderscope {

class CredentialStore;
struct AlertPayload;

struct AppContext {
    AppState& state;
    EventEmitter& emitter;
    CredentialStore& credentials;
    Transports transports;
    WindowHandle* main_window = nullptr;  // absent in headless runs
    FeedClock clock = steady_feed_clock();  // times of the liquidity figures
    OpenRecording open_recording;  // absent: this build cannot record
    // Told of each alert as it fires (the desktop notification and sound);
    // absent in headless runs.
    std::function<void(const AlertPayload&)> on_alert;

    // Emitting never fails for the caller.
    void emit(std::string_view event, std::string payload_json) const noexcept {
        emitter.emit(event, std::move(payload_json));
    }
};

}  // namespace ladderscope
