#pragma once

#include "engine/SilenceFinder.h"
#include "engine/SoundMap.h"
#include "main_window/CountUnit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The sound view's logic, without a pixel drawn: where the two cut markers stand for the counts in
// the unit in force and back, how far the view is zoomed and scrolled, and where the keys move a
// marker. Positions are played samples per channel, as SoundMap's axis counts them.
//
// In frames and m:s a marker stands on the exact played sample the output will start with (the
// start marker) or end before (the end marker), as palquin-trim --gapless counts: a start count of
// N frames is sample N x samples-per-frame, a time the sample CutAmount's rounding gives it; an end
// count stands that far before PlayedSamples. A marker placed by the mouse or a key goes where the
// count written for it puts it, so that the field and the marker always agree. In pframes a marker stands where the trim cuts: the
// first played sample of the frame holding the cut byte, and Inside says when that byte lies within
// the frame (or a tag) rather than at its start, the cut the window warns of after the trim.
enum class MarkerSide { Start, End };

// A key's move of a marker: a frame, a second, or to the next edge between silence and sound.
enum class MarkerMove { FrameBack, FrameOn, SecondBack, SecondOn, EdgeBack, EdgeOn };

struct MarkerPlace {
    std::int64_t Sample = 0;
    bool Inside = false; // pframes only: the cut falls inside a frame or a tag
    bool Valid = true;   // false while the count field holds no count of the unit; Sample is the last valid one
};

class SoundViewModel {
public:
    // map gives the pframes counting and the silence edges; without one (a test of the other units)
    // pframes counts are never valid and there are no edges.
    SoundViewModel(SoundShape const& shape, SoundMap const* map, CountUnit unit);

    SoundShape const& Shape() const noexcept { return Sound; }
    CountUnit Unit() const noexcept { return InForce; }
    // The counts keep their text; the caller gives them again (SetCount) in the new unit.
    void SetUnit(CountUnit unit) noexcept { InForce = unit; }
    // Whether GO keeps the tags, which moves the bytes pframes counts.
    void SetTags(TagKeeping tags) noexcept { Tags = tags; }

    // Typing: a count field's text, as the user typed it (decimalPoint the user's), moves its
    // marker. False, the marker left where it was but no longer Valid, for a text that is no count.
    bool SetCount(MarkerSide side, std::string const& fieldText, char32_t decimalPoint = U'.');
    // Dragging: the marker goes to sample, snapped to what the unit can count (Snapped) and kept on
    // its side of the other marker; returns the count text for the field, in the unit in force.
    std::string PlaceMarker(MarkerSide side, std::int64_t sample, char32_t decimalPoint = U'.');
    // A key's move from where the marker stands; the marker stays where no edge is known that way.
    std::string MoveMarker(MarkerSide side, MarkerMove move, char32_t decimalPoint = U'.');
    MarkerPlace const& Marker(MarkerSide side) const noexcept { return side == MarkerSide::Start ? StartMark : EndMark; }

    // The nearest position to sample the unit can count, within the file: in frames a whole number
    // of frames from the start (start marker) or from PlayedSamples (end marker); in pframes a frame's
    // first played sample; in m:s the sample itself.
    std::int64_t Snapped(MarkerSide side, std::int64_t sample) const noexcept;
    // During a drag: the silence edge within reach samples of sample, where there is one, else sample.
    std::int64_t SnappedToEdge(std::int64_t sample, std::int64_t reach, SilenceRule const& rule = {}) const noexcept;
    // The count text for a marker at sample, in the unit in force.
    std::string CountText(MarkerSide side, std::int64_t sample, char32_t decimalPoint = U'.') const;

    // Where palquin-trim --trim-silence would cut, from FindSound's result with the rule's defaults.
    void SetSoundFound(SoundFound const& found) noexcept;
    bool SoundKnown() const noexcept { return SoundStart.has_value(); }
    // Puts the marker where the sound begins (start) or ends (end); in frames and pframes at the
    // whole frame that keeps all of the sound. "" (nothing moved) while the sound is not known.
    std::string PlaceAtSound(MarkerSide side, char32_t decimalPoint = U'.');

    // The view: Width pixels, column x showing samples [First + x * PerPixel, First + (x + 1) * PerPixel).
    void SetWidth(int pixels) noexcept;
    int Width() const noexcept { return Pixels; }
    double SamplesPerPixel() const noexcept { return PerPixel; }
    double FirstSample() const noexcept { return First; }
    // The finest zoom: one sample a pixel; the widest: the whole file across the width.
    double FinestZoom() const noexcept { return 1.0; }
    double WidestZoom() const noexcept;
    // Zooms by factor (above 1 in, below out) keeping the sample under pixel x where it is.
    void ZoomAt(double factor, double x) noexcept;
    void ZoomAll() noexcept;
    void ScrollByPixels(double pixels) noexcept;
    // Scrolls the least that brings sample into view, with a tenth of the width beside it.
    void ShowSample(std::int64_t sample) noexcept;
    void ScrollToStart() noexcept { SetFirst(0); }
    void ScrollToEnd() noexcept;
    double XOf(double sample) const noexcept { return (sample - First) / PerPixel; }
    std::int64_t SampleAt(double x) const noexcept;

    // The samples that go at the start and at the end, and the samples that stay.
    std::int64_t CutAtStart() const noexcept { return StartMark.Sample; }
    std::int64_t CutAtEnd() const noexcept { return Sound.PlayedSamples - EndMark.Sample; }
    std::int64_t Kept() const noexcept { return std::max<std::int64_t>(0, EndMark.Sample - StartMark.Sample); }

private:
    std::optional<std::int64_t> SampleOfCount(MarkerSide side, std::string const& countText, bool& inside) const;
    std::int64_t SampleOfPFrames(MarkerSide side, std::int64_t count, bool& inside) const;
    std::int64_t PFramesAt(MarkerSide side, std::int64_t sample) const;
    std::int64_t Clamped(std::int64_t sample) const noexcept;
    void SetFirst(double first) noexcept;
    MarkerPlace& Mark(MarkerSide side) noexcept { return side == MarkerSide::Start ? StartMark : EndMark; }

    SoundShape Sound;
    SoundMap const* Map;
    CountUnit InForce;
    TagKeeping Tags = TagKeeping::DropTags;
    MarkerPlace StartMark;
    MarkerPlace EndMark;
    std::optional<std::int64_t> SoundStart; // samples --trim-silence cuts from the start
    std::optional<std::int64_t> SoundEnd;   // and from the end
    int Pixels = 1;
    double PerPixel = 1.0;
    double First = 0.0;
};

// The characters a count field holds.
inline constexpr std::size_t CountFieldLength = 6;

// A time of samples at rate as a count field takes it in m:s, in at most CountFieldLength
// characters: seconds alone ("1.5", "62.345", "312.45"), which hold more decimals in six characters
// than minutes and seconds would. Of the texts that fit, the one that names the nearest sample when
// read back (ParseTimeText, then SampleAtTime's rounding), with the fewest decimals among equals:
// exact to the sample where six characters can name it ("0.9739" is sample 21474 at 22.05 kHz),
// else the nearest they can. The point is written as decimalPoint.
std::string SampleTimeText(std::int64_t samples, std::int32_t rate, char32_t decimalPoint = U'.');
