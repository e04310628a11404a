#pragma once

#include <string>

// Runs a command line built from fixed names of a test; returns its exit status, -1 when it did not exit.
int Shell(std::string const& command);
// The text in single quotes, for a command line; the text holds none itself.
std::string Quoted(std::string const& text);
