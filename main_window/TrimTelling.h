#pragma once

#include "engine/StreamFacts.h"
#include "engine/TrimJob.h"
#include "engine/TrimJobWindow.h"
#include "main_window/CountUnit.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

// The display as the trim job of GO sees it: every call goes on to display, status texts and
// warnings as the unit tells them (StatusTextIn, WarningTextIn). The input's facts are those the
// window had read, or are read here, on the job's thread, once a text needs them.
class TrimTelling final : public TrimJobWindow {
public:
    TrimTelling(TrimJobWindow& display, CountUnit unit, std::string sourceFileName,
                std::optional<StreamFacts> input, std::stop_token stop);

    std::string GetStartCountText() override;
    std::string GetEndCountText() override;
    void SetStatusText(std::string const& text) override;
    void RepaintWindowNow() override;
    void RepaintStatusNow() override;
    void SetControlsCursor(ControlsCursor cursor) override;
    void ShowWarning(std::string const& text) override;
    void WatchCopy(std::shared_ptr<CopyProgress const> progress) override;

    // Once the job has ended with report, having written trimmedFileName: what the status line's
    // tooltip and speech add to its last status (DoneDetails, FileLengthDetails), "" for nothing.
    // After a pframes trim that ended "done" reads the output's facts, which LostTimeSentence needs.
    std::string Ended(TrimReport const& report, std::string const& trimmedFileName);
    // The input's facts, read now if not yet; nullptr for an input that cannot be read.
    StreamFacts const* Input();
    // The output's, once Ended has read them.
    StreamFacts const* Output() const { return OutputFacts ? &*OutputFacts : nullptr; }

private:
    TrimJobWindow& Display;
    CountUnit Unit;
    std::string SourceFileName;
    std::stop_token Stop;
    std::optional<StreamFacts> InputFacts;
    bool InputLookedFor = false;
    std::optional<StreamFacts> OutputFacts;
    std::string StartText;
    std::string EndText;
    std::string Last; // the job's last status, as it gave it
};
