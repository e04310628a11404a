#pragma once

#include "main_window/MainUnit.h"
#include "tests/support/ScratchFolder.h"

#include <QMessageBox>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A window as the program builds it, run from a program file in folder, so that its settings
// file is folder/palquin.cfg. Not shown.
std::unique_ptr<TMainForm> MakeForm(ScratchFolder const& folder, std::string const& firstArgument = "");

// Shows the window and waits until it is the active window, as the message loop does at start.
void ShowAndActivate(TMainForm& form);

// The client area the window fits itself to when shown, under the font it got for "MS Sans Serif":
// 112 + 81 + 16 wide, and one text line of that font below the bottom buttons (184 + 33). The line is
// worked out by hand for the faces that Debian desktops have as their default sans; under any other
// face it is the line as Qt measures it. The family goes to family, to name it in messages.
QSize FittedClientSize(TMainForm const& form, QString* family = nullptr);

// Waits until the status line shows text, as the chosen file's facts show once they are read
// beside the window, and has it painted; false if it never does.
bool WaitForStatus(TMainForm& form, std::string const& text);

// Calls handle with each modal window (message box, file dialog) that comes up while it lives;
// handle must close it. Modal boxes run their own event loop, so a test can only reach them
// from an event of that loop.
class ModalHandler {
public:
    explicit ModalHandler(std::function<void(QWidget&)> handle);
    ~ModalHandler();
    ModalHandler(ModalHandler const&) = delete;
    ModalHandler& operator=(ModalHandler const&) = delete;

private:
    struct Watch;
    std::unique_ptr<Watch> Watching;
};

// The three remembered values: SavedLeft, SavedTop and LastFolder.
struct Settings {
    std::int32_t Left;
    std::int32_t Top;
    std::string Folder;
    bool operator==(Settings const&) const = default;
};
void PrintTo(Settings const& settings, std::ostream* out);
// The values as the program holds them now.
Settings Current();

// A message box as the user saw it.
struct SeenBox {
    std::string Caption;
    std::string Text;
    QMessageBox::Icon Icon;
    bool operator==(SeenBox const&) const = default;
};
void PrintTo(SeenBox const& box, std::ostream* out);

// The button of a question box that goes on ("Trim anyway"), of QMessageBox::AcceptRole.
QAbstractButton* AcceptingButton(QMessageBox const& box);

// Runs action, pressing OK on every message box it shows, and on a question the button that goes
// on; returns the boxes in order.
// inside, when given, runs while each box is up.
std::vector<SeenBox> RunClosingBoxes(std::function<void()> const& action, std::function<void()> const& inside = {});

// The question GO asks before a pframes trim of a file that holds no MPEG audio frames.
extern SeenBox const NoFramesQuestion;

// While it lives, answers that question with "Trim anyway" wherever it comes up, for the tests
// that trim such files (markers alone) for other ends; any other modal window is left alone.
class TrimAnyway {
public:
    TrimAnyway();
    int Asked() const { return *Count; } // how many times the question came
private:
    std::shared_ptr<int> Count = std::make_shared<int>(0);
    ModalHandler Handler;
};

// Sets an environment variable (or unsets it for std::nullopt) and restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(char const* name, std::optional<std::string> const& value);
    ~ScopedEnvironment();
    ScopedEnvironment(ScopedEnvironment const&) = delete;
    ScopedEnvironment& operator=(ScopedEnvironment const&) = delete;

private:
    std::string Name;
    std::optional<std::string> Previous;
};
