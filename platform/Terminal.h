#pragma once

// What a command-line program may ask of the terminal its output goes to.
namespace platform {

// Whether the descriptor is open on a terminal (not a file, a pipe or /dev/null).
bool IsTerminal(int descriptor) noexcept;

// The terminal's width in columns; 0 when the descriptor is no terminal or does not say.
int TerminalColumns(int descriptor) noexcept;

} // namespace platform
