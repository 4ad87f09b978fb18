#pragma once
// Where a rule's firing goes: an "alert" event to the page, one info line in
// the log, and the app's desktop hook (a notification and a sound), if any.
// A replay's firings are marked as such.
#include "book/alert_engine.hpp"
#include "contract/alert_records.hpp"
#include "contract/app_context.hpp"

namespace ladderscope {

void announce_alert(AppContext& app, AlertFiring firing);

// The engine's callback for a forwarder: announces through `app`.
inline AlertEngine::Fired alert_announcer(AppContext& app) {
    return [&app](AlertFiring firing) { announce_alert(app, std::move(firing)); };
}

}  // namespace ladderscope
