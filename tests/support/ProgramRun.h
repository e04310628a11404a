#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProgramRun {
    int Status; // the exit status, or -1 when the program did not exit normally
    int Signal; // the signal that ended it, or 0
    std::string Out;
    std::string Err;
};

// Runs a program with exactly these arguments, no shell in between, in the given folder, and
// waits for it. With fileSizeLimit above 0 the program may write files of that many bytes at most
// (RLIMIT_FSIZE), and dies of SIGXFSZ past it, as under `ulimit -f`.
ProgramRun RunProgram(std::vector<std::string> const& command, std::string const& folder,
                      std::int64_t fileSizeLimit = 0);

// Which of a program's outputs go to the pseudo-terminal RunOnTerminal opens.
enum class OnTerminal { StandardError, Both };

// Runs a program as RunProgram does, with standard error, or with Both standard output too, on a
// pseudo-terminal of that many columns, where the program leads a session of its own. Err holds
// everything the terminal was sent, as it was sent but for the terminal's own line endings
// ("\r\n" for each "\n"); Out holds standard output when it went to a file. Fails the test
// where the machine has no pseudo-terminals.
ProgramRun RunOnTerminal(std::vector<std::string> const& command, std::string const& folder, OnTerminal on, int columns);

// Starts a program with exactly these arguments in the given folder, its output thrown away, and
// returns its process id without waiting for it.
int StartProgram(std::vector<std::string> const& command, std::string const& folder);
// Waits for a program StartProgram started; as RunProgram's result, without its output.
ProgramRun WaitForProgram(int process);
