#include "record/recording_reader.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "record/block_codec.hpp"
#include "record/block_locator.hpp"
#include "record/byte_source.hpp"
#include "record/zstd_frame.hpp"

namespace ladderscope {

struct RecordingReader::State {
    std::unique_ptr<ByteSource> source;
    RecordingHeader header;
    BlockMap map;
    ZstdDecompressor zstd;
    std::vector<std::uint8_t> payload;
    std::vector<bool> reported;  // per block: its damage was warned of
    BlockRecords open_block;     // the block read last, checked whole
    std::optional<std::size_t> open_index;

    void warn(std::size_t i, const std::string& why) {
        if (reported[i]) return;
        reported[i] = true;
        const std::uint64_t offset = map.blocks[i].offset;
        map.warnings.add(WarningKind::damaged_block, offset,
                         "damaged block at offset " + std::to_string(offset) + " skipped: " + why);
    }

    Expected<void> load(const BlockEntry& entry) {
        std::array<std::uint8_t, kBlockHeaderSize> head;
        if (!source->read(entry.offset, head)) return make_error("it cannot be read");
        auto h = parse_block_header(head);
        if (!h) return make_error(h.error());
        if (h->kind != entry.kind || h->record_count != entry.record_count || h->first_t_ns != entry.first_t_ns ||
            h->last_t_ns != entry.last_t_ns) {
            return make_error("its header does not match the index");
        }
        payload.resize(h->compressed_length);
        if (!source->read(entry.offset + kBlockHeaderSize, payload)) return make_error("it is cut short");
        return open_block.open(*h, payload, zstd);
    }

    // Loads the block and decodes every record of it once, keeping those
    // from `first` (at most `max`, in `out`); the block is left positioned
    // after them.
    Expected<void> check_whole(const BlockEntry& entry, std::size_t first, std::size_t max, std::vector<Record>& out) {
        if (auto loaded = load(entry); !loaded) return loaded;
        std::vector<Record> scratch;
        std::optional<BlockRecords::Position> resume;
        while (!open_block.at_end()) {
            const std::size_t at = open_block.position().taken;
            const bool keep = at >= first && !resume;
            const std::size_t want = keep ? max : std::min(kRecordBatch, first > at ? first - at : kRecordBatch);
            if (auto got = open_block.next(keep ? out : scratch, want); !got) return got;
            if (keep) resume = open_block.position();
        }
        if (resume) open_block.seek(*resume);
        return {};
    }

    std::vector<Record> read(std::size_t i, std::size_t first, std::size_t max) {
        std::vector<Record> out;
        const BlockEntry& entry = map.blocks.at(i);
        if (max == 0 || first >= entry.record_count) return out;
        if (open_index == i && open_block.position().taken == first) {
            if (auto got = open_block.next(out, max); got) return out;
        }
        open_index.reset();
        if (auto checked = check_whole(entry, first, max, out); !checked) {
            warn(i, checked.error());
            out.clear();
            return out;
        }
        open_index = i;
        return out;
    }
};

namespace {

Expected<std::unique_ptr<RecordingReader::State>> open_state(std::unique_ptr<ByteSource> source) {
    std::array<std::uint8_t, kFileStartSize> start_bytes;
    if (!source->read(0, start_bytes)) {
        return make_error(source->size() == 0 ? "not a recording: the file is empty"
                                              : "not a recording: the file is too short");
    }
    auto start = parse_file_start(start_bytes);
    if (!start) return make_error(start.error());
    std::vector<std::uint8_t> header_bytes(start->header_length);
    if (!source->read(kFileStartSize, header_bytes)) return make_error("the recording ends inside its header");
    auto header = parse_header_record(*start, header_bytes);
    if (!header) return make_error(header.error());

    auto state = std::make_unique<RecordingReader::State>();
    state->source = std::move(source);
    state->header = std::move(*header);
    state->map = locate_blocks(*state->source, kFileStartSize + start->header_length, state->zstd);
    state->reported.assign(state->map.blocks.size(), false);
    return state;
}

}  // namespace

RecordingReader::RecordingReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
RecordingReader::RecordingReader(RecordingReader&&) noexcept = default;
RecordingReader& RecordingReader::operator=(RecordingReader&&) noexcept = default;
RecordingReader::~RecordingReader() = default;

Expected<RecordingReader> RecordingReader::open(const std::filesystem::path& path) {
    auto source = open_file_source(path);
    if (!source) return make_error(source.error());
    auto state = open_state(std::move(*source));
    if (!state) return make_error(path.string() + ": " + state.error());
    return RecordingReader(std::move(*state));
}

Expected<RecordingReader> RecordingReader::from_bytes(std::vector<std::uint8_t> bytes) {
    auto state = open_state(make_memory_source(std::move(bytes)));
    if (!state) return make_error(state.error());
    return RecordingReader(std::move(*state));
}

const RecordingHeader& RecordingReader::header() const noexcept { return state_->header; }
const std::vector<BlockEntry>& RecordingReader::blocks() const noexcept { return state_->map.blocks; }
bool RecordingReader::indexed() const noexcept { return state_->map.from_index; }
const std::vector<RecordingWarning>& RecordingReader::warnings() const noexcept {
    return state_->map.warnings.all();
}

std::uint64_t RecordingReader::untold_damage() const noexcept { return state_->map.warnings.untold(); }

std::vector<Record> RecordingReader::read_records(std::size_t block, std::size_t first, std::size_t max) {
    return state_->read(block, first, max);
}

RecordCursor RecordingReader::records(std::size_t from_block) { return RecordCursor(state_.get(), from_block); }

SeekResult RecordingReader::seek(std::int64_t t_ns) {
    const auto& blocks = state_->map.blocks;
    for (std::size_t i = blocks.size(); i-- > 0;) {
        if (blocks[i].kind != BlockKind::keyframe || blocks[i].first_t_ns > t_ns) continue;
        auto records = state_->read(i, 0, kRecordBatch);
        if (records.size() == 1) {
            if (auto* keyframe = std::get_if<Keyframe>(&records.front())) {
                return SeekResult{std::move(*keyframe), RecordCursor(state_.get(), i + 1)};
            }
        }
    }
    return SeekResult{std::nullopt, RecordCursor(state_.get(), 0)};
}

void RecordCursor::fill() {
    const auto& blocks = state_->map.blocks;
    while (at_ == records_.size() && block_ < blocks.size()) {
        const std::uint32_t count = blocks[block_].record_count;
        if (taken_ >= count) {
            ++block_;
            taken_ = 0;
            continue;
        }
        records_ = state_->read(block_, taken_, kRecordBatch);
        at_ = 0;
        taken_ = records_.empty() ? count : taken_ + records_.size();
    }
}

const Record* RecordCursor::next() {
    fill();
    if (at_ == records_.size()) return nullptr;
    return &records_[at_++];
}

}  // namespace ladderscope
