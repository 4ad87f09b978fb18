#include "record/export_command.hpp"

#include <cerrno>
#include <charconv>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/file_handle.hpp"
#include "base/remove_on_interrupt.hpp"
#include "record/csv_export.hpp"
#include "record/recording_reader.hpp"

namespace ladderscope {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCommand = "ladderscope export";
constexpr std::string_view kSynopsis =
    "usage: ladderscope export FILE --what trades|depth|book [--from HH:MM:SS] [--to HH:MM:SS] [--out F.csv] "
    "[--levels N]\n";
constexpr const char* kFooter =
    "Times are local times of day, HH:MM:SS or HH:MM:SS.mmm, both ends included; a time without\n"
    "milliseconds stands for its whole second. Exit status: 0 done, 1 a file cannot be read or\n"
    "written, 2 bad arguments.";

// A failure that ends the command: its exit code and what to tell.
struct Failure {
    int code = kExportFailed;
    std::string text;
};

// The help was asked for, and printed.
struct HelpShown {};

struct ExportRequest {
    fs::path recording;
    std::optional<fs::path> out;
    CsvExportOptions options;
};

// The values as the parser saw them; checked and converted afterwards, so
// that each error names its option.
struct RawArguments {
    std::string file, what, from, to, out, levels;
};

std::optional<CsvTable> table_named(std::string_view name) {
    if (name == "trades") return CsvTable::trades;
    if (name == "depth") return CsvTable::depth;
    if (name == "book") return CsvTable::book;
    return std::nullopt;
}

std::optional<std::size_t> levels_of(std::string_view text) {
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > kMaxBookLevels) {
        return std::nullopt;
    }
    return value;
}

std::variant<ExportRequest, Failure> checked(const RawArguments& raw, const CLI::App& app) {
    auto bad = [](std::string text) { return Failure{kExportBadArguments, std::move(text)}; };
    ExportRequest request;
    request.recording = raw.file;
    const auto table = table_named(raw.what);
    if (!table) return bad(fmt::format("--what: \"{}\" is not one of trades, depth, book", raw.what));
    request.options.table = *table;

    if (app.count("--levels") > 0) {
        if (*table != CsvTable::book) return bad("--levels goes with --what book only");
        const auto levels = levels_of(raw.levels);
        if (!levels) return bad(fmt::format("--levels: \"{}\" is not a whole number from 1 to {}", raw.levels,
                                            kMaxBookLevels));
        request.options.levels = *levels;
    }

    TimeOfDaySpan window;
    auto not_a_time = [&](std::string_view option, std::string_view text) {
        return bad(fmt::format("{}: \"{}\" is not a time of day (HH:MM:SS or HH:MM:SS.mmm)", option, text));
    };
    if (app.count("--from") > 0) {
        const auto from = parse_time_of_day(raw.from);
        if (!from) return not_a_time("--from", raw.from);
        window.first_ns = from->first_ns;
    }
    if (app.count("--to") > 0) {
        const auto to = parse_time_of_day(raw.to);
        if (!to) return not_a_time("--to", raw.to);
        window.last_ns = to->last_ns;
    }
    if (window.first_ns > window.last_ns) return bad(fmt::format("--from {} is after --to {}", raw.from, raw.to));
    request.options.window = window;

    if (app.count("--out") > 0) {
        if (raw.out.empty()) return bad("--out: the file name is empty");
        request.out = fs::path(raw.out);
        std::error_code ec;
        if (fs::equivalent(*request.out, request.recording, ec)) {
            return bad(fmt::format("--out {} is the recording itself", raw.out));
        }
    }
    return request;
}

// Parses the command line (argv[0] being the command's name) into a request;
// the help goes to `out`.
std::variant<ExportRequest, Failure, HelpShown> parse(int argc, const char* const* argv, std::ostream& out) {
    CLI::App app{"Write a recording's trades, depth operations or book as CSV.", std::string(kCommand)};
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.footer(kFooter);
    RawArguments raw;
    app.add_option("FILE", raw.file, "The recording (.lsrec)")->required()->type_name("");
    app.add_option("--what", raw.what,
                   "Rows of trades, of depth operations, or of the book after each depth operation")
        ->required()
        ->type_name("trades|depth|book");
    app.add_option("--from", raw.from, "Leave out rows before this local time of day")->type_name("HH:MM:SS");
    app.add_option("--to", raw.to, "Leave out rows after this local time of day")->type_name("HH:MM:SS");
    app.add_option("--out", raw.out, "Write to this file (replaced if it exists) instead of standard output")
        ->type_name("F.csv");
    app.add_option("--levels", raw.levels, "Levels per side with --what book, 1 to 50 (default 5)")
        ->type_name("N");

    // CLI11 takes its arguments last first.
    std::vector<std::string> args;
    for (int i = argc - 1; i > 0; --i) args.emplace_back(argv[i]);
    try {
        app.parse(std::move(args));
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return HelpShown{};
    } catch (const CLI::ParseError& e) {
        return Failure{kExportBadArguments, e.what()};
    }
    auto request = checked(raw, app);
    if (auto* failure = std::get_if<Failure>(&request)) return std::move(*failure);
    return std::get<ExportRequest>(std::move(request));
}

std::string cannot_write(std::string_view what, int error) {
    if (error == 0) return fmt::format("cannot write {}", what);
    return fmt::format("cannot write {}: {}", what, std::generic_category().message(error));
}

// The output file. A regular file (or none yet) is written under a
// temporary name beside it and renamed over it by commit(), so that it
// appears whole or not at all; the temporary file is removed unless
// committed, and by an interrupt (SIGINT, SIGTERM, SIGHUP) while it is being
// written. It is owner-only from its creation, and so is the file it
// becomes. Anything else that exists (a pipe, a device such as /dev/null)
// is written straight into, never replaced. A symbolic link is followed.
class OutputFile {
public:
    static std::variant<OutputFile, Failure> create(const fs::path& requested) {
        std::error_code ec;
        const fs::file_status status = fs::status(requested, ec);
        if (fs::is_directory(status)) return Failure{kExportFailed, cannot_write(requested.string(), EISDIR)};
        const bool replace = !fs::exists(status) || fs::is_regular_file(status);
        fs::path target = requested;
        if (replace && fs::is_symlink(fs::symlink_status(requested, ec))) {
            const fs::path resolved = fs::weakly_canonical(requested, ec);
            if (!ec) target = resolved;
        }
        fs::path temp;
        if (replace) {
            std::random_device random;
            temp = target;
            temp += fmt::format(".tmp.{:08x}", random());
        }
        OutputFile file(requested, target, temp);
        if (replace) {
            // Made new (never through something already there), then filled
            // through the stream, which keeps its mode.
            auto created = FileHandle::create_private(temp, FileHandle::IfExists::refuse);
            if (!created) {
                return Failure{kExportFailed, fmt::format("cannot write {}: {}", requested.string(), created.error())};
            }
            (void)created->close();
            file.open_ = true;  // from here on the destructor removes it
            file.guard_ = std::make_unique<RemoveOnInterrupt>(temp);
        }
        errno = 0;
        file.stream_.open(replace ? temp : target, std::ios::binary | std::ios::trunc);
        if (!file.stream_) return Failure{kExportFailed, cannot_write(requested.string(), errno)};
        file.open_ = true;
        return file;
    }

    OutputFile(OutputFile&& other) noexcept
        : shown_(std::move(other.shown_)), target_(std::move(other.target_)), temp_(std::move(other.temp_)),
          stream_(std::move(other.stream_)), guard_(std::move(other.guard_)),
          open_(std::exchange(other.open_, false)) {}
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile() {
        if (!open_) return;
        stream_.close();
        std::error_code ec;
        if (!temp_.empty()) fs::remove(temp_, ec);
    }

    std::ostream& stream() { return stream_; }

    // `write_error`: the errno of a write that failed on the way, or 0.
    std::optional<Failure> commit(int write_error) {
        if (!stream_) return Failure{kExportFailed, cannot_write(shown_, write_error)};
        errno = 0;
        stream_.close();
        if (stream_.fail()) return Failure{kExportFailed, cannot_write(shown_, errno)};
        if (!temp_.empty()) {
            std::error_code ec;
            fs::rename(temp_, target_, ec);
            if (ec) return Failure{kExportFailed, fmt::format("cannot write {}: {}", shown_, ec.message())};
        }
        open_ = false;
        guard_.reset();
        return std::nullopt;
    }

private:
    OutputFile(const fs::path& requested, fs::path target, fs::path temp)
        : shown_(requested.string()), target_(std::move(target)), temp_(std::move(temp)) {}

    std::string shown_;  // the name as given, for messages
    fs::path target_;
    fs::path temp_;  // empty: written straight into target_
    std::ofstream stream_;
    std::unique_ptr<RemoveOnInterrupt> guard_;  // while temp_ is being written
    bool open_ = false;
};

std::optional<Failure> run(const ExportRequest& request, std::ostream& out, std::ostream& err) {
    auto reader = RecordingReader::open(request.recording);
    if (!reader) return Failure{kExportFailed, reader.error()};

    std::optional<OutputFile> file;
    if (request.out) {
        auto created = OutputFile::create(*request.out);
        if (auto* failure = std::get_if<Failure>(&created)) return std::move(*failure);
        file.emplace(std::get<OutputFile>(std::move(created)));
    }
    std::ostream& csv = file ? file->stream() : out;

    errno = 0;  // a write that fails leaves its reason here
    const CsvExportCounts counts = export_csv(*reader, request.options, csv);
    const int write_error = csv ? 0 : errno;
    for (const RecordingWarning& warning : reader->warnings()) err << "warning: " << warning.text << '\n';
    for (const auto& loss : counts.losses) {
        err << fmt::format("warning: the recorder lost {} records at {:.3f} s into the recording; the rows after "
                           "it may be wrong until the next keyframe\n",
                           loss.records, static_cast<double>(loss.t_ns) / 1e9);
    }
    if (counts.records == 0 && !reader->warnings().empty()) {
        return Failure{kExportFailed, fmt::format("{}: no record could be read", request.recording.string())};
    }
    if (file) return file->commit(write_error);
    csv.flush();
    if (!csv) return Failure{kExportFailed, cannot_write("the output", write_error != 0 ? write_error : errno)};
    return std::nullopt;
}

}  // namespace

int run_export_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        auto parsed = parse(argc, argv, out);
        if (std::holds_alternative<HelpShown>(parsed)) return kExportDone;
        if (auto* failure = std::get_if<Failure>(&parsed)) {
            err << kCommand << ": " << failure->text << '\n' << kSynopsis << "(" << kCommand << " --help says more)\n";
            return failure->code;
        }
        if (auto failure = run(std::get<ExportRequest>(parsed), out, err)) {
            err << kCommand << ": " << failure->text << '\n';
            return failure->code;
        }
        return kExportDone;
    } catch (const std::exception& e) {
        err << kCommand << ": " << e.what() << '\n';
        return kExportFailed;
    }
}

}  // namespace ladderscope
