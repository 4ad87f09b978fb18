#include "session/session_recording.hpp"

#include <memory>
#include <utility>

#include "base/logging.hpp"
#include "contract/feed_recorder.hpp"

namespace ladderscope {

namespace asio = boost::asio;

RecordingStatusPayload recording_status(const AppState& state) {
    RecordingStatusPayload p;
    if (!state.recorder) return p;
    const auto counts = state.recorder->counts();
    p.recording = true;
    p.file = state.recorder->path().filename().string();
    p.records = counts.kept;
    p.lost = counts.lost;
    p.error = state.recorder->error();
    return p;
}

asio::awaitable<Expected<void>> start_recording(AppContext& app, std::filesystem::path path) {
    auto& state = app.state;
    if (!app.open_recording) co_return make_error(kRecordingUnavailable);
    if (!state.connected || !state.symbol) co_return make_error(kRecordingNeedsSession);
    co_await end_recording(app);

    RecordingStart start{std::move(path), *state.symbol, state.settings.protocol, state.depth};
    // Jobs are named locals: no temporary into a coroutine inside co_await (g++ 12).
    auto open_job = [open = app.open_recording, start]() { return open(start); };
    auto opened = co_await state.blocking.run(std::move(open_job));
    if (!opened) {
        log::target(log::gui).error("Recording could not start: {}", opened.error());
        co_return make_error(opened.error());
    }
    // The session may have ended while the file was made.
    if (!state.connected || state.symbol != start.symbol) {
        auto finish_job = [recorder = std::move(*opened)]() { return recorder->finish(); };
        (void)co_await state.blocking.run(std::move(finish_job));
        co_return make_error(kRecordingNeedsSession);
    }
    (*opened)->note_start(state);
    // Records that arrived before the start and wait for a forwarder are not
    // in the state the first keyframe took: they follow it.
    if (state.note_waiting_records) state.note_waiting_records(**opened);
    state.recorder = std::move(*opened);
    log::target(log::gui).info("Recording {} to {}", start.symbol, start.path.string());
    app.emit(event::recording_status, to_json(recording_status(state)));
    co_return Expected<void>{};
}

asio::awaitable<void> end_recording(AppContext& app) {
    auto& state = app.state;
    auto recorder = std::exchange(state.recorder, nullptr);
    if (!recorder) co_return;
    auto finish_job = [recorder]() { return recorder->finish(); };
    auto finished = co_await state.blocking.run(std::move(finish_job));
    const auto counts = recorder->counts();
    RecordingStatusPayload p;
    p.file = recorder->path().filename().string();
    p.records = counts.kept;
    p.lost = counts.lost;
    if (!finished) {
        p.error = finished.error();
        log::target(log::gui).error("Recording to {} failed: {}", recorder->path().string(), finished.error());
    } else {
        log::target(log::gui).info("Recording to {} ended: {} records kept, {} lost", recorder->path().string(),
                                   counts.kept, counts.lost);
    }
    app.emit(event::recording_status, to_json(p));
}

}  // namespace ladderscope
