#pragma once

#include <string>

namespace platform {

enum class MessageIcon { Warning, Information };

// A box over the application with the caption, the icon, the text as it is (no markup) and a
// single OK button. It is modal for the whole program: it returns once the user has closed it,
// and the window that was active before gets the focus back.
void ShowMessageBox(std::string const& text, std::string const& caption, MessageIcon icon);

enum class Answer { Proceed, Cancel };

// A question over the application with the caption, a warning icon, the text as it is and two
// buttons: proceed, in the caller's words (an & marks its Alt key), and Cancel. Cancel is the
// default: Enter, Escape and closing the box answer it, so only a choice made on purpose goes on.
// Modal and giving the focus back as ShowMessageBox.
Answer AskToProceed(std::string const& text, std::string const& caption, std::string const& proceed);

} // namespace platform
