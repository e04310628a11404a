#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

// The name as palquin-trim prints it: unchanged when it is UTF-8 without control characters,
// else in the shell's $'...' form, as ls quotes it, so that a newline cannot forge a second line
// and an escape sequence never reaches the terminal. Other bytes are written \xHH.
std::string QuoteFileName(std::string_view name);

// palquin-trim [OPTION]... FILE...
// Runs the trim job once per FILE, in order, and prints "FILE: STATUS" on out for each, STATUS
// being the job's final status text (--json: one JSON object a line instead); a warning becomes
// "FILE: warning: TEXT" on err, and the system's reason for a failed read or write
// "FILE: error: TEXT" on err, before the status line. --dry-run and --info print their lines
// before the status line. FILE is quoted by QuoteFileName. errTerminal is the descriptor of the
// terminal err writes to, or -1 when err goes to a file or a pipe: only a terminal gets the
// progress line and, after several files, the summary. Returns the exit status: 0 when every file
// ended "done" and every line reached out, 1 otherwise, 2 for a usage error (with a one-line usage
// message on err). --help and --version print to out and return 0.
int RunTrimCommand(std::vector<std::string> const& arguments, std::ostream& out, std::ostream& err,
                   int errTerminal = -1);
