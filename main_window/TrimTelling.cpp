/*
 * Passes a trim job's calls on to the window's display, rewording status texts and warnings for
 * the count unit on the way. The count texts and the last status are kept as they pass; Ended
 * builds the closing details from them, so it belongs after the job's last call. Input reads the
 * source's facts at most once and shares them between all these texts.
 */
#include "main_window/TrimTelling.h"

#include <utility>

// InputFacts must stay declared before InputLookedFor, whose value is taken from it. Facts handed
// in count as looked for, so Input then reads no file.
TrimTelling::TrimTelling(TrimJobWindow& display, CountUnit unit, std::string sourceFileName,
                         std::optional<StreamFacts> input, std::stop_token stop)
    : Display(display), Unit(unit), SourceFileName(std::move(sourceFileName)), Stop(std::move(stop)),
      InputFacts(std::move(input)), InputLookedFor(InputFacts.has_value())
{
}

std::string TrimTelling::GetStartCountText()
{
    StartText = Display.GetStartCountText();
    return StartText;
}

std::string TrimTelling::GetEndCountText()
{
    EndText = Display.GetEndCountText();
    return EndText;
}

void TrimTelling::SetStatusText(std::string const& text)
{
    // Kept before rewording, since Ended compares it with the status_text constants.
    Last = text;
    // Only a too-long cut in m:s needs the input's length, and only then is it read.
    bool const needsInput = Unit == CountUnit::MinutesSeconds && text == status_text::TooManyFrames;
    Display.SetStatusText(StatusTextIn(Unit, text, needsInput ? Input() : nullptr));
}

void TrimTelling::RepaintWindowNow()
{
    Display.RepaintWindowNow();
}

void TrimTelling::RepaintStatusNow()
{
    Display.RepaintStatusNow();
}

void TrimTelling::SetControlsCursor(ControlsCursor cursor)
{
    Display.SetControlsCursor(cursor);
}

void TrimTelling::ShowWarning(std::string const& text)
{
    bool const needsInput = Unit == CountUnit::MinutesSeconds && TellsFramesHeld(text);
    Display.ShowWarning(WarningTextIn(Unit, text, needsInput ? Input() : nullptr));
}

void TrimTelling::WatchCopy(std::shared_ptr<CopyProgress const> progress)
{
    Display.WatchCopy(std::move(progress));
}

StreamFacts const* TrimTelling::Input()
{
    if (!InputLookedFor) {
        // Set before the read, so a failed one is not repeated: later calls return nullptr at
        // once.
        InputLookedFor = true;
        StreamFacts facts;
        int failure = 0;
        if (ReadStreamFacts(SourceFileName, facts, failure, Stop) == FactsOutcome::FactsRead)
            InputFacts = std::move(facts);
    }
    return InputFacts ? &*InputFacts : nullptr;
}

std::string TrimTelling::Ended(TrimReport const& report, std::string const& trimmedFileName)
{
    if (Last == status_text::TooManyFrames)
        return FileLengthDetails(Unit, Input());
    if (Last != status_text::Done)
        return "";
    if (Unit == CountUnit::PFrames) {
        // Markers do not tell what they took: the output's frames do.
        StreamFacts facts;
        int failure = 0;
        // If this read fails, OutputFacts stays empty and DoneDetails gets nullptr for the output.
        if (ReadStreamFacts(trimmedFileName, facts, failure, Stop) == FactsOutcome::FactsRead)
            OutputFacts = std::move(facts);
        return DoneDetails(Unit, StartText, EndText, report, Input(), Output());
    }
    // For units other than Frames, nullptr spares a read of the input here.
    return DoneDetails(Unit, StartText, EndText, report, Unit == CountUnit::Frames ? Input() : nullptr, nullptr);
}
