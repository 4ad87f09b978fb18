#pragma once
// A fake gateway on loopback and the core's runtime, for the gateway client's
// tests.
#include <memory>

#include "base/logging.hpp"
#include "gateway/gateway_client.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"
#include "tools/fake_gateway/fake_gateway.hpp"

namespace ladderscope::testing {

class GatewayFixture : public CoreFixture {
protected:
    GatewayFixture() {
        log::target(log::ibkr).set_level(spdlog::level::debug);
        log::target(log::ibkr_client).set_level(spdlog::level::debug);
    }
    ~GatewayFixture() override {
        log::target(log::ibkr).set_level(spdlog::level::info);
        log::target(log::ibkr_client).set_level(spdlog::level::info);
        if (gateway) gateway->stop();
    }

    void start_gateway(fake_gateway::FakeGatewayConfig config) {
        gateway = std::make_unique<fake_gateway::FakeGateway>(std::move(config));
        gateway->start();
    }
    GatewayArgs args() const {
        GatewayArgs a;
        a.host = "127.0.0.1";
        a.port = gateway->port();
        return a;
    }

    LogCapture logs;
    std::unique_ptr<fake_gateway::FakeGateway> gateway;
};

}  // namespace ladderscope::testing
