/*
 * Turns the text of the two count fields into marker positions on the axis of played samples and
 * back, and keeps the zoomed and scrolled window over that axis. Typed text goes through SetCount,
 * which reads it in the unit in force and sets the marker. A mouse or key move runs the other way:
 * it finds a sample, writes that as a count text, then feeds the text to SetCount, so the marker
 * stands where its field says. Unit, tags and map are shared by both directions, so after a change
 * of unit or tags the counts have to be given again. The zoom functions change the scale first and
 * then pass the scroll position through SetFirst, which holds it within the file.
 */
#include "main_window/SoundViewModel.h"

#include "engine/CutAmount.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Integer division cuts toward zero, so a negative quotient with a remainder comes out one too
// high: -7 / 2 gives -3, and -3 * 2 > -7 takes it down to -4. by must be above zero.
std::int64_t FloorDivide(std::int64_t value, std::int64_t by) noexcept
{
    std::int64_t const quotient = value / by;
    return quotient * by > value ? quotient - 1 : quotient;
}

// value / by rounded to the nearest, a half up.
std::int64_t RoundDivide(std::int64_t value, std::int64_t by) noexcept
{
    // Adding half of by before flooring, with both sides doubled to stay in integers: 5 / 2
    // becomes 12 / 4 = 3, and -5 / 2 becomes -8 / 4 = -2.
    return FloorDivide(2 * value + by, 2 * by);
}

// The point a count field takes: the user's own, which CountTextFor turns back into '.'.
std::string PointText(char32_t decimalPoint)
{
    return decimalPoint == U',' ? "," : ".";
}

} // namespace

// Tries zero to nine decimals and reads each text back to measure how far it misses. At 44100,
// sample 66150 first gives "2", half a second off, then "1.5", which is exact and ends the search.
// rate must not be zero.
std::string SampleTimeText(std::int64_t samples, std::int32_t rate, char32_t decimalPoint)
{
    samples = std::max<std::int64_t>(samples, 0);
    std::int64_t const whole = samples / rate;
    std::int64_t const rest = samples % rate;
    std::string best;
    std::int64_t bestMiss = -1;
    std::int64_t scale = 1;
    for (int decimals = 0; decimals <= 9; ++decimals, scale *= 10) {
        // rest < rate, so rest * scale stays far inside 64 bits for any MPEG rate.
        std::int64_t fraction = RoundDivide(rest * scale, rate);
        std::int64_t seconds = whole;
        // The fraction rounded up to a whole second: 0.96 s with one decimal gives 10 of 10, which
        // has to be written "1.0".
        if (fraction == scale) {
            fraction = 0;
            ++seconds;
        }
        std::string text = std::to_string(seconds);
        std::string read = text;
        if (decimals > 0) {
            char tail[16];
            // The zero padding keeps the place value: 5 at two decimals must become "05", or .05
            // would read as .5.
            std::snprintf(tail, sizeof tail, "%0*lld", decimals, static_cast<long long>(fraction));
            // Built piece by piece: GCC 12 warns falsely (-Wrestrict) of a sum of texts here.
            text += PointText(decimalPoint);
            text += tail;
            // The copy to be read back takes '.' whatever decimalPoint is.
            read += '.';
            read += tail;
        }
        // Each further decimal only lengthens the text, so none after this fits. When even the
        // whole seconds need more than six digits, the result is empty.
        if (text.size() > CountFieldLength)
            break;
        read += 's';
        std::optional<std::int64_t> const time = ParseTimeText(read);
        if (!time)
            continue;
        std::int64_t const miss = std::abs(SampleAtTime(*time, rate) - samples);
        // -1 lets the first readable text in; after that the strict comparison leaves the shorter
        // text in place when a longer one misses by as much.
        if (bestMiss < 0 || miss < bestMiss) {
            best = text;
            bestMiss = miss;
        }
        if (miss == 0)
            break;
    }
    return best;
}

// The map is kept as a plain pointer and not owned, so it must outlive the model.
SoundViewModel::SoundViewModel(SoundShape const& shape, SoundMap const* map, CountUnit unit)
    : Sound(shape), Map(map), InForce(unit)
{
    StartMark.Sample = 0;
    EndMark.Sample = Sound.PlayedSamples;
    // Pixels is still 1 here, so the whole file lies on one pixel; SetWidth recognises that as the
    // widest zoom and keeps the whole file in view at the real width.
    ZoomAll();
}

std::int64_t SoundViewModel::Clamped(std::int64_t sample) const noexcept
{
    // PlayedSamples itself is a valid position, one past the last sample: the end marker stands
    // there when nothing is cut.
    return std::clamp<std::int64_t>(sample, 0, Sound.PlayedSamples);
}

// Gives no value for a text that is no count, for pframes without a map and for the other units
// without a sample rate. It changes no marker; SetCount does that.
std::optional<std::int64_t> SoundViewModel::SampleOfCount(MarkerSide side, std::string const& countText, bool& inside) const
{
    inside = false;
    if (InForce == CountUnit::PFrames) {
        std::optional<CutAmount> const amount = ParseFrameAmount(countText);
        if (!amount || Map == nullptr)
            return std::nullopt;
        return SampleOfPFrames(side, amount->Frames, inside);
    }
    std::optional<CutAmount> const amount = ParseCutAmount(countText);
    if (!amount || Sound.SampleRate <= 0)
        return std::nullopt;
    std::int64_t const cut = amount->Nanoseconds
                                 ? SampleAtTime(*amount->Nanoseconds, Sound.SampleRate, amount->FinerDecimals)
                                 : std::int64_t{ amount->Frames } * Sound.SamplesPerFrame;
    // An end count runs back from the end: with 100000 played samples and 1152 a frame, 3 frames
    // put the end marker at 100000 - 3456 = 96544. Counts longer than the file stop at its other
    // end.
    return Clamped(side == MarkerSide::Start ? cut : Sound.PlayedSamples - cut);
}

// Goes from the count to the cut's byte, from there to a played sample and to the frame holding
// it. Map is used unchecked, so the caller must have made sure there is one.
std::int64_t SoundViewModel::SampleOfPFrames(MarkerSide side, std::int64_t count, bool& inside) const
{
    inside = false;
    if (count == 0)
        return side == MarkerSide::Start ? 0 : Sound.PlayedSamples;
    std::int64_t const cut = side == MarkerSide::Start ? Map->StartMarkerCut(count, Tags) : Map->EndMarkerCut(count, Tags);
    // No such cut: more markers than the file has; the trim says the cut is too long.
    if (cut < 0)
        return side == MarkerSide::Start ? Sound.PlayedSamples : 0;
    std::int64_t const sample = Map->PlayedSampleAt(cut);
    std::int64_t const frame = Map->FrameHolding(sample);
    // The cut is clean only when the frame found starts at the very byte of the cut.
    inside = frame >= 0 && frame < Sound.Frames && Map->FramePosition(frame) != cut;
    return Clamped(sample);
}

// The way back from SampleOfPFrames: sample to frame, frame to its byte position, then the markers
// counted before or after that byte.
std::int64_t SoundViewModel::PFramesAt(MarkerSide side, std::int64_t sample) const
{
    if (Map == nullptr)
        return 0;
    // A marker at its own end of the file cuts nothing, so its count is 0 without asking the map,
    // as SampleOfPFrames takes 0 back to that end.
    if (side == MarkerSide::Start && sample <= 0)
        return 0;
    if (side == MarkerSide::End && sample >= Sound.PlayedSamples)
        return 0;
    std::int64_t const frame = Map->FrameHolding(sample);
    std::int64_t const position = Map->FramePosition(frame);
    if (position < 0)
        return 0;
    return side == MarkerSide::Start ? Map->StartMarkersBefore(position, Tags) : Map->EndMarkersAfter(position, Tags);
}

std::int64_t SoundViewModel::Snapped(MarkerSide side, std::int64_t sample) const noexcept
{
    sample = Clamped(sample);
    std::int64_t const perFrame = std::max<std::int64_t>(Sound.SamplesPerFrame, 1);
    switch (InForce) {
    case CountUnit::Frames:
        // Each marker has its own grid, counted from its own end of the file. With 1152 a frame, a
        // start at 1800 goes to 2304; an end at 97000 of 100000 is 3000 from the end, so it goes
        // to 96544.
        if (side == MarkerSide::Start)
            return Clamped(RoundDivide(sample, perFrame) * perFrame);
        return Clamped(Sound.PlayedSamples - RoundDivide(Sound.PlayedSamples - sample, perFrame) * perFrame);
    case CountUnit::PFrames: {
        if (Map == nullptr || Sound.Frames <= 0)
            return sample;
        std::int64_t const frame = std::clamp<std::int64_t>(Map->FrameHolding(sample), 0, Sound.Frames - 1);
        std::int64_t const begin = Map->FirstPlayedOf(frame);
        // The last frame has no follower, so the file's end bounds it. A sample exactly halfway
        // goes to the later bound.
        std::int64_t const next = frame + 1 < Sound.Frames ? Map->FirstPlayedOf(frame + 1) : Sound.PlayedSamples;
        return Clamped(sample - begin < next - sample ? begin : next);
    }
    case CountUnit::MinutesSeconds:
        return sample;
    }
    return sample; // not reached: every unit has its case above
}

std::int64_t SoundViewModel::SnappedToEdge(std::int64_t sample, std::int64_t reach, SilenceRule const& rule) const noexcept
{
    if (Map == nullptr)
        return sample;
    std::int64_t best = sample;
    // One more than reach, so that with the strict comparison below an edge exactly reach away
    // still counts.
    std::int64_t bestDistance = reach + 1;
    for (int direction : { -1, 1 }) {
        // The search starts one sample behind, so that an edge on sample itself can be found. Of
        // two equally near edges the earlier one wins, as that direction is tried first.
        std::int64_t const edge = Map->NextSilenceEdge(sample - direction, direction, rule);
        if (edge >= 0 && std::abs(edge - sample) < bestDistance) {
            best = edge;
            bestDistance = std::abs(edge - sample);
        }
    }
    return best;
}

std::string SoundViewModel::CountText(MarkerSide side, std::int64_t sample, char32_t decimalPoint) const
{
    sample = Clamped(sample);
    std::int64_t const cut = side == MarkerSide::Start ? sample : Sound.PlayedSamples - sample;
    switch (InForce) {
    case CountUnit::Frames:
        return std::to_string(RoundDivide(cut, std::max<std::int64_t>(Sound.SamplesPerFrame, 1)));
    case CountUnit::PFrames:
        return std::to_string(PFramesAt(side, sample));
    case CountUnit::MinutesSeconds:
        return SampleTimeText(cut, Sound.SampleRate, decimalPoint);
    }
    return std::string(); // not reached: every unit has its case above
}

bool SoundViewModel::SetCount(MarkerSide side, std::string const& fieldText, char32_t decimalPoint)
{
    bool inside = false;
    std::optional<std::int64_t> const sample = SampleOfCount(side, CountTextFor(InForce, fieldText, decimalPoint), inside);
    MarkerPlace& mark = Mark(side);
    // A half-typed text leaves Sample alone, so the marker does not jump while the user types.
    // Typed counts are not held against the other marker: the two can cross, and Kept is 0 then.
    if (!sample) {
        mark.Valid = false;
        return false;
    }
    mark = { *sample, inside, true };
    return true;
}

std::string SoundViewModel::PlaceMarker(MarkerSide side, std::int64_t sample, char32_t decimalPoint)
{
    // The markers never cross: the start stays at or before the end, also once snapped.
    std::int64_t const halfFrame = std::max<std::int64_t>(Sound.SamplesPerFrame, 1) / 2 + 1;
    std::int64_t snapped = 0;
    if (side == MarkerSide::Start) {
        // A marker whose field holds no valid count sets no limit; the file's end does instead.
        std::int64_t const limit = EndMark.Valid ? EndMark.Sample : Sound.PlayedSamples;
        snapped = Snapped(side, std::min(sample, limit));
        // Snapping can round past the other marker. With the end at 96544 and 1152 a frame, a
        // start dragged there rounds to 96768; stepping back 577, just over half a frame, makes it
        // round to 95616 instead.
        if (snapped > limit)
            snapped = Snapped(side, limit - halfFrame);
    } else {
        std::int64_t const limit = StartMark.Valid ? StartMark.Sample : 0;
        snapped = Snapped(side, std::max(sample, limit));
        if (snapped < limit)
            snapped = Snapped(side, limit + halfFrame);
    }
    std::string const text = CountText(side, snapped, decimalPoint);
    // The marker goes where its count cuts, which in pframes a chance marker can make another place.
    SetCount(side, text, decimalPoint);
    return text;
}

std::string SoundViewModel::MoveMarker(MarkerSide side, MarkerMove move, char32_t decimalPoint)
{
    std::int64_t const from = Marker(side).Sample;
    std::int64_t const perFrame = std::max<std::int64_t>(Sound.SamplesPerFrame, 1);
    std::int64_t to = from;
    switch (move) {
    case MarkerMove::FrameBack:
    case MarkerMove::FrameOn: {
        int const direction = move == MarkerMove::FrameOn ? 1 : -1;
        if (InForce == CountUnit::PFrames && Map != nullptr && Sound.Frames > 0) {
            // The next frame start that way, whatever the frames' lengths around the hidden lead.
            std::int64_t const frame = Map->FrameHolding(from);
            std::int64_t const begin = Map->FirstPlayedOf(frame);
            // Going back from inside a frame stops at that frame's own start first; from a start
            // it goes to the frame before. A target of Sound.Frames stands for the end of the
            // file.
            std::int64_t target = direction > 0 ? frame + 1 : (begin < from ? frame : frame - 1);
            target = std::clamp<std::int64_t>(target, 0, Sound.Frames);
            to = target >= Sound.Frames ? Sound.PlayedSamples : Map->FirstPlayedOf(target);
        } else {
            to = from + direction * perFrame;
        }
        break;
    }
    case MarkerMove::SecondBack:
        to = from - Sound.SampleRate;
        break;
    case MarkerMove::SecondOn:
        to = from + Sound.SampleRate;
        break;
    case MarkerMove::EdgeBack:
    case MarkerMove::EdgeOn: {
        if (Map == nullptr)
            return CountText(side, from, decimalPoint);
        std::int64_t const edge = Map->NextSilenceEdge(from, move == MarkerMove::EdgeOn ? 1 : -1, SilenceRule{});
        // Without an edge that way the marker stays, and the caller still gets a text that fits
        // its place.
        if (edge < 0)
            return CountText(side, from, decimalPoint);
        to = edge;
        // A whole frame that keeps the edge's sound: frames counts only round, so the edge is taken
        // to the frame on the sound's side when the snap would round past it.
        break;
    }
    }
    std::string text = PlaceMarker(side, to, decimalPoint);
    // A long file's times are coarser in six characters than a frame: the move goes on to the
    // next time the field can name, so that the key is never without effect.
    std::int64_t const step = to - from;
    // At 12345 s the field holds whole seconds only. At 44100 with 1152 a frame, 19 steps are
    // 0.496 s and round back, and the 20th reaches 12346. The bound of 64 ends the loop when the
    // other marker blocks the way.
    for (int further = 2; step != 0 && Marker(side).Sample == from && further <= 64; ++further) {
        std::int64_t const next = from + further * step;
        if (next < 0 || next > Sound.PlayedSamples)
            break;
        text = PlaceMarker(side, next, decimalPoint);
    }
    return text;
}

void SoundViewModel::SetSoundFound(SoundFound const& found) noexcept
{
    SoundStart = found.StartSamples;
    SoundEnd = found.EndSamples;
}

// Does not go through PlaceMarker, since Snapped takes the nearest frame and could cut into the
// sound; here the rounding goes outward.
std::string SoundViewModel::PlaceAtSound(MarkerSide side, char32_t decimalPoint)
{
    if (!SoundStart || !SoundEnd)
        return std::string();
    std::int64_t const perFrame = std::max<std::int64_t>(Sound.SamplesPerFrame, 1);
    // SoundEnd is a length counted back from the file's end, not a position.
    std::int64_t sample = side == MarkerSide::Start ? *SoundStart : Sound.PlayedSamples - *SoundEnd;
    if (InForce == CountUnit::Frames) {
        // Whole frames, rounded to keep every sample of the sound.
        std::int64_t const cut = side == MarkerSide::Start ? *SoundStart : *SoundEnd;
        // Rounding the cut down keeps the sound on both sides: with 1152 a frame, a cut of 3000
        // becomes 2304, where the nearest frame, 3456, would lose 456 samples of sound.
        std::int64_t const frames = FloorDivide(cut, perFrame) * perFrame;
        sample = side == MarkerSide::Start ? frames : Sound.PlayedSamples - frames;
    } else if (InForce == CountUnit::PFrames && Map != nullptr && Sound.Frames > 0) {
        std::int64_t const frame = std::clamp<std::int64_t>(Map->FrameHolding(sample), 0, Sound.Frames - 1);
        if (side == MarkerSide::Start)
            sample = Map->FirstPlayedOf(frame);
        else
            sample = frame + 1 < Sound.Frames ? Map->FirstPlayedOf(frame + 1) : Sound.PlayedSamples;
    }
    sample = Clamped(sample);
    std::string const text = CountText(side, sample, decimalPoint);
    SetCount(side, text, decimalPoint);
    return text;
}

double SoundViewModel::WidestZoom() const noexcept
{
    // The floor of 1.0 keeps a file shorter than the width from going below FinestZoom, which
    // would put the bounds of the clamps in SetWidth and ZoomAt in the wrong order.
    return std::max(1.0, static_cast<double>(Sound.PlayedSamples) / std::max(Pixels, 1));
}

void SoundViewModel::SetWidth(int pixels) noexcept
{
    // A zoom to the whole file stays so at any width.
    bool const whole = PerPixel >= WidestZoom();
    // WidestZoom depends on Pixels, so the test for the whole file has to come before this line.
    Pixels = std::max(pixels, 1);
    if (whole)
        PerPixel = WidestZoom();
    PerPixel = std::clamp(PerPixel, FinestZoom(), WidestZoom());
    SetFirst(First);
}

void SoundViewModel::ZoomAt(double factor, double x) noexcept
{
    // With First 1000, 10 samples a pixel and x 50 the anchor is 1500; factor 2 gives 5 a pixel
    // and First 1250, so 1500 is still at x 50. Near the file's ends SetFirst's limits win over
    // the anchor.
    double const anchor = First + x * PerPixel;
    PerPixel = std::clamp(PerPixel / factor, FinestZoom(), WidestZoom());
    SetFirst(anchor - x * PerPixel);
}

void SoundViewModel::ZoomAll() noexcept
{
    PerPixel = WidestZoom();
    SetFirst(0);
}

void SoundViewModel::ScrollByPixels(double pixels) noexcept
{
    SetFirst(First + pixels * PerPixel);
}

void SoundViewModel::ShowSample(std::int64_t sample) noexcept
{
    // With 800 pixels of 10 samples the view is 8000 and the margin 800: from First 0, sample 9000
    // scrolls to 1800, while samples from 800 to 7200 scroll nothing.
    double const margin = Pixels * PerPixel / 10;
    double const shown = Pixels * PerPixel;
    if (sample < First + margin)
        SetFirst(sample - margin);
    else if (sample > First + shown - margin)
        SetFirst(sample - shown + margin);
}

void SoundViewModel::ScrollToEnd() noexcept
{
    // Deliberately too far: SetFirst brings it back to the last position that still fills the
    // view.
    SetFirst(static_cast<double>(Sound.PlayedSamples));
}

std::int64_t SoundViewModel::SampleAt(double x) const noexcept
{
    return Clamped(std::llround(First + x * PerPixel));
}

void SoundViewModel::SetFirst(double first) noexcept
{
    // When the whole file fits in the view the difference can be negative; 0 then pins the view to
    // the start and keeps the clamp's bounds in order.
    double const last = std::max(0.0, static_cast<double>(Sound.PlayedSamples) - Pixels * PerPixel);
    First = std::clamp(first, 0.0, last);
}
