#include "main_window/CountUnit.h"

#include "engine/CutAmount.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// U+00B7, the middle dot between the facts.
constexpr char Dot[] = " \xC2\xB7 ";

// 2299 as "2,299". Built forward into a new string: an insert into the digits themselves moves
// their tail over itself, and GCC 12 at -O3 warns of an overlap in that move that cannot happen.
std::string Grouped(std::int64_t number)
{
    std::string const digits = std::to_string(number);
    std::string grouped;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0)
            grouped += ',';
        grouped += digits[at];
    }
    return grouped;
}

// Whole seconds, rounded, as "1:00" or "1:02:03".
std::string Duration(double seconds)
{
    // Rounded before it is split, so 59.6 seconds gives "1:00" and not "0:60".
    auto const whole = static_cast<long long>(std::llround(seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// The headers FF FB begin with: MPEG-1 Layer III without a CRC. Only such a stream's frames are
// what markers find.
bool HasMarkerHeaders(FrameHeader const& header) noexcept
{
    return header.Version == MpegVersion::Mpeg1 && header.Layer == 3 && !header.Protected;
}

} // namespace

CountUnit NextCountUnit(CountUnit unit) noexcept
{
    switch (unit) {
    case CountUnit::PFrames: return CountUnit::Frames;
    case CountUnit::Frames: return CountUnit::MinutesSeconds;
    case CountUnit::MinutesSeconds: return CountUnit::PFrames;
    }
    return CountUnit::PFrames; // not reached: every unit has its case above
}

char const* CountUnitName(CountUnit unit) noexcept
{
    switch (unit) {
    case CountUnit::PFrames: return "pframes";
    case CountUnit::Frames: return "frames";
    case CountUnit::MinutesSeconds: return "m:s";
    }
    return "pframes"; // not reached: every unit has its case above
}

Counting CountingOf(CountUnit unit) noexcept
{
    // Real frames and times share one mode; only the count's text tells the job which is meant.
    return unit == CountUnit::PFrames ? Counting::Markers : Counting::Heard;
}

std::string CountTextFor(CountUnit unit, std::string const& text, char32_t decimalPoint)
{
    if (unit != CountUnit::MinutesSeconds)
        return text;
    std::string read = text;
    // The job reads times as palquin-trim does, with a point whatever the locale.
    if (decimalPoint == U',')
        std::replace(read.begin(), read.end(), ',', '.');
    std::string const kept = StripBlanks(read);
    if (kept.empty() || IsTimeText(kept))
        return read;
    return read + "s";
}

bool CountFieldTakes(CountUnit unit, char32_t character, char32_t decimalPoint) noexcept
{
    if (character < 0x20)
        return true;
    if (unit == CountUnit::MinutesSeconds)
        return (character >= U'0' && character <= U'9') || character == U':' || character == U'.' ||
               (character == U',' && decimalPoint == U',');
    return character <= U'9';
}

std::string CountFieldRefusal(CountUnit unit, char32_t decimalPoint)
{
    std::string const changeUnit = ". Alt+M changes the unit.";
    if (unit != CountUnit::MinutesSeconds)
        return "Only a number of frames here: digits, or $ and digits in hexadecimal" + changeUnit;
    if (decimalPoint == U',')
        return "Only a time here: digits, ':' and ',' or '.' (1:30, 2,5)" + changeUnit;
    return "Only a time here: digits, ':' and '.' (1:30, 2.5)" + changeUnit;
}

std::vector<std::string> FactsLines(FactsOutcome outcome, StreamFacts const& facts, CountUnit unit)
{
    if (outcome != FactsOutcome::FactsRead)
        return { "" };
    if (!facts.First)
        return { "no MPEG audio frames" };
    FrameHeader const& first = *facts.First;
    std::string const version = VersionName(first.Version);
    // Appended, not "L" + text, which inserts before the text (see Grouped).
    std::string const layer = std::string("L").append(std::to_string(first.Layer));
    if (unit == CountUnit::PFrames && !HasMarkerHeaders(first))
        return { version + " " + layer + ": no FF FB, use frames", "no FF FB: use frames" };
    std::string const length = Grouped(facts.Frames) + " fr" + Dot + Duration(facts.Seconds());
    std::string const rate = SampleRateText(first.SampleRate);
    return { version + " " + layer + " " + rate + Dot + length, layer + " " + rate + Dot + length, layer + Dot + length, length };
}

std::string CutsInsideWarning(CutsInside const& inside)
{
    // Both cuts are tested first, or the start's text would hide the end's.
    char const* const which = inside.Start && inside.End ? "Neither cut falls"
                              : inside.Start             ? "The start cut does not fall"
                              : inside.End               ? "The end cut does not fall"
                                                         : nullptr;
    if (which == nullptr)
        return "";
    return std::string(which) + " between two frames: counting in frames cuts clean.";
}

namespace {

// A count as the job read it, in the words of unit: a time as TimeText gives it, frames grouped
// and named ("10 frames", "10 pframes"); the text itself, blanks dropped, if it is neither.
std::string CutText(std::string const& text, CountUnit unit)
{
    std::optional<CutAmount> const amount = ParseCutAmount(text);
    if (!amount)
        return StripBlanks(text);
    if (amount->Nanoseconds)
        return TimeText(static_cast<double>(*amount->Nanoseconds) / 1e9);
    return Grouped(amount->Frames) + " " + CountUnitName(unit);
}

bool HasAudio(StreamFacts const* facts)
{
    return facts != nullptr && facts->First.has_value();
}

} // namespace

char const* CountUnitSpoken(CountUnit unit) noexcept
{
    switch (unit) {
    case CountUnit::PFrames: return "frame markers";
    case CountUnit::Frames: return "frames";
    case CountUnit::MinutesSeconds: return "minutes and seconds";
    }
    return "frame markers"; // not reached: every unit has its case above
}

std::string TimeText(double seconds)
{
    seconds = std::max(seconds, 0.0);
    long long const tenths = std::llround(seconds * 10);
    char text[48];
    if (tenths < 600) {
        // The fewest decimals that hold the time exactly, else tenths: a typed 0.25 stays 0.25, a
        // computed 0.5486 is 0.5.
        auto const holds = [seconds](int decimals) {
            double const scale = std::pow(10.0, decimals);
            return std::fabs(std::round(seconds * scale) / scale - seconds) < 1e-6;
        };
        int const decimals = holds(1) ? 1 : holds(2) ? 2 : holds(3) ? 3 : 1;
        std::snprintf(text, sizeof text, "%.*f s", decimals, seconds);
        return text;
    }
    std::string const whole = Duration(static_cast<double>(tenths / 10));
    if (tenths % 10 == 0)
        return whole;
    return whole + "." + std::to_string(tenths % 10);
}

std::string DoneDetails(CountUnit unit, std::string const& startText, std::string const& endText,
                        TrimReport const& report, StreamFacts const* input, StreamFacts const* output)
{
    std::string details = "cut " + CutText(startText, unit) + " + " + CutText(endText, unit);
    if (unit == CountUnit::MinutesSeconds) {
        // Both counts are times; the unit is said once, after the second.
        if (report.Seconds >= 0)
            details += ", kept " + TimeText(report.Seconds);
        return details;
    }
    if (unit == CountUnit::Frames) {
        std::size_t const named = details.rfind(" frames");
        // "cut 10 frames + 20 frames" says frames once: "cut 10 + 20 frames".
        if (std::size_t const first = details.find(" frames"); first != named && first != std::string::npos)
            details.erase(first, 7);
        // The frames heard, as counted: the output also holds those their decoding needs, and
        // any made for a cut inside a frame.
        if (HasAudio(input) && input->First->Samples > 0 && report.Seconds >= 0)
            details += ", kept " + Grouped(std::llround(report.Seconds * input->First->SampleRate / input->First->Samples)) + " frames";
        else if (report.Frames >= 0)
            details += ", kept " + Grouped(report.Frames) + " frames";
        if (report.Seconds >= 0)
            details += ", " + TimeText(report.Seconds);
        return details;
    }
    if (std::size_t const first = details.find(" pframes"); first != details.rfind(" pframes") && first != std::string::npos)
        details.erase(first, 8);
    if (HasAudio(input) && HasAudio(output)) {
        // Markers count chance bytes too: what they took is told in time, which they do not tell.
        details += " = " + TimeText(input->Seconds() - output->Seconds()) + ", kept " + TimeText(output->Seconds());
    } else if (report.OutputBytes >= 0) {
        details += ", kept " + Grouped(report.OutputBytes) + " bytes";
    }
    return details;
}

std::string FileLengthDetails(CountUnit unit, StreamFacts const* input)
{
    if (input == nullptr)
        return "";
    switch (unit) {
    case CountUnit::PFrames: return "the file has " + Grouped(input->Markers) + " frame markers";
    case CountUnit::Frames: return "the file holds " + Grouped(input->Frames) + " frames, " + TimeText(input->Seconds());
    case CountUnit::MinutesSeconds: return ""; // the status line says it already
    }
    return ""; // not reached: every unit has its case above
}

std::string StatusTextIn(CountUnit unit, std::string const& status, StreamFacts const* input)
{
    if (unit != CountUnit::MinutesSeconds)
        return status;
    if (status == status_text::InvalidStartCount)
        return "invalid time (start)";
    if (status == status_text::InvalidEndCount)
        return "invalid time (end)";
    if (status == status_text::TooManyFrames) {
        if (input == nullptr)
            return "cut too long";
        return HasAudio(input) ? "cut too long: file " + TimeText(input->Seconds()) : "cut too long: no audio";
    }
    return status;
}

bool TellsFramesHeld(std::string const& warning)
{
    // The job's sentence of the frames the stream holds begins so, whatever their number.
    std::string const framesHeld = warning_text::FramesInStream(0).substr(0, 22);
    return warning.compare(0, framesHeld.size(), framesHeld) == 0;
}

std::string WarningTextIn(CountUnit unit, std::string const& warning, StreamFacts const* input)
{
    if (unit != CountUnit::MinutesSeconds || !HasAudio(input) || !TellsFramesHeld(warning))
        return warning;
    return "The stream plays only " + TimeText(input->Seconds()) + ".";
}

std::string LostTimeSentence(StreamFacts const* input, StreamFacts const* output)
{
    if (!HasAudio(input) || !HasAudio(output))
        return "";
    return "The cuts took " + TimeText(input->Seconds() - output->Seconds()) + " of the file's " +
           TimeText(input->Seconds()) + ".";
}
