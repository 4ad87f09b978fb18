#include "tools/fake_gateway/fake_gateway.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "async/async_event.hpp"
#include "gateway/tws_fields.hpp"
#include "gateway/tws_protocol.hpp"

namespace ladderscope::fake_gateway {

namespace asio = boost::asio;
using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::vector<std::string> fields_of(const std::string& payload) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < payload.size()) {
        const auto end = payload.find('\0', start);
        if (end == std::string::npos) {
            out.push_back(payload.substr(start));
            break;
        }
        out.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

namespace {

constexpr std::size_t kHighWater = 256 * 1024;
// The venues as TWS names them: smart-depth rows by their market maker,
// prints by their exchange, which for Nasdaq is another name (see
// book/venues.cpp for where these come from).
struct FakeVenue {
    const char* market_maker;
    const char* print_exchange;
};
constexpr std::array<FakeVenue, 6> kVenues{{{"NSDQ", "NASDAQ"},
                                            {"ARCA", "ARCA"},
                                            {"DRCTEDGE", "DRCTEDGE"},
                                            {"BATS", "BATS"},
                                            {"IEX", "IEX"},
                                            {"MEMX", "MEMX"}}};
// Prints reported off-exchange, which fill no row.
constexpr const char* kOffExchange = "FINRA";

// One client connection's socket and its coalescing writer.
struct Client {
    explicit Client(tcp::socket s) : socket(std::move(s)), drained(socket.get_executor()) {}
    tcp::socket socket;
    std::string pending;
    bool writing = false;
    bool open = true;
    AsyncEvent drained;

    void close() {
        if (!open) return;
        open = false;
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        drained.notify_all();
    }
};

asio::awaitable<void> flush(std::shared_ptr<Client> c) {
    while (c->open && !c->pending.empty()) {
        std::string batch;
        batch.swap(c->pending);
        auto [ec, n] = co_await asio::async_write(c->socket, asio::buffer(batch), use_tuple);
        (void)n;
        if (ec) c->close();
        c->drained.notify_all();
    }
    c->writing = false;
    c->drained.notify_all();
}

void send(const std::shared_ptr<Client>& c, std::string_view frame) {
    if (!c->open) return;
    c->pending.append(frame);
    if (c->writing) return;
    c->writing = true;
    asio::co_spawn(c->socket.get_executor(), flush(c), asio::detached);
}

// Waits while the writer holds more than the high-water mark.
asio::awaitable<void> wait_room(const std::shared_ptr<Client>& c) {
    while (c->open && c->pending.size() > kHighWater) co_await c->drained.wait();
}

// Field `i` of a request as a number; 0 when it is missing.
std::int32_t field_int(const std::vector<std::string>& fields, std::size_t i) {
    return i < fields.size() ? std::atoi(fields[i].c_str()) : 0;
}

// The synthetic book of one connection, shared by its depth stream and its
// trades: most trades take their size from a row at the best price, and
// the row's update follows the print, as on a real venue.
struct SyntheticBook {
    std::int32_t depth_req = -1;  // none until the depth request comes
    int rows = 0;                 // per side
    std::vector<GatewayBookRow> slots;  // by side * rows + position
    std::uint64_t rows_sent = 0;
};

// The exchange a print on the venue of `market_maker` names.
const char* print_exchange_of(std::string_view market_maker) {
    for (const auto& venue : kVenues) {
        if (market_maker == venue.market_maker) return venue.print_exchange;
    }
    return kOffExchange;
}

asio::awaitable<void> pause(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(use_tuple);
}

}  // namespace

struct FakeGateway::Impl {
    explicit Impl(FakeGatewayConfig c) : config(std::move(c)), acceptor(io) {}

    FakeGatewayConfig config;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
    std::vector<std::weak_ptr<Client>> clients;  // io thread only
    std::uint16_t bound_port = 0;
    std::atomic<GatewayMarket> market_flow{GatewayMarket::streaming};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<GatewayConnectionRecord> records;

    template <class F>
    void update(std::size_t index, F&& f) {
        {
            std::lock_guard lock(mutex);
            f(records[index]);
        }
        changed.notify_all();
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> send_timed(std::shared_ptr<Client> c, std::shared_ptr<std::array<std::int32_t, 4>> requests,
                                     TimedReply timed, int version);
    asio::awaitable<void> serve(std::shared_ptr<Client> c, std::size_t index);
    asio::awaitable<void> synthetic_depth(std::shared_ptr<Client> c, std::size_t index,
                                          std::shared_ptr<SyntheticBook> shared, std::int32_t req, int rows,
                                          std::shared_ptr<bool> cancelled);
    asio::awaitable<void> synthetic_trades(std::shared_ptr<Client> c, std::size_t index,
                                           std::shared_ptr<SyntheticBook> shared, std::int32_t req,
                                           std::shared_ptr<bool> cancelled);
    void publish_book(std::size_t index, const SyntheticBook& book);
    asio::awaitable<void> synthetic_volume(std::shared_ptr<Client> c, std::int32_t req, std::shared_ptr<bool> cancelled);
};

asio::awaitable<void> FakeGateway::Impl::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) co_return;
        auto client = std::make_shared<Client>(std::move(socket));
        clients.push_back(client);
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            records.emplace_back();
            index = records.size() - 1;
        }
        changed.notify_all();
        asio::co_spawn(io, serve(client, index), asio::detached);
    }
}

asio::awaitable<void> FakeGateway::Impl::serve(std::shared_ptr<Client> c, std::size_t index) {
    tws::FrameBuffer frames;
    std::array<char, 16 * 1024> chunk{};
    // Reads one whole message payload; nothing when the client is gone.
    auto next_payload = [&]() -> asio::awaitable<std::optional<std::string>> {
        for (;;) {
            auto next = frames.next();
            if (!next) co_return std::nullopt;
            if (*next) co_return std::move(**next);
            auto [ec, n] = co_await c->socket.async_read_some(asio::buffer(chunk), use_tuple);
            if (ec) co_return std::nullopt;
            frames.append(std::string_view(chunk.data(), n));
        }
    };
    auto finish = [&] {
        c->close();
        update(index, [](GatewayConnectionRecord& r) { r.closed = true; });
    };

    std::array<char, 4> prefix{};
    auto [pec, pn] = co_await asio::async_read(c->socket, asio::buffer(prefix), use_tuple);
    (void)pn;
    if (pec || std::string_view(prefix.data(), 4) != std::string_view("API\0", 4)) {
        finish();
        co_return;
    }
    auto offered = co_await next_payload();
    if (!offered) {
        finish();
        co_return;
    }
    // "v100..176": answer the lower of the client's top and our own version.
    int client_max = 0;
    if (const auto dots = offered->find(".."); dots != std::string::npos) {
        client_max = std::atoi(offered->c_str() + dots + 2);
    }
    const int version = std::min(client_max, config.server_version);
    update(index, [&](GatewayConnectionRecord& r) {
        r.offered_versions = *offered;
        r.server_version = version;
    });
    if (config.close_during_handshake) {
        finish();
        co_return;
    }
    send(c, server_hello(version, "20261214 17:00:00 UTC"));

    auto start = co_await next_payload();
    if (!start) {
        finish();
        co_return;
    }
    const auto start_fields = fields_of(*start);
    const std::int32_t client_id = start_fields.size() > 2 ? std::atoi(start_fields[2].c_str()) : -1;
    const bool in_use = config.client_ids_in_use.contains(client_id);
    update(index, [&](GatewayConnectionRecord& r) {
        r.messages.push_back(*start);
        r.client_id = client_id;
        r.refused = in_use;
    });
    if (in_use) {
        if (config.refusal == Refusal::error_326) {
            send(c, error_message(-1, 326,
                                  "Unable to connect as the client id is already in use. Retry with a unique client id.",
                                  version));
            while (c->writing) co_await c->drained.wait();
        }
        finish();
        co_return;
    }
    send(c, managed_accounts(config.managed_accounts));
    send(c, next_valid_id(1));
    send(c, error_message(-1, 2104, "Market data farm connection is OK:usfarm", version));
    for (const auto& frame : config.script.after_handshake) send(c, frame);
    // The requests made so far, by ScriptTarget, for the timed messages.
    auto requests = std::make_shared<std::array<std::int32_t, 4>>();
    requests->fill(-1);
    for (const auto& timed : config.script.timed) asio::co_spawn(io, send_timed(c, requests, timed, version), asio::detached);
    auto note_request = [&](ScriptTarget target, std::int32_t req) { (*requests)[static_cast<std::size_t>(target)] = req; };

    std::map<std::int32_t, std::shared_ptr<bool>> running;  // req id -> cancelled flag
    auto book = std::make_shared<SyntheticBook>();
    auto stop_request = [&](std::int32_t req) {
        if (auto it = running.find(req); it != running.end()) {
            *it->second = true;
            running.erase(it);
        }
    };
    const auto& script = config.script;
    // The scripted replies to a streaming request, then, with the synthetic
    // market, its stream until it is cancelled.
    auto reply_and_stream = [&](std::int32_t req, const std::vector<Reply>& replies, auto stream) {
        for (const auto& reply : replies) send(c, reply(req));
        if (!config.synthetic.enabled) return;
        auto flag = std::make_shared<bool>(false);
        running[req] = flag;
        asio::co_spawn(io, stream(flag), asio::detached);
    };
    for (;;) {
        auto payload = co_await next_payload();
        if (!payload) break;
        update(index, [&](GatewayConnectionRecord& r) { r.messages.push_back(*payload); });
        const auto f = fields_of(*payload);
        if (f.empty()) continue;
        const int id = std::atoi(f[0].c_str());
        switch (id) {
            case 10: {  // reqMktDepth: version, req id, contract fields, rows, ...
                const std::int32_t req = field_int(f, 2);
                // 12 contract fields, 11 below 149 (no primary exchange).
                const std::size_t rows_at = version >= tws::server_version::mkt_depth_prim_exchange ? 15 : 14;
                const int rows = f.size() > rows_at ? field_int(f, rows_at) : 10;
                note_request(ScriptTarget::depth, req);
                reply_and_stream(req, script.depth,
                                 [&](auto flag) { return synthetic_depth(c, index, book, req, rows, flag); });
                break;
            }
            case 97: {  // reqTickByTickData: req id, ...
                const std::int32_t req = field_int(f, 1);
                note_request(ScriptTarget::trades, req);
                reply_and_stream(req, script.trades,
                                 [&](auto flag) { return synthetic_trades(c, index, book, req, flag); });
                break;
            }
            case 1: {  // reqMktData: version, req id, ...
                const std::int32_t req = field_int(f, 2);
                note_request(ScriptTarget::market_data, req);
                reply_and_stream(req, script.market_data, [&](auto flag) { return synthetic_volume(c, req, flag); });
                break;
            }
            case 9: {  // reqContractDetails: version, req id, con id, symbol, ...
                const std::int32_t req = field_int(f, 2);
                const std::string symbol = f.size() > 4 ? f[4] : std::string();
                if (script.contract_error) {
                    send(c, (*script.contract_error)(req));
                    break;
                }
                auto entries = script.contract_entries;
                if (entries.empty() && config.synthetic.enabled) {
                    // With an accent, which servers from 153 on send as an
                    // escape: every client of the demo decodes one.
                    entries.push_back({symbol, symbol + " D\u00e9mo Holdings Inc", "Technology", "Software",
                                       "Applications", 4242});
                }
                for (auto& e : entries) {
                    if (e.symbol.empty()) e.symbol = symbol;
                    send(c, contract_data(req, e, version));
                }
                send(c, contract_data_end(req));
                break;
            }
            case 11:  // cancelMktDepth: version, req id
            case 2:   // cancelMktData: version, req id
                stop_request(field_int(f, 2));
                break;
            case 98:  // cancelTickByTickData: req id
                stop_request(field_int(f, 1));
                break;
            default:
                break;
        }
    }
    for (auto& [req, flag] : running) *flag = true;
    finish();
}

asio::awaitable<void> FakeGateway::Impl::send_timed(std::shared_ptr<Client> c,
                                                    std::shared_ptr<std::array<std::int32_t, 4>> requests,
                                                    TimedReply timed, int version) {
    co_await pause(timed.at);
    const auto slot = static_cast<std::size_t>(timed.target);
    // A request's message waits for the request, ten seconds at most.
    for (int waited = 0; timed.target != ScriptTarget::connection && (*requests)[slot] < 0 && waited < 1000; ++waited) {
        if (!c->open) co_return;
        co_await pause(std::chrono::milliseconds(10));
    }
    if (timed.target != ScriptTarget::connection && (*requests)[slot] < 0) co_return;
    send(c, timed.frame(timed.target == ScriptTarget::connection ? -1 : (*requests)[slot], version));
}

asio::awaitable<void> FakeGateway::Impl::synthetic_depth(std::shared_ptr<Client> c, std::size_t index,
                                                         std::shared_ptr<SyntheticBook> shared, std::int32_t req,
                                                         int rows, std::shared_ptr<bool> cancelled) {
    const auto& market = config.synthetic;
    rows = std::clamp(rows, 1, 50);
    std::mt19937 random(static_cast<unsigned>(req) * 7919U + 17U);
    auto price_of = [&](int side, int position) {
        // Two market makers per price level, so that levels show sub-rows.
        const double offset = market.tick * (1 + position / 2);
        return side == 1 ? market.mid - offset : market.mid + offset;
    };
    auto maker_of = [&](int side, int position) {
        return kVenues[static_cast<std::size_t>(position + side * 2) % kVenues.size()].market_maker;
    };
    std::uniform_int_distribution<int> lots(1, 50);
    std::uniform_int_distribution<int> position_of(0, rows - 1);
    std::uniform_int_distribution<int> side_of(0, 1);

    // The book as sent, by side and position, for the record and the trades.
    shared->depth_req = req;
    shared->rows = rows;
    shared->slots.assign(static_cast<std::size_t>(2 * rows), GatewayBookRow{});
    auto& book = shared->slots;
    auto send_row = [&](int side, int p, int operation) {
        const std::int64_t size = lots(random) * 100;
        send(c, depth_l2(req, p, maker_of(side, p), operation, side, price_of(side, p),
                         size_text(static_cast<double>(size)), true));
        book[static_cast<std::size_t>(side * rows + p)] = {side, p, price_of(side, p), size, maker_of(side, p)};
        ++shared->rows_sent;
    };
    auto publish = [&] { publish_book(index, *shared); };
    for (int side = 0; side < 2; ++side) {
        for (int p = 0; p < rows; ++p) send_row(side, p, 0);
    }
    publish();
    const auto step = std::chrono::milliseconds(10);
    double owed = 0.0;
    std::uint64_t sent = 0;
    while (!*cancelled && c->open && (!market.depth_count || sent < *market.depth_count)) {
        const GatewayMarket now = market_flow.load(std::memory_order_relaxed);
        if (now == GatewayMarket::paused) {
            co_await pause(step);
            continue;
        }
        const bool flat_out = market.depth_rate <= 0.0 || now == GatewayMarket::flooding;
        owed += flat_out ? 256.0 : market.depth_rate / 100.0;
        while (owed >= 1.0 && (!market.depth_count || sent < *market.depth_count)) {
            owed -= 1.0;
            send_row(side_of(random), position_of(random), 1);
            ++sent;
        }
        publish();
        if (flat_out) {
            co_await wait_room(c);
        } else {
            co_await pause(step);
        }
    }
    shared->depth_req = -1;  // cancelled: the trades leave its rows alone
    update(index, [&](GatewayConnectionRecord& r) { r.depth_sent = sent; });
    publish();
}

void FakeGateway::Impl::publish_book(std::size_t index, const SyntheticBook& book) {
    update(index, [&](GatewayConnectionRecord& r) {
        r.depth_rows_sent = book.rows_sent;
        r.book = book.slots;
    });
}

asio::awaitable<void> FakeGateway::Impl::synthetic_trades(std::shared_ptr<Client> c, std::size_t index,
                                                          std::shared_ptr<SyntheticBook> shared, std::int32_t req,
                                                          std::shared_ptr<bool> cancelled) {
    const auto& market = config.synthetic;
    std::mt19937 random(static_cast<unsigned>(req) * 104729U);
    std::uniform_int_distribution<int> ticks(-3, 3);
    std::uniform_int_distribution<int> lots(1, 5);
    std::uniform_int_distribution<int> side_of(0, 1);
    std::uniform_int_distribution<int> best_of(0, 1);  // the two rows at each side's best price
    std::uniform_int_distribution<int> off_book(0, 7);
    while (!*cancelled && c->open) {
        if (market_flow.load(std::memory_order_relaxed) == GatewayMarket::paused) {
            co_await pause(std::chrono::milliseconds(10));
            continue;
        }
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        const std::int64_t size = lots(random) * 100;
        // Against a row at the best price, on its venue, which then shows
        // that much less; a fixed count of depth updates leaves the book to
        // the depth stream alone. One print in eight is reported
        // off-exchange.
        GatewayBookRow* row = nullptr;
        if (shared->depth_req >= 0 && !market.depth_count && off_book(random) != 0) {
            const int side = side_of(random);
            const int position = std::min(best_of(random), shared->rows - 1);
            GatewayBookRow& slot = shared->slots[static_cast<std::size_t>(side * shared->rows + position)];
            if (!slot.market_maker.empty()) row = &slot;
        }
        if (row && row->size <= size) {
            // A row the prints have worn down is topped up first, as a
            // venue's quote is replenished.
            row->size += 1000;
            send(c, depth_l2(shared->depth_req, row->position, row->market_maker, 1, row->side, row->price,
                             size_text(static_cast<double>(row->size)), true));
            ++shared->rows_sent;
        }
        if (row) {
            const std::int64_t traded = size;
            send(c, tick_by_tick_last(req, now, row->price, size_text(static_cast<double>(traded)),
                                      print_exchange_of(row->market_maker)));
            row->size -= traded;
            send(c, depth_l2(shared->depth_req, row->position, row->market_maker, 1, row->side, row->price,
                             size_text(static_cast<double>(row->size)), true));
            ++shared->rows_sent;
            publish_book(index, *shared);
        } else {
            const double price = market.mid + ticks(random) * market.tick;
            send(c, tick_by_tick_last(req, now, price, size_text(static_cast<double>(size)), kOffExchange));
        }
        co_await pause(market.trade_interval);
    }
}

asio::awaitable<void> FakeGateway::Impl::synthetic_volume(std::shared_ptr<Client> c, std::int32_t req,
                                                          std::shared_ptr<bool> cancelled) {
    const auto& market = config.synthetic;
    double volume = 1'250'000.0;
    while (!*cancelled && c->open) {
        if (market_flow.load(std::memory_order_relaxed) == GatewayMarket::paused) {
            co_await pause(std::chrono::milliseconds(10));
            continue;
        }
        volume += 1'200.0;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
        const double vwap = market.mid - 0.0123;
        send(c, tick_price(req, 4, market.mid));
        send(c, tick_size(req, 8, size_text(volume)));
        send(c, tick_string(req, 48, fmt::format("{};100;{};{};{};false", market.mid, ms, volume, vwap)));
        co_await pause(market.volume_interval);
    }
}

FakeGateway::FakeGateway(FakeGatewayConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(impl_->config.host, ec);
    if (ec) throw std::runtime_error("fake gateway: bad host " + impl_->config.host);
    const tcp::endpoint endpoint(address, impl_->config.port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error("fake gateway: cannot listen on " + impl_->config.host + ": " + ec.message());
    impl_->bound_port = impl_->acceptor.local_endpoint().port();
}

FakeGateway::~FakeGateway() { stop(); }

void FakeGateway::start() {
    if (impl_->thread.joinable()) return;
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

void FakeGateway::stop() {
    if (!impl_->thread.joinable()) return;
    asio::post(impl_->io, [this] {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
        for (auto& weak : impl_->clients) {
            if (auto c = weak.lock()) c->close();
        }
        impl_->io.stop();
    });
    impl_->thread.join();
}

void FakeGateway::drop_connections() {
    asio::post(impl_->io, [this] {
        for (auto& weak : impl_->clients) {
            if (auto c = weak.lock()) c->close();
        }
    });
}

void FakeGateway::set_market(GatewayMarket market) { impl_->market_flow.store(market); }

std::uint16_t FakeGateway::port() const { return impl_->bound_port; }

std::vector<GatewayConnectionRecord> FakeGateway::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

bool FakeGateway::wait_for(const GatewayRecordsPredicate& pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return pred(impl_->records); });
}

}  // namespace ladderscope::fake_gateway
