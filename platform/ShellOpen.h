#pragma once

#include <functional>
#include <string>

namespace platform {

// Hands the file to the desktop's opener, xdg-open, which starts the application associated with
// it, and returns at once: neither the opener nor the application is waited for. refused runs on
// this thread when the opener cannot be started (there is none: at once, before ShellOpen
// returns) or ends saying that it opened nothing (no application for the file's type, the file
// not found: later, from the event loop). An application that the opener started and that then
// failed is no refusal: the opener did its part. An opener still running when the program ends is
// left running.
void ShellOpen(std::string const& fileName, std::function<void()> refused);

// The file:// URL of an absolute file name: every byte but letters, digits and "-._~!$&'()*+,;=:@/"
// percent-encoded, so a name with blanks, '#', '%' or bytes that are not UTF-8 arrives whole.
std::string FileUrl(std::string const& absoluteName);

} // namespace platform
