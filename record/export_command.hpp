#pragma once
// `ladderscope export FILE --what trades|depth|book [--from HH:MM:SS]
// [--to HH:MM:SS] [--out F.csv] [--levels N]`: a recording as CSV, on
// standard output or into a file.
#include <ostream>

namespace ladderscope {

// Exit codes of the export command.
inline constexpr int kExportDone = 0;
inline constexpr int kExportFailed = 1;     // the recording or the output cannot be read or written
inline constexpr int kExportBadArguments = 2;

// Runs the command; argv[0] is the command's own name ("export"). The CSV
// goes to `out` or, with --out, to a file that appears complete or not at
// all; errors, the usage hint and the reader's warnings go to `err`. Never
// throws.
int run_export_command(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace ladderscope
