#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The cursor the trim job shows over the window's controls.
enum class ControlsCursor {
    crDefault = 0,
    crHourGlass = -11,
};

// How far the copy of an output has got: the bytes that have reached the output so far, out of
// all it will hold. The copy adds to Written from whichever thread it runs on; a display reads it
// from a thread or timer of its own. Total is set before the display is given it. Written goes back
// to 0 should a copy begun ahead of the cut search be given up and made again from the start; a
// copy made while a plan of real frames counts them, should the plan then lay the output out
// otherwise, is given up and its successor handed over anew, with a progress of its own.
struct CopyProgress {
    std::atomic<std::int64_t> Written{ 0 };
    std::int64_t Total = 0;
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
    // The output's copy is under way: progress counts its bytes until the job ends, and may be read
    // from any thread for as long as the display keeps it. Called on the job's thread, once a trim
    // reaches its copy (again only for a copy made anew, see CopyProgress); returns at once, for the
    // copy starts only then. The copy never calls the display.
    virtual void WatchCopy(std::shared_ptr<CopyProgress const> progress) = 0;
};
