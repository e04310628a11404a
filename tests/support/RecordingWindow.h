#pragma once

#include "engine/TrimJobWindow.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The lines of the two cursors in a transcript.
inline std::string const Busy = "cursor: crHourGlass";
inline std::string const Idle = "cursor: crDefault";

// A TrimJobWindow that answers with fixed count texts and records every call, in order,
// as one line each: "start?", "end?", "status: TEXT", "repaint window", "repaint status",
// "cursor: crHourGlass", "warning: TEXT". The copies it is given to watch are kept apart, each
// with the number of calls made before it, so that a transcript reads the same with or without.
class RecordingWindow : public TrimJobWindow {
public:
    RecordingWindow(std::string startText, std::string endText)
        : StartText(std::move(startText)), EndText(std::move(endText)) {}

    struct Watch {
        std::shared_ptr<CopyProgress const> Progress;
        std::size_t AfterCalls = 0;
    };

    std::vector<std::string> Calls;
    std::vector<Watch> Watches;

    std::string GetStartCountText() override;
    std::string GetEndCountText() override;
    void SetStatusText(std::string const& text) override;
    void RepaintWindowNow() override;
    void RepaintStatusNow() override;
    void SetControlsCursor(ControlsCursor cursor) override;
    void ShowWarning(std::string const& text) override;
    void WatchCopy(std::shared_ptr<CopyProgress const> progress) override;

private:
    std::string StartText;
    std::string EndText;
};
