#pragma once

#include "engine/StreamFacts.h"
#include "engine/TrimJob.h"

#include <string>
#include <vector>

// What the window's two counts are, as the unit labels beside them show: frame markers
// ("pframes", the default), real frames as palquin-trim --gapless counts them ("frames"), or a
// time as --gapless takes it ("m:s"). Both counts are always of one unit.
enum class CountUnit { PFrames, Frames, MinutesSeconds };

// The unit after unit, in the order the labels go through them: pframes, frames, m:s, pframes.
CountUnit NextCountUnit(CountUnit unit) noexcept;

// The unit label's text: "pframes", "frames" or "m:s".
char const* CountUnitName(CountUnit unit) noexcept;

// How the trim job counts in unit: markers, or what is heard.
Counting CountingOf(CountUnit unit) noexcept;

// A count field's text as the trim job is to read it in unit. In m:s a number alone is seconds
// ("90.5" is "90.5s"), and where the user's decimal point is a comma, each comma is that point
// ("2,5" is "2.5s", "1:02,5" is "1:02.5"); minutes and seconds ("1:30") and every other text pass
// unchanged, as in the other units, for the job to judge.
std::string CountTextFor(CountUnit unit, std::string const& text, char32_t decimalPoint = U'.');

// Whether a character typed into a count field goes into it in unit, decimalPoint being the
// user's (the locale's). Control characters always do (Backspace and the clipboard keys go on
// working); in m:s digits, ':' and '.' do, and ',' where it is the decimal point; in the other
// units every character up to the digit 9.
bool CountFieldTakes(CountUnit unit, char32_t character, char32_t decimalPoint = U'.') noexcept;

// What a count field takes in unit, said when it refuses a typed character, with the key that
// changes the unit from inside the field.
std::string CountFieldRefusal(CountUnit unit, char32_t decimalPoint = U'.');

// The status line's words for a chosen file once its facts are read, in unit, from the fullest
// to the shortest, for the line to show the first that fits: its version and layer, sampling rate,
// frames and duration as players show it ("MPEG-2 L3 22.05 kHz · 2,299 fr · 1:00"), then without
// the version, then without the rate too, then the frames and duration alone. In pframes, a stream
// whose headers are not FF FB, where markers count chance bytes only, is named with the unit that
// fits it instead; a file without MPEG audio frames says so; "" for a file that could not be read,
// which the trim reports.
std::vector<std::string> FactsLines(FactsOutcome outcome, StreamFacts const& facts, CountUnit unit);

// The warning after a pframes trim whose cuts do not both fall between frames, naming the unit
// that cuts clean; "" when both do.
std::string CutsInsideWarning(CutsInside const& inside);
