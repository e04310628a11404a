#include "main_window/CountUnit.h"

#include "engine/CutAmount.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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
    char const* const which = inside.Start && inside.End ? "Neither cut falls"
                              : inside.Start             ? "The start cut does not fall"
                              : inside.End               ? "The end cut does not fall"
                                                         : nullptr;
    if (which == nullptr)
        return "";
    return std::string(which) + " between two frames: counting in frames cuts clean.";
}
