#pragma once
// The relay WebSocket client on the test thread's io_context, talking to the
// relay simulator on its own thread over loopback, with the six channels
// drained into vectors.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "async/stop_signal.hpp"
#include "base/logging.hpp"
#include "contract/feed_records.hpp"
#include "relay/ws_client.hpp"
#include "support/log_capture.hpp"
#include "support/sim_script.hpp"
#include "support/test_ca.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace ladderscope::testing {

namespace rs = relay_sim;
using namespace std::chrono_literals;

enum class Transport { ws, wss };

inline const char* transport_name(Transport t) { return t == Transport::ws ? "ws" : "wss"; }

struct Collected {
    std::vector<DepthOperation> depth;
    std::vector<TradeRecord> trades;
    std::vector<VolumeRecord> volumes;
    std::vector<CompanyMessage> companies;
    std::vector<std::string> statuses;
    std::vector<LuldBand> lulds;
};

class WsClientFixture : public ::testing::Test {
protected:
    static constexpr std::string_view kKey = "K3y-n0t-for-logs_7";
    static constexpr const char* kSymbol = "ABC";

    WsClientFixture() {
        trust_test_ca();
        log::target(log::ws_client).set_level(spdlog::level::debug);
    }

    ~WsClientFixture() override { log::target(log::ws_client).set_level(spdlog::level::info); }

    void TearDown() override {
        if (client_started_ && !client_done_) {
            stop_.stop();
            run_until([&] { return client_done_; }, 5s);
        }
        // Whatever a test did, the key never reaches the log.
        EXPECT_EQ(logs_.all_text().find(kKey), std::string::npos) << logs_.all_text();
        if (sim_) sim_->stop();
    }

    static WsClientOptions fast_options() {
        WsClientOptions o;
        o.reconnect_delay = 100ms;
        o.handshake_timeout = 10s;
        return o;
    }

    rs::RelaySimConfig sim_config(Transport transport) const {
        rs::RelaySimConfig config;
        config.api_key = std::string(kKey);
        if (transport == Transport::wss) {
            config.tls = rs::TlsIdentity{test_pki().server_cert_pem, test_pki().server_key_pem};
        }
        return config;
    }

    rs::RelaySim& start_sim(rs::RelaySimConfig config) {
        sim_ = std::make_unique<rs::RelaySim>(std::move(config));
        sim_->start();
        return *sim_;
    }

    rs::RelaySim& start_sim(Transport transport, std::vector<rs::ConnectionScript> scripts) {
        auto& sim = start_sim(sim_config(transport));
        for (auto& s : scripts) sim.add_script(std::move(s));
        return sim;
    }

    std::string client_url(std::string_view key = kKey) const {
        return sim_->url() + "?api_key=" + std::string(key);
    }

    // Starts run_ws_client and one consumer per channel.
    void start_client(std::string url, bool luld = false, WsClientOptions options = fast_options()) {
        auto channels = make_feed_channels(io_.get_executor());
        auto& r = channels.receivers;
        drain(std::move(r.depth), got_.depth, drop_depth_after_);
        drain(std::move(r.trade), got_.trades);
        drain(std::move(r.volume), got_.volumes);
        drain(std::move(r.company), got_.companies);
        drain(std::move(r.depth_status), got_.statuses);
        drain(std::move(r.luld), got_.lulds);
        client_started_ = true;
        boost::asio::co_spawn(io_,
                              run_ws_client(kSymbol, std::move(url), luld, stop_.watch(), std::move(channels.senders),
                                            options),
                              [this](std::exception_ptr e) {
                                  client_done_ = true;
                                  client_threw_ = e != nullptr;
                              });
    }

    // Runs the client's io_context until `pred` holds or `timeout` passes.
    bool run_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (io_.stopped()) io_.restart();
            io_.run_one_for(5ms);
        }
        return true;
    }

    std::vector<rs::ConnectionRecord> connections() const { return sim_->connections(); }

    // Texts of the client's log lines, in order.
    std::vector<std::string> client_lines() const {
        std::vector<std::string> out;
        for (const auto& l : logs_.lines()) {
            if (l.target == log::ws_client) out.push_back(l.text);
        }
        return out;
    }

    std::size_t count_lines_starting(std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& l : client_lines()) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    LogCapture logs_;
    boost::asio::io_context io_;
    StopSignal stop_{io_.get_executor()};
    std::unique_ptr<rs::RelaySim> sim_;
    Collected got_;
    std::optional<std::size_t> drop_depth_after_;  // the depth consumer quits after this many
    bool client_started_ = false;
    bool client_done_ = false;
    bool client_threw_ = false;

private:
    template <class T>
    void drain(Receiver<T> rx, std::vector<T>& out, std::optional<std::size_t> limit = std::nullopt) {
        boost::asio::co_spawn(
            io_,
            [](Receiver<T> r, std::vector<T>& sink, std::optional<std::size_t> max) -> boost::asio::awaitable<void> {
                while (!max || sink.size() < *max) {
                    auto v = co_await r.receive();
                    if (!v) co_return;
                    sink.push_back(std::move(*v));
                }
            }(std::move(rx), out, limit),
            [](std::exception_ptr) {});
    }
};

// A depth message for the script building blocks of support/sim_script.hpp.
inline L2Message depth_msg(std::int32_t position, double price, std::int64_t size, const char* side = "bid",
                           std::int32_t operation = 0, const char* exchange = "NSDQ") {
    return l2::Depth{"ABC", position, operation, side, price, size, exchange};
}

}  // namespace ladderscope::testing
