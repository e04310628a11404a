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

// The words a screen reader says for unit: "frame markers", "frames", "minutes and seconds".
char const* CountUnitSpoken(CountUnit unit) noexcept;

// A time as the window tells it: below a minute in seconds with at least one decimal and at most
// three ("2.0 s", "0.25 s"), from a minute on as minutes and seconds, with the tenths only when
// they are not zero ("3:41", "1:30.5", "1:02:03").
std::string TimeText(double seconds);

// What a trim that ended "done" cut and kept, for the status line's tooltip and speech.
// startText and endText are the counts as the job read them; input and output are the facts of the
// input and of the output written, each when read. Keeps to the unit: in m:s the times
// ("cut 2.0 s + 1.5 s, kept 3:41"), in frames the frames and their time ("cut 10 + 20 frames, kept
// 2,269 frames, 59.3 s": the frames heard, worked out from the input's, else the output's own), in pframes the markers and the time they took, which markers in a stream
// of other headers do not tell ("cut 10 + 20 pframes = 21.8 s, kept 4:28"), or the bytes kept of a
// file without audio frames ("kept 292,000 bytes").
std::string DoneDetails(CountUnit unit, std::string const& startText, std::string const& endText,
                        TrimReport const& report, StreamFacts const* input, StreamFacts const* output);

// How long the input is, after a cut too long for it, in unit: "the file has 1,234 frame markers",
// "the file holds 2,299 frames, 1:00"; "" in m:s, whose status text says it (StatusTextIn), and
// without the input's facts.
std::string FileLengthDetails(CountUnit unit, StreamFacts const* input);

// A status text of the trim job as the window shows it in unit. In m:s the counts are times:
// "invalid time (start)", "invalid time (end)", and a cut too long says how long the file is,
// "cut too long: file 1:00" ("cut too long" without its facts). Every other text, and every text in
// the other units, is the job's own.
std::string StatusTextIn(CountUnit unit, std::string const& status, StreamFacts const* input);

// A warning of the trim job as the window shows it in unit: in m:s "The stream plays only 1:00."
// for the frames the stream holds; every other warning as the job gave it.
std::string WarningTextIn(CountUnit unit, std::string const& warning, StreamFacts const* input);
// Whether a warning of the trim job tells how many frames the stream holds (FramesInStream).
bool TellsFramesHeld(std::string const& warning);

// The sentence after the warning of a pframes cut inside a frame or tag: how much of the audio the
// trim took, "The cuts took 21.8 s of the 4:50." ("" unless both facts have audio frames).
std::string LostTimeSentence(StreamFacts const* input, StreamFacts const* output);
