#pragma once

#include <string>

// The cursor the trim job shows over the window's controls.
enum class ControlsCursor {
    crDefault = 0,
    crHourGlass = -11,
};

// Everything the trim job may ask of its display: the window, the terminal, a test recorder.
class TrimJobWindow {
public:
    virtual ~TrimJobWindow() = default;
    // The text of the start count field, as typed.
    virtual std::string GetStartCountText() = 0;
    // The text of the end count field, as typed.
    virtual std::string GetEndCountText() = 0;
    // Replaces the one-line status text.
    virtual void SetStatusText(std::string const& text) = 0;
    // Repaints the window's background and labels before returning.
    virtual void RepaintWindowNow() = 0;
    // Repaints the status line alone before returning.
    virtual void RepaintStatusNow() = 0;
    // Sets the cursor over the window and its six working controls.
    virtual void SetControlsCursor(ControlsCursor cursor) = 0;
    // Shows the warning box; returns once the user has closed it.
    virtual void ShowWarning(std::string const& text) = 0;
};
