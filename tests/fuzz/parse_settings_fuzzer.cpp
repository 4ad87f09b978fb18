// libFuzzer target for the settings file reader: any bytes must either give a
// record or nothing, never a crash, hang, leak or undefined behaviour. A
// record the reader accepts must survive being written and read back: the
// same record, with the key gone (the file keeps it in the credential store
// and writes null in its place). Whatever the salvage of a damaged file
// reads is a record too.
//
// Run: scripts/fuzz [seconds]
//
// The seed corpus in tests/fuzz/corpus/parse_settings holds the object form
// with every member, the nine- and seven-element array forms, and a few
// damaged files (a repeated member, a port out of range, a short array,
// garbage after the value, a cut-off text); tests/fuzz/parse_settings.dict
// gives libFuzzer the member names and escapes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings_json.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ladderscope;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parsed = parse_saved_settings(input);
    // What a salvage reads is a record the strict reader takes back once
    // written, and a text the strict reader takes salvages to the same.
    const SavedSettings salvaged = salvage_saved_settings(input);
    const auto salvaged_again = parse_saved_settings(format_saved_settings(salvaged, ApiKeyInFile::as_given));
    require(salvaged_again.has_value() && *salvaged_again == salvaged);
    if (!parsed) return 0;
    require(salvaged == *parsed);

    SavedSettings expected = *parsed;
    expected.api_key.reset();
    const std::string text = format_saved_settings(*parsed);
    const auto again = parse_saved_settings(text);
    require(again.has_value());
    require(*again == expected);
    // Written once more, the text is the same: the layout is fixed.
    require(format_saved_settings(*again) == text);

    // A key the credential store refused is written back as it was.
    const auto kept = parse_saved_settings(format_saved_settings(*parsed, ApiKeyInFile::as_given));
    require(kept.has_value());
    require(*kept == *parsed);
    return 0;
}
