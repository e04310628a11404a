#pragma once

#include <string>

// Hands the file to the desktop's "open" action, which starts the application associated with
// it and does not wait for it. False when the desktop refused or has no opener to run.
namespace platform {
bool ShellOpen(std::string const& fileName);
}
