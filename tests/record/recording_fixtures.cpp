#include "recording_fixtures.hpp"

#include "book/sound_figures.hpp"

#include <algorithm>
#include <array>

#include "record/block_codec.hpp"
#include "record/recording_file.hpp"
#include "support/test_platform.hpp"

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

namespace ladderscope {

void PrintTo(const Record& record, std::ostream* os) {
    *os << record_kind_name(kind_of(record)) << "@" << time_of(record);
    if (const auto* d = std::get_if<RecordedDepth>(&record)) {
        const auto& op = d->operation;
        *os << "{" << op.market_maker << " " << op.price << " x" << op.size << " #" << op.position << " side "
            << static_cast<int>(op.side) << " op " << static_cast<int>(op.operation) << "}";
    }
}

}  // namespace ladderscope

namespace ladderscope::testing {

RecordingHeader sample_header() {
    RecordingHeader h;
    h.symbol = "ABAT";
    h.protocol = "quic-tunnel";
    h.depth = 20;
    h.wall_start_ns = 1'717'430'400'000'000'000;
    h.monotonic_start_ns = 86'400'123'456'789;
    return h;
}

Keyframe sample_keyframe(std::int64_t t_ns) {
    Keyframe k;
    k.t_ns = t_ns;
    k.bids = {{"NSDQ", 10.00, 300, 0}, {"ARCA", 9.99, 100, 1}, {"EDGX", 9.98, 5000, 2}};
    k.asks = {{"MEMX", 10.01, 200, 0}, {"", 10.02, 0, 7}};
    k.stats.last_best_bid = 10.0;
    k.stats.pressure_history = {1.0, 1.5, 0.25};
    k.stats.imbalance5 = {0.1, -0.2};
    k.stats.imbalance20 = {0.1, -0.2, 0.3};
    k.stats.imbalance100 = {0.5};
    k.stats.sum5 = -0.1;
    k.stats.sum20 = 0.2;
    k.stats.sum100 = 0.5;
    k.stats.tick_directions = {1, -1, 1};
    k.volume = {1'234'567.0, 10.004};
    k.tape = {{"09:30:00", 10.0, 100, "IEX"}, {"09:30:01", 10.01, 250, "NSDQ"}};
    k.luld = LuldBand{11.0, 9.0};
    k.company = CompanyMessage{CompanyInfo{"American Battery Technology", "Industrial", "Metals"}};
    k.depth_status = "market depth reset";
    return k;
}

RecordedDepth sample_depth(std::int64_t t_ns, int i) {
    static const char* const makers[] = {"NSDQ", "ARCA", "EDGX", "MEMX", "BATS"};
    RecordedDepth r;
    r.t_ns = t_ns;
    r.operation.market_maker = makers[i % 5];
    r.operation.price = 10.00 + 0.01 * (i % 7);
    r.operation.size = 100 * (1 + i % 13);
    r.operation.position = i % 10;
    r.operation.side = i % 2 == 0 ? Side::bid : Side::ask;
    r.operation.operation = static_cast<DepthAction>(i % 3);
    return r;
}

std::vector<Record> one_of_each_kind() {
    Keyframe bare;  // nothing received yet: nothing optional present
    bare.t_ns = 9;
    Keyframe absent_company = sample_keyframe(10);
    absent_company.company = CompanyMessage{};  // received: "no details found"
    absent_company.stats.last_best_bid.reset();
    return {
        sample_depth(1, 4),
        RecordedDepth{std::numeric_limits<std::int64_t>::max(),
                      {"", -0.0, kMaxSize, std::numeric_limits<std::int32_t>::min(),
                       Side::ask, DepthAction::remove}},
        RecordedTrade{2, {"09:30:00.123", 10.01, 100, "IEX"}},
        RecordedVolume{3, {0.0, 10.5}},
        RecordedCompany{4, CompanyInfo{"Ünïcode Corp — ✓", "", "Metals"}},
        RecordedCompany{5, std::nullopt},
        RecordedDepthStatus{6, "market depth reset"},
        RecordedLuld{7, {11.25, 9.75}},
        RecordedHealth{8, HealthChange::gap, 17, FeedLink::connecting},
        RecordedHealth{-8, HealthChange::reconnect, 0, FeedLink::reconnecting},
        RecordedHealth{8, HealthChange::link, 0, FeedLink::up},
        RecordedTick{12},
        bare,
        absent_company,
        sample_keyframe(11),
    };
}

std::vector<Record> depth_feed(int count, int keyframe_every) {
    constexpr std::int64_t ms = 1'000'000;
    std::vector<Record> out;
    for (int i = 1; i <= count; ++i) {
        out.emplace_back(sample_depth(i * ms, i));
        if (keyframe_every > 0 && i % keyframe_every == 0) out.emplace_back(sample_keyframe(i * ms));
    }
    return out;
}

RecordingWriterOptions small_blocks(std::size_t block_bytes) {
    RecordingWriterOptions o;
    o.block_bytes = block_bytes;
    o.flush_after = std::chrono::hours(1);
    o.queue_capacity = 8192;
    return o;
}

Expected<void> MemorySink::write(std::span<const std::uint8_t> bytes) {
    bytes_->insert(bytes_->end(), bytes.begin(), bytes.end());
    return {};
}

Bytes write_recording(const std::vector<Record>& records, RecordingWriterOptions options,
                      const RecordingHeader& header) {
    auto bytes = std::make_shared<Bytes>();
    RecordingWriter writer(std::make_unique<MemorySink>(bytes), header, options);
    for (const auto& r : records) {
        if (!writer.push(r)) throw std::runtime_error("the writer dropped a record");
    }
    if (auto closed = writer.close(); !closed) throw std::runtime_error(closed.error());
    if (writer.lost() != 0 || writer.refused() != 0) throw std::runtime_error("the writer lost records");
    return std::move(*bytes);
}

Bytes large_block_recording() {
    Bytes out = encode_file_start(sample_header());
    BlockBuilder builder(19);
    const Record tick = RecordedTick{0};
    while (builder.add(tick) == BlockAdd::added) {
    }
    Bytes block;
    if (auto made = builder.finish(BlockKind::data, block); !made) throw std::runtime_error(made.error());
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

std::vector<Record> read_all(RecordCursor cursor) {
    std::vector<Record> out;
    while (const Record* r = cursor.next()) out.push_back(*r);
    return out;
}

std::vector<Record> read_all(RecordingReader& reader) { return read_all(reader.records()); }

RecordingReader open_bytes(Bytes bytes) {
    auto reader = RecordingReader::from_bytes(std::move(bytes));
    if (!reader) throw std::runtime_error(reader.error());
    return std::move(*reader);
}

std::uint64_t index_offset_of(const Bytes& closed) {
    if (closed.size() < kTrailerSize) throw std::runtime_error("no trailer");
    std::array<std::uint8_t, kTrailerSize> tail;
    std::copy(closed.end() - kTrailerSize, closed.end(), tail.begin());
    auto trailer = parse_trailer(tail);
    if (!trailer) throw std::runtime_error(trailer.error());
    return trailer->index_offset;
}

Bytes first_bytes(const Bytes& bytes, std::uint64_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

Bytes without_index(const Bytes& closed) { return first_bytes(closed, index_offset_of(closed)); }

Bytes with_index(const Bytes& unclosed, const std::vector<BlockEntry>& entries) {
    Bytes out = unclosed;
    if (!entries.empty()) {
        BlockBuilder builder(3);
        for (const auto& e : entries) {
            if (builder.add(e) != BlockAdd::added) throw std::runtime_error("too many index entries");
        }
        Bytes block;
        if (auto made = builder.finish(BlockKind::index, block); !made) throw std::runtime_error(made.error());
        out.insert(out.end(), block.begin(), block.end());
    }
    const auto trailer = encode_trailer(Trailer{unclosed.size(), entries.size(), entries.empty() ? 0u : 1u});
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

TempDir::TempDir() {
    path_ = make_temp_folder("ladderscope-record");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace ladderscope::testing
