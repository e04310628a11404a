#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// palquin-trim [--start TEXT] [--end TEXT] FILE...
// Runs the trim job once per FILE, in order, and prints "FILE: STATUS" on out for each, STATUS
// being the job's final status text; a warning becomes "FILE: warning: TEXT" on err.
// Returns the exit status: 0 when every file ended "done", 1 when any did not, 2 for a usage
// error (with a one-line usage message on err). --help and --version print to out and return 0.
int RunTrimCommand(std::vector<std::string> const& arguments, std::ostream& out, std::ostream& err);
