// `ladderscope export`: a recording written by the real writer, exported as
// trades, depth operations and book levels, with time windows, quoting, the
// output file, and the errors of bad arguments and unreadable files.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "record/csv_export.hpp"
#include "record/export_command.hpp"
#include "record/recording_file.hpp"
#include "record/recording_warning.hpp"
#include "record/recording_writer.hpp"
#include "recording_fixtures.hpp"
#include "support/test_platform.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
using namespace ladderscope::testing;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// 2024-06-03 14:30:00 UTC: 09:30:00 in the test's time zone, five hours
// behind UTC all year, so that a time shown in UTC cannot pass for local.
constexpr std::int64_t kWallStartNs = 1'717'425'000'000'000'000;
constexpr const char* kTimeZone = "EST5";

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        set_env("TZ", zone);
        reread();
    }
    ~ScopedTimeZone() {
        set_env("TZ", old_);
        reread();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // The C runtime's own tzset: the Windows CRT reads "EST5" from TZ too.
    static void reread() {
#ifdef _WIN32
        ::_tzset();
#else
        ::tzset();
#endif
    }
    std::optional<std::string> old_;
};

RecordingHeader header() {
    RecordingHeader h = sample_header();
    h.wall_start_ns = kWallStartNs;
    return h;
}

RecordedDepth depth(std::int64_t t_ns, Side side, DepthAction action, std::int32_t position, std::string maker,
                    double price, std::int64_t size) {
    return RecordedDepth{t_ns, DepthOperation{std::move(maker), price, size, position, side, action}};
}

RecordedTrade trade(std::int64_t t_ns, double price, std::int64_t size, std::string exchange, std::string time) {
    return RecordedTrade{t_ns, TradeRecord{std::move(time), price, size, std::move(exchange)}};
}

// A bid of two makers at 10, an ask, a trade, a bid moved down; then a
// keyframe that replaces the whole book, and a delete of the keyframe's ask;
// with the depth forwarder's ticks where the book changed.
std::vector<Record> session_records() {
    Keyframe keyframe;
    keyframe.t_ns = 3'000'000'000;
    keyframe.bids = {{"MEMX", 9.98, 500, 0}};
    keyframe.asks = {{"EDGX", 10.02, 50, 3}};
    return {
        depth(1'000'000, Side::bid, DepthAction::insert, 0, "NSDQ", 10.00, 300),
        depth(2'000'000, Side::ask, DepthAction::insert, 0, "ARCA", 10.01, 200),
        RecordedTick{100'000'000},
        depth(500'000'000, Side::bid, DepthAction::insert, 1, "ARCA", 10.00, 100),
        RecordedTick{500'000'000},
        RecordedVolume{600'000'000, VolumeRecord{1000.0, 10.0}},
        trade(1'250'000'000, 10.01, 100, "NSDQ", "09:30:01"),
        depth(2'000'000'000, Side::bid, DepthAction::update, 0, "NSDQ", 9.99, 300),
        RecordedTick{2'100'000'000},
        keyframe,
        depth(4'000'000'000, Side::ask, DepthAction::remove, 3, "EDGX", 10.02, 0),
        RecordedTick{4'100'000'000},
        trade(4'500'000'000, 10.005, 250, "IEX", "09:30:04"),
        trade(4'999'999'999, 10.02, 50, "MEMX", "09:30:04"),  // the second's last nanosecond
    };
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

class ExportCommandTest : public ::testing::Test {
protected:
    void SetUp() override { write_recording_file(recording_, session_records()); }

    void write_recording_file(const fs::path& path, const std::vector<Record>& records,
                              const RecordingHeader& head = header()) {
        RecordingWriter writer(path, head);
        for (const Record& record : records) ASSERT_TRUE(writer.push(record));
        ASSERT_TRUE(writer.close());
    }

    void write_bytes(const fs::path& path, const Bytes& bytes) {
        write_file(path, std::string(bytes.begin(), bytes.end()));
    }

    // Runs `export ARGS...`.
    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), "export");
        std::vector<const char*> argv;
        for (const auto& arg : args) argv.push_back(arg.c_str());
        std::ostringstream out, err;
        const int code = run_export_command(static_cast<int>(argv.size()), argv.data(), out, err);
        return {code, out.str(), err.str()};
    }

    ScopedTimeZone zone_{kTimeZone};
    TempDir dir_;
    fs::path recording_ = dir_.path() / "ABAT.lsrec";
};

TEST_F(ExportCommandTest, EachTableAsCsv) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* csv;
    };
    const Case cases[] = {
        {"trades",
         {"--what", "trades"},
         "time,t_ns,price,size,exchange,trade_time\n"
         "09:30:01.250,1250000000,10.01,100,NSDQ,09:30:01\n"
         "09:30:04.500,4500000000,10.005,250,IEX,09:30:04\n"
         "09:30:04.999,4999999999,10.02,50,MEMX,09:30:04\n"},
        {"depth",
         {"--what", "depth"},
         "time,t_ns,side,action,position,market_maker,price,size\n"
         "09:30:00.001,1000000,bid,insert,0,NSDQ,10,300\n"
         "09:30:00.002,2000000,ask,insert,0,ARCA,10.01,200\n"
         "09:30:00.500,500000000,bid,insert,1,ARCA,10,100\n"
         "09:30:02.000,2000000000,bid,update,0,NSDQ,9.99,300\n"
         "09:30:04.000,4000000000,ask,delete,3,EDGX,10.02,0\n"},
        // A row at each depth tick. Sizes summed over makers at a price; the
        // keyframe replaces the book, so its rows (and positions) are what
        // the last delete meets.
        {"book of two levels",
         {"--what", "book", "--levels", "2"},
         "time,t_ns,bid1_price,bid1_size,bid2_price,bid2_size,ask1_price,ask1_size,ask2_price,ask2_size\n"
         "09:30:00.100,100000000,10,300,,,10.01,200,,\n"
         "09:30:00.500,500000000,10,400,,,10.01,200,,\n"
         "09:30:02.100,2100000000,10,100,9.99,300,10.01,200,,\n"
         "09:30:04.100,4100000000,9.98,500,,,,,,\n"},
        {"book of one level",
         {"--what", "book", "--levels", "1", "--from", "09:30:02"},
         "time,t_ns,bid1_price,bid1_size,ask1_price,ask1_size\n"
         "09:30:02.100,2100000000,10,100,10.01,200\n"
         "09:30:04.100,4100000000,9.98,500,,\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.insert(args.begin(), recording_.string());
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.code, kExportDone);
        EXPECT_EQ(outcome.out, c.csv);
        EXPECT_THAT(outcome.err, IsEmpty());
    }
}

// A recording of the first format version has no ticks: a row follows each
// depth operation.
TEST_F(ExportCommandTest, AVersionOneRecordingHasABookRowPerDepthOperation) {
    RecordingHeader v1 = header();
    v1.format_version = 1;
    std::vector<Record> records = session_records();
    std::erase_if(records, [](const Record& r) { return kind_of(r) == RecordKind::tick; });
    write_recording_file(recording_, records, v1);
    const Outcome outcome = run({recording_.string(), "--what", "book", "--levels", "2"});
    EXPECT_EQ(outcome.code, kExportDone);
    EXPECT_EQ(outcome.out,
              "time,t_ns,bid1_price,bid1_size,bid2_price,bid2_size,ask1_price,ask1_size,ask2_price,ask2_size\n"
              "09:30:00.001,1000000,10,300,,,,,,\n"
              "09:30:00.002,2000000,10,300,,,10.01,200,,\n"
              "09:30:00.500,500000000,10,400,,,10.01,200,,\n"
              "09:30:02.000,2000000000,10,100,9.99,300,10.01,200,,\n"
              "09:30:04.000,4000000000,9.98,500,,,,,,\n");
}

// Records the recorder lost (its queue was full): every table still exports,
// and a warning names each place and count, for the rows after it may be
// wrong until the next keyframe.
TEST_F(ExportCommandTest, RecordsTheRecorderLostAreWarnedOfWithTheirPlace) {
    std::vector<Record> records = session_records();
    const auto at = std::find_if(records.begin(), records.end(), [](const Record& r) {
        return kind_of(r) != RecordKind::keyframe && time_of(r) >= 2'000'000'000;
    });
    records.insert(at, RecordedHealth{2'000'000'000, HealthChange::lost, 1234, FeedLink::connecting});
    write_recording_file(recording_, records);
    for (const char* table : {"trades", "depth", "book"}) {
        SCOPED_TRACE(table);
        const Outcome outcome = run({recording_.string(), "--what", table});
        EXPECT_EQ(outcome.code, kExportDone);
        EXPECT_EQ(outcome.err,
                  "warning: the recorder lost 1234 records at 2.000 s into the recording; the rows after it may be "
                  "wrong until the next keyframe\n");
    }
}

TEST_F(ExportCommandTest, BookHasFiveLevelsPerSideUnlessTold) {
    const Outcome outcome = run({recording_.string(), "--what", "book"});
    ASSERT_EQ(outcome.code, kExportDone);
    const auto lines = lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("time,t_ns,bid1_price,bid1_size,"));
    EXPECT_THAT(lines[0], ::testing::EndsWith(",bid5_price,bid5_size,ask1_price,ask1_size,"
                                              "ask2_price,ask2_size,ask3_price,ask3_size,ask4_price,ask4_size,"
                                              "ask5_price,ask5_size"));
    for (const auto& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), ','), 21) << line;
    EXPECT_EQ(lines[3], "09:30:02.100,2100000000,10,100,9.99,300,,,,,,,10.01,200,,,,,,,,");
}

TEST_F(ExportCommandTest, WindowKeepsRowsWithinBothEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> t_ns;  // the rows kept
    };
    const Case cases[] = {
        {"from a millisecond", {"--what", "depth", "--from", "09:30:00.002"},
         {"2000000", "500000000", "2000000000", "4000000000"}},
        {"to a whole second takes all of it", {"--what", "depth", "--to", "09:30:00"},
         {"1000000", "2000000", "500000000"}},
        {"both ends", {"--what", "depth", "--from", "09:30:00.500", "--to", "09:30:02.000"},
         {"500000000", "2000000000"}},
        {"one second", {"--what", "trades", "--from", "09:30:04", "--to", "09:30:04"}, {"4500000000", "4999999999"}},
        {"one millisecond", {"--what", "trades", "--from", "09:30:04.999", "--to", "09:30:04.999"}, {"4999999999"}},
        {"to a millisecond before a trade", {"--what", "trades", "--to", "09:30:04.499"}, {"1250000000"}},
        {"one-digit hour", {"--what", "trades", "--from", "9:30:02"}, {"4500000000", "4999999999"}},
        {"nothing inside", {"--what", "trades", "--from", "10:00:00"}, {}},
        {"before the start", {"--what", "trades", "--to", "09:29:59.999"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.insert(args.begin(), recording_.string());
        const Outcome outcome = run(args);
        ASSERT_EQ(outcome.code, kExportDone) << outcome.err;
        auto lines = lines_of(outcome.out);
        ASSERT_FALSE(lines.empty());
        std::vector<std::string> kept;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto first = lines[i].find(',');
            kept.push_back(lines[i].substr(first + 1, lines[i].find(',', first + 1) - first - 1));
        }
        EXPECT_EQ(kept, c.t_ns);
    }
}

TEST_F(ExportCommandTest, QuotesWireTextsThatNeedIt) {
    const fs::path odd = dir_.path() / "odd.lsrec";
    write_recording_file(odd, {
                                  trade(0, 10.0, 1, "A,B", "09:30 \"late\""),
                                  depth(1'000'000, Side::bid, DepthAction::insert, 0, "say \"hi\"", 10.0, 5),
                                  depth(2'000'000, Side::ask, DepthAction::insert, 0, "two\nlines", 11.0, 6),
                                  depth(3'000'000, Side::ask, DepthAction::insert, 1, "cr\r", 12.0, 7),
                              });
    const Outcome trades = run({odd.string(), "--what", "trades"});
    EXPECT_EQ(trades.out,
              "time,t_ns,price,size,exchange,trade_time\n"
              "09:30:00.000,0,10,1,\"A,B\",\"09:30 \"\"late\"\"\"\n");
    const Outcome depths = run({odd.string(), "--what", "depth"});
    EXPECT_EQ(depths.out,
              "time,t_ns,side,action,position,market_maker,price,size\n"
              "09:30:00.001,1000000,bid,insert,0,\"say \"\"hi\"\"\",10,5\n"
              "09:30:00.002,2000000,ask,insert,0,\"two\nlines\",11,6\n"
              "09:30:00.003,3000000,ask,insert,1,\"cr\r\",12,7\n");
}

TEST_F(ExportCommandTest, OutWritesTheFileWholeAndLeavesNothingElse) {
    const fs::path csv = dir_.path() / "depth.csv";
    write_file(csv, "an older export, longer than the new one will be ......................................"
                    "........................................................................................"
                    "........................................................................................"
                    "........................................................................................");
    const Outcome to_file = run({recording_.string(), "--what", "depth", "--out", csv.string()});
    ASSERT_EQ(to_file.code, kExportDone) << to_file.err;
    EXPECT_THAT(to_file.out, IsEmpty());
    EXPECT_EQ(read_file(csv), run({recording_.string(), "--what", "depth"}).out);
    EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"ABAT.lsrec", "depth.csv"}));
}

#ifndef _WIN32  // FIFOs, and links without privileges, are POSIX's
// A link is followed, and what is not a regular file is written into, never
// replaced (a device such as /dev/null must survive an export into it).
TEST_F(ExportCommandTest, OutFollowsLinksAndWritesIntoPipes) {
    const std::string expected = run({recording_.string(), "--what", "trades"}).out;

    const fs::path real = dir_.path() / "real.csv";
    const fs::path link = dir_.path() / "link.csv";
    write_file(real, "old\n");
    fs::create_symlink(real.filename(), link);
    EXPECT_EQ(run({recording_.string(), "--what", "trades", "--out", link.string()}).code, kExportDone);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(real), expected);

    const fs::path pipe = dir_.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Open for reading first, so that the export's open does not wait for a reader.
    const int reader = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Outcome outcome = run({recording_.string(), "--what", "trades", "--out", pipe.string()});
    std::string received(64 * 1024, '\0');
    const ssize_t n = ::read(reader, received.data(), received.size());
    ::close(reader);
    EXPECT_EQ(outcome.code, kExportDone) << outcome.err;
    received.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"ABAT.lsrec", "link.csv", "pipe", "real.csv"}));
}
#endif

TEST_F(ExportCommandTest, FailedExportLeavesAnOlderOutputAsItWas) {
    // A recording cut inside its first block: it opens, but holds nothing.
    const Bytes whole = write_recording(session_records(), small_blocks(), header());
    const auto first_block = RecordingReader::from_bytes(whole).value().blocks().at(0).offset;
    const fs::path cut = dir_.path() / "cut.lsrec";
    write_bytes(cut, first_bytes(whole, first_block + kBlockHeaderSize + 3));
    const fs::path csv = dir_.path() / "old.csv";
    write_file(csv, "kept\n");

    const Outcome outcome = run({cut.string(), "--what", "trades", "--out", csv.string()});
    EXPECT_EQ(outcome.code, kExportFailed);
    EXPECT_THAT(outcome.err, HasSubstr("warning: "));
    EXPECT_THAT(outcome.err, HasSubstr("ladderscope export: " + cut.string() + ": no record could be read"));
    EXPECT_EQ(read_file(csv), "kept\n");
    EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"ABAT.lsrec", "cut.lsrec", "old.csv"}));
}

TEST_F(ExportCommandTest, DamagedBlockIsWarnedOfAndTheRestExported) {
    Bytes bytes = write_recording(session_records(), small_blocks(64), header());
    const auto blocks = RecordingReader::from_bytes(bytes).value().blocks();
    ASSERT_GE(blocks.size(), 3u);
    ASSERT_EQ(blocks.front().kind, BlockKind::data);
    bytes.at(blocks.front().offset + kBlockHeaderSize + 1) ^= 0xFF;
    const fs::path damaged = dir_.path() / "damaged.lsrec";
    write_bytes(damaged, bytes);

    const Outcome whole = run({recording_.string(), "--what", "depth"});
    const Outcome outcome = run({damaged.string(), "--what", "depth"});
    EXPECT_EQ(outcome.code, kExportDone);
    EXPECT_THAT(outcome.err, ::testing::StartsWith("warning: damaged block at offset "));
    EXPECT_EQ(lines_of(outcome.err).size(), 1u);
    const auto rows = lines_of(outcome.out);
    EXPECT_EQ(rows.front(), lines_of(whole.out).front());
    EXPECT_LT(rows.size(), lines_of(whole.out).size());
    EXPECT_GT(rows.size(), 1u);
}

// An index that checks out but leaves a block out: the blocks are found by
// a scan instead, so every row is exported, with one warning.
TEST_F(ExportCommandTest, IndexThatLeavesOutABlockGivesWayToAScan) {
    const Bytes bytes = write_recording(session_records(), small_blocks(64), header());
    auto blocks = RecordingReader::from_bytes(bytes).value().blocks();
    ASSERT_GE(blocks.size(), 3u);
    const std::uint64_t left_out = blocks[1].offset;
    blocks.erase(blocks.begin() + 1);
    const fs::path partial = dir_.path() / "partial.lsrec";
    write_bytes(partial, with_index(without_index(bytes), blocks));

    const Outcome whole = run({recording_.string(), "--what", "depth"});
    const Outcome outcome = run({partial.string(), "--what", "depth"});
    EXPECT_EQ(outcome.code, kExportDone);
    EXPECT_EQ(outcome.out, whole.out);
    EXPECT_EQ(lines_of(outcome.err),
              (std::vector<std::string>{"warning: the recording's index is damaged (the index leaves out the bytes at "
                                        "offset " + std::to_string(left_out) +
                                        "); its blocks were found by reading it through"}));
}

// However many blocks are damaged, the warnings stay a few lines.
TEST_F(ExportCommandTest, ManyDamagedBlocksMakeAFewWarningLines) {
    Bytes bytes = write_recording(depth_feed(200, 0), small_blocks(64), header());
    const auto blocks = RecordingReader::from_bytes(bytes).value().blocks();
    ASSERT_GT(blocks.size(), 2 * kDamageToldOneByOne + 4);
    std::size_t damaged = 0;
    for (std::size_t i = 1; i < blocks.size(); i += 2, ++damaged) bytes.at(blocks[i].offset + kBlockHeaderSize + 1) ^= 0xFF;
    const fs::path file = dir_.path() / "damaged.lsrec";
    write_bytes(file, bytes);

    const Outcome outcome = run({file.string(), "--what", "depth"});
    EXPECT_EQ(outcome.code, kExportDone);
    const auto lines = lines_of(outcome.err);
    ASSERT_EQ(lines.size(), kDamageToldOneByOne + 1);
    EXPECT_THAT(lines.back(), ::testing::StartsWith("warning: " + std::to_string(damaged - kDamageToldOneByOne) +
                                                    " more damaged blocks were skipped"));
}

TEST_F(ExportCommandTest, BadInputIsRefusedWithItsReason) {
    const fs::path text = dir_.path() / "notes.txt";
    write_file(text, "these are notes, not a recording of anything at all\n");
    const std::string file = recording_.string();
    const std::string missing = (dir_.path() / "gone.lsrec").string();
    const std::string no_folder = (dir_.path() / "no" / "such" / "folder.csv").string();

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string error;
    };
    constexpr int bad = kExportBadArguments;
    constexpr int failed = kExportFailed;
    const Case cases[] = {
        {"no arguments", {}, bad, "is required"},
        {"no FILE", {"--what", "trades"}, bad, "FILE is required"},
        {"no --what", {file}, bad, "--what is required"},
        {"unknown --what", {file, "--what", "quotes"}, bad, "\"quotes\" is not one of trades, depth, book"},
        {"unknown option", {file, "--what", "trades", "--colour"}, bad, "--colour"},
        {"two files", {file, file, "--what", "trades"}, bad, "not expected"},
        {"--from after --to", {file, "--what", "depth", "--from", "10:00:00", "--to", "09:59:59.999"}, bad,
         "--from 10:00:00 is after --to 09:59:59.999"},
        {"hour 24", {file, "--what", "depth", "--from", "24:00:00"}, bad, "--from: \"24:00:00\" is not a time of day"},
        {"no seconds", {file, "--what", "depth", "--to", "09:30"}, bad, "--to: \"09:30\" is not a time of day"},
        {"one-digit minute", {file, "--what", "depth", "--to", "9:3:00"}, bad, "is not a time of day"},
        {"short fraction", {file, "--what", "depth", "--to", "09:30:00.5"}, bad, "is not a time of day"},
        {"text after the time", {file, "--what", "depth", "--to", "09:30:00Z"}, bad, "is not a time of day"},
        {"--levels 0", {file, "--what", "book", "--levels", "0"}, bad,
         "--levels: \"0\" is not a whole number from 1 to 50"},
        {"--levels 51", {file, "--what", "book", "--levels", "51"}, bad, "--levels: \"51\""},
        {"--levels not a number", {file, "--what", "book", "--levels", "5x"}, bad, "--levels: \"5x\""},
        {"--levels without book", {file, "--what", "trades", "--levels", "3"}, bad, "--levels goes with --what book"},
        {"--out the recording", {file, "--what", "trades", "--out", file}, bad, "is the recording itself"},
        {"not a recording", {text.string(), "--what", "trades"}, failed, text.string() + ": not a recording"},
        {"missing file", {missing, "--what", "trades"}, failed, "cannot open " + missing + ": " + no_such_file_text()},
        {"a folder", {dir_.path().string(), "--what", "trades"}, failed, "not a regular file"},
        {"--out a folder", {file, "--what", "trades", "--out", dir_.path().string()}, failed,
         "cannot write " + dir_.path().string() + ": Is a directory"},
        {"--out in a missing folder", {file, "--what", "trades", "--out", no_folder}, failed,
         "cannot write " + no_folder + ": " + no_such_folder_text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_THAT(outcome.err, ::testing::StartsWith("ladderscope export: "));
        EXPECT_THAT(outcome.err, HasSubstr(c.error));
        if (c.code == kExportBadArguments) {
            EXPECT_THAT(outcome.err, HasSubstr("\nusage: ladderscope export FILE"));
        }
        EXPECT_THAT(outcome.out, IsEmpty());
    }
    EXPECT_EQ(files_in(dir_.path()), (std::vector<std::string>{"ABAT.lsrec", "notes.txt"}));
}

TEST_F(ExportCommandTest, HelpPrintsTheUsage) {
    const Outcome outcome = run({"--help"});
    EXPECT_EQ(outcome.code, kExportDone);
    EXPECT_THAT(outcome.out, HasSubstr("ladderscope export"));
    for (const char* option : {"FILE", "--what", "--from", "--to", "--out", "--levels"}) {
        EXPECT_THAT(outcome.out, HasSubstr(option));
    }
    EXPECT_THAT(outcome.err, IsEmpty());
}

TEST(CsvPriceTest, ShowsUpToSixDecimalsWithoutTrailingZeros) {
    struct Case {
        double price;
        const char* text;
    };
    const Case cases[] = {
        {10.01, "10.01"},
        {100.0, "100"},
        {0.0001, "0.0001"},
        {10.0049999999, "10.005"},
        {0.1 + 0.2, "0.3"},
        {0.0000004, "0"},
        {-0.0, "0"},
        {-1.25, "-1.25"},
        {123456.123456, "123456.123456"},
        {std::nan(""), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(format_price(c.price), c.text) << c.price;
}

}  // namespace
}  // namespace ladderscope
