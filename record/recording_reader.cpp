#include "record/recording_reader.hpp"

#include <string>
#include <unordered_set>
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
    std::unordered_set<std::uint64_t> reported;  // offsets of damaged blocks already warned of

    void warn(std::uint64_t offset, std::string text) {
        if (!reported.insert(offset).second) return;
        map.warnings.push_back({WarningKind::damaged_block, offset, std::move(text)});
    }

    Expected<std::vector<Record>> load(const BlockEntry& entry) {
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
        return decode_block_records(*h, payload, zstd);
    }

    std::vector<Record> read(std::size_t i) {
        const BlockEntry& entry = map.blocks.at(i);
        auto records = load(entry);
        if (records) return std::move(*records);
        warn(entry.offset, "damaged block at offset " + std::to_string(entry.offset) + " skipped: " + records.error());
        return {};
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
const std::vector<RecordingWarning>& RecordingReader::warnings() const noexcept { return state_->map.warnings; }

std::vector<Record> RecordingReader::read_block(std::size_t i) { return state_->read(i); }

RecordCursor RecordingReader::records() { return RecordCursor(state_.get(), 0); }

SeekResult RecordingReader::seek(std::int64_t t_ns) {
    const auto& blocks = state_->map.blocks;
    for (std::size_t i = blocks.size(); i-- > 0;) {
        if (blocks[i].kind != BlockKind::keyframe || blocks[i].first_t_ns > t_ns) continue;
        auto records = state_->read(i);
        if (records.size() == 1) {
            if (auto* keyframe = std::get_if<Keyframe>(&records.front())) {
                return SeekResult{std::move(*keyframe), RecordCursor(state_.get(), i + 1)};
            }
        }
    }
    return SeekResult{std::nullopt, RecordCursor(state_.get(), 0)};
}

const Record* RecordCursor::next() {
    while (at_ == records_.size()) {
        if (block_ >= state_->map.blocks.size()) return nullptr;
        records_ = state_->read(block_++);
        at_ = 0;
    }
    return &records_[at_++];
}

}  // namespace ladderscope
