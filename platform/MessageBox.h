#pragma once

#include <string>

namespace platform {

enum class MessageIcon { Warning, Information };

// A box over the application with the caption, the icon, the text as it is (no markup) and a
// single OK button. It is modal for the whole program: it returns once the user has closed it,
// and the window that was active before gets the focus back.
void ShowMessageBox(std::string const& text, std::string const& caption, MessageIcon icon);

} // namespace platform
