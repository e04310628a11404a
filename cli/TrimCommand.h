#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// The name as palquin-trim prints it: unchanged when it is UTF-8 without control characters,
// else in the shell's $'...' form, as ls quotes it, so that a newline cannot forge a second line
// and an escape sequence never reaches the terminal. Other bytes are written \xHH.
std::string QuoteFileName(std::string_view name);

// palquin-trim [--start TEXT] [--end TEXT] FILE...
// Runs the trim job once per FILE, in order, and prints "FILE: STATUS" on out for each, STATUS
// being the job's final status text; a warning becomes "FILE: warning: TEXT" on err, and the
// system's reason for a failed read or write "FILE: error: TEXT" on err, before the status line.
// FILE is quoted by QuoteFileName. Returns the exit status: 0 when every file ended "done" and
// every line reached out, 1 otherwise, 2 for a usage error (with a one-line usage message on err).
// --help and --version print to out and return 0.
int RunTrimCommand(std::vector<std::string> const& arguments, std::ostream& out, std::ostream& err);
