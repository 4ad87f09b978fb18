#include "tools/relay_sim/relay_sim.hpp"

#include <random>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "tools/relay_sim/sim_shared.hpp"
#include "tools/relay_sim/endpoint.hpp"

namespace ladderscope::relay_sim {

struct RelaySim::Impl {
    explicit Impl(RelaySimConfig config) : shared(std::make_shared<SimShared>()) {
        shared->config = std::move(config);
        shared->logger = shared->config.logger ? shared->config.logger : std::make_shared<spdlog::logger>("relay_sim");
        shared->base_seed = shared->config.market.seed != 0 ? shared->config.market.seed : std::random_device{}();
        endpoint = make_ws_endpoint(io, shared);
        if (shared->config.quic) quic = make_quic_endpoint(io, shared);
        if (shared->config.tunnel) tunnel = make_tunnel_endpoint(io, shared);
    }

    std::shared_ptr<SimShared> shared;
    boost::asio::io_context io{1};
    std::unique_ptr<Endpoint> endpoint;  // the WebSocket's; all destroyed before `io`
    std::unique_ptr<Endpoint> quic;
    std::unique_ptr<Endpoint> tunnel;
    std::thread thread;
    bool started = false;
    bool stopped = false;
};

RelaySim::RelaySim(RelaySimConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

RelaySim::~RelaySim() {
    stop();
    impl_->tunnel.reset();
    impl_->quic.reset();
    impl_->endpoint.reset();
}

void RelaySim::start() {
    if (impl_->started) return;
    impl_->started = true;
    impl_->endpoint->start();
    if (impl_->quic) impl_->quic->start();
    if (impl_->tunnel) impl_->tunnel->start();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

void RelaySim::stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    if (!impl_->started) return;
    boost::asio::post(impl_->io, [this] {
        impl_->endpoint->stop();
        if (impl_->quic) impl_->quic->stop();
        if (impl_->tunnel) impl_->tunnel->stop();
        impl_->io.stop();
    });
    impl_->thread.join();
}

std::uint16_t RelaySim::port() const { return impl_->endpoint->port(); }

namespace {
std::string authority(const std::string& host, std::uint16_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
}  // namespace

std::string RelaySim::url() const {
    const auto& c = impl_->shared->config;
    return std::string(c.tls ? "wss://" : "ws://") + authority(c.host, port()) + kWsPath;
}

std::string RelaySim::quic_url() const {
    if (!impl_->quic) return {};
    return "quic://" + authority(impl_->shared->config.host, impl_->quic->port());
}

std::string RelaySim::tunnel_url() const {
    if (!impl_->tunnel) return {};
    return "quic://" + authority(impl_->shared->config.host, impl_->tunnel->port());
}

void RelaySim::add_script(ConnectionScript script) {
    std::lock_guard lock(impl_->shared->scripts_mutex);
    impl_->shared->scripts.push_back(std::move(script));
}

void RelaySim::set_market_flow(MarketFlow flow) {
    impl_->shared->market_flooding.store(flow == MarketFlow::flooding);
    impl_->shared->market_paused.store(flow == MarketFlow::paused);
}

std::vector<ConnectionRecord> RelaySim::connections() const { return impl_->shared->records->snapshot(); }

bool RelaySim::wait_for(const RecordsPredicate& pred, std::chrono::milliseconds timeout) const {
    return impl_->shared->records->wait_for(pred, timeout);
}

}  // namespace ladderscope::relay_sim
