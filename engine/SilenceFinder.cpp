#include "engine/SilenceFinder.h"

#include "engine/AudioTags.h"
#include "engine/FramePlan.h"
#include "engine/GaplessPlan.h"
#include "engine/InfoFrame.h"
#include "platform/Mp3Decoder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <deque>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace {

// Loud samples in the order a search meets them, from the start forward or from the end back,
// counted from 0 at that end; Found, once it is set (from -1), where the first sound lies in that order.
class SoundScan {
public:
    explicit SoundScan(std::int64_t shortest) : Shortest(std::max<std::int64_t>(shortest, 1)) {}

    // The loud samples from..to (from <= to, after those taken before).
    void TakeLoud(std::int64_t from, std::int64_t to) noexcept
    {
        if (Found >= 0)
            return;
        // Loud samples no further apart than the shortest sound are one sound.
        if (BurstStart < 0 || from - LastLoud > Shortest)
            BurstStart = from;
        LastLoud = to;
        if (LastLoud - BurstStart + 1 >= Shortest)
            Found = BurstStart;
    }
    // What the decoder rejected, at sample at: sound, whatever its length.
    void TakeBroken(std::int64_t at) noexcept
    {
        if (Found < 0)
            Found = BurstStart >= 0 && at - LastLoud <= Shortest ? BurstStart : at;
    }

    std::int64_t Found = -1;

private:
    std::int64_t Shortest;
    std::int64_t BurstStart = -1;
    std::int64_t LastLoud = -1;
};

// Loud samples From to To, counted from a frame's first sample or back from the end; Broken for
// a frame the decoder rejected, which is sound whatever its length.
struct LoudRun {
    std::int64_t From = 0;
    std::int64_t To = 0;
    bool Broken = false;
};

// Whether a decoder must give up on the Layer III frame at bytes (its header's, whole): side
// information no stream holds (more than 288 big values in a granule, a switched window of
// block type 0), or audio data that begins further back than the reservoir holds. Such a frame
// decodes to silence, which must not be taken for the silence looked for.
bool DecoderRejects(unsigned char const* bytes, FrameHeader const& header, std::int64_t reservoir) noexcept
{
    if (header.Layer != 3)
        return false;
    if (MainDataBegin(bytes, header) > reservoir)
        return true;
    unsigned char const* const side = bytes + (header.Protected ? 6 : 4);
    std::size_t at = 0; // in bits
    auto const read = [&](int bits) {
        std::uint32_t value = 0;
        for (int i = 0; i < bits; ++i, ++at)
            value = (value << 1) | (static_cast<std::uint32_t>(side[at / 8] >> (7 - at % 8)) & 1u);
        return value;
    };
    bool const mpeg1 = header.Version == MpegVersion::Mpeg1;
    int const channels = header.Mono ? 1 : 2;
    // main_data_begin, the private bits, and in MPEG-1 the scale factor selection of each channel.
    read(mpeg1 ? 9 : 8);
    read(mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    if (mpeg1)
        read(4 * channels);
    for (int granule = 0; granule < (mpeg1 ? 2 : 1); ++granule) {
        for (int channel = 0; channel < channels; ++channel) {
            read(12); // part2_3_length
            if (read(9) > 288)
                return true;
            read(8 + (mpeg1 ? 4 : 9)); // global gain, scale factor compression
            if (read(1) != 0) {
                if (read(2) == 0)
                    return true;
                read(1 + 2 * 5 + 3 * 3);
            } else {
                read(3 * 5 + 4 + 3);
            }
            read(mpeg1 ? 3 : 2);
        }
    }
    return false;
}

struct StreamStart {
    FrameHeader First;
    std::int64_t AudioFirst = 0;
    std::optional<InfoFrame> Info;
};

// The decoded frames of a walk from one frame on, each told to onFrame with its ordinal from 0,
// and either its samples' loud runs or, where the decoder rejected it or bytes that are no
// frame came before it, as broken. A walk stops where onFrame returns false, at the end of the
// audio, or at the first frame that starts at or past to.
class FrameDecoding {
public:
    // priming: the frames a decoder started inside the stream decodes wrongly (PrimingFrames).
    FrameDecoding(FrameWalker& walker, float threshold, std::int64_t priming, std::int64_t& decoded)
        : Walker(walker), Threshold(threshold), Priming(priming), Decoded(decoded) {}

    // False when a read failed (then walker.Source().Failed()), or the decoder could not be made.
    template <class OnFrame>
    bool Run(std::int64_t from, std::int64_t to, OnFrame const& onFrame)
    {
        std::optional<platform::Mp3Decoder> decoder;
        decoder.emplace();
        if (!decoder->IsReady())
            return false;
        // The frames fed and not yet decoded: their ordinals and where they begin in what was fed.
        struct Fed {
            std::int64_t Ordinal = 0;
            std::int64_t Offset = 0; // where it begins in what was fed
            bool Rejected = false;   // by DecoderRejects, which the decoder does not say
        };
        std::deque<Fed> waiting;
        std::int64_t fed = 0;
        std::int64_t ordinal = 0;
        std::int64_t position = from;
        std::optional<FrameHeader> header;
        bool going = true;
        std::vector<LoudRun> runs;
        std::array<unsigned char, 4> lastHeader{};
        // The audio data bytes of the frames fed since the walk's start: all the decoder's
        // reservoir can hold. From inside a stream the priming frames count too few, and may be
        // told broken: they are thrown away.
        std::int64_t reservoir = 0;
        // Frames still to come from a decoder made anew after one gave up, which has lost the
        // reservoir: broken too, since what they hold is not known.
        std::int64_t unprimed = 0;
        // Tells the frames decoded so far, and those the decoder passed over as broken.
        auto const drain = [&]() {
            platform::DecodedFrame frame;
            for (;;) {
                platform::DecodeStep const step = decoder->NextFrame(frame);
                if (step == platform::DecodeStep::NeedMore)
                    return true;
                if (step == platform::DecodeStep::Failed) {
                    // What the decoder gave up on is sound; a new decoder goes on from the next frame.
                    while (!waiting.empty() && going) {
                        going = onFrame(waiting.front().Ordinal, std::span<LoudRun const>(), true);
                        waiting.pop_front();
                    }
                    decoder.emplace();
                    fed = 0;
                    unprimed = Priming;
                    return decoder->IsReady();
                }
                while (!waiting.empty() && waiting.front().Offset < frame.Position && going) {
                    going = onFrame(waiting.front().Ordinal, std::span<LoudRun const>(), true);
                    waiting.pop_front();
                }
                if (waiting.empty() || waiting.front().Offset != frame.Position || !going)
                    continue; // a frame the walk does not take for one, or one after the end of the walk
                bool const rejected = waiting.front().Rejected || unprimed > 0;
                unprimed = std::max<std::int64_t>(0, unprimed - 1);
                if (rejected)
                    runs.clear();
                else
                    LoudRuns(frame, runs);
                going = onFrame(waiting.front().Ordinal, std::span<LoudRun const>(runs), rejected);
                waiting.pop_front();
            }
        };
        while (going) {
            if (Walker.Source().Stop().stop_requested())
                return false;
            std::int64_t const expected = position;
            header = header ? Walker.NextFrame(position, &*header) : Walker.NextFrame(position);
            if (!header || position >= to)
                break;
            unsigned char const* const bytes = Walker.Source().At(position, static_cast<std::size_t>(header->Length));
            if (bytes == nullptr)
                return false;
            // Bytes that are no frame, where a frame should follow the one before: a broken frame.
            if (position != expected && ordinal > 0)
                going = onFrame(ordinal, std::span<LoudRun const>(), true);
            if (!going)
                break;
            // Fed all the same: the decoder's reservoir and overlap go on as in any decode of the
            // stream, whatever it makes of this frame.
            bool const rejected = DecoderRejects(bytes, *header, reservoir);
            reservoir += MainDataBytes(*header);
            if (!decoder->Feed(std::span(bytes, static_cast<std::size_t>(header->Length))))
                return false;
            std::copy(bytes, bytes + 4, lastHeader.begin());
            waiting.push_back({ ordinal, fed, rejected });
            fed += header->Length;
            position += header->Length;
            ++ordinal;
            ++Decoded;
            if (!drain())
                return false;
        }
        if (Walker.Source().Failed())
            return false;
        // A frame the decoder still holds needs the next one's header to be known whole: the
        // walk's last is told it is whole by the end of the audio or of the walk.
        if (going && !waiting.empty()) {
            if (!decoder->Feed(std::span(lastHeader)) || !drain())
                return false;
        }
        while (going && !waiting.empty()) {
            going = onFrame(waiting.front().Ordinal, std::span<LoudRun const>(), true);
            waiting.pop_front();
        }
        return true;
    }

private:
    // The loud samples of frame, as runs no more than one sample apart.
    void LoudRuns(platform::DecodedFrame const& frame, std::vector<LoudRun>& runs) const
    {
        runs.clear();
        std::size_t const channels = static_cast<std::size_t>(std::max(frame.Channels, 1));
        std::size_t const count = frame.Samples.size() / channels;
        for (std::size_t i = 0; i < count; ++i) {
            float peak = 0;
            for (std::size_t c = 0; c < channels; ++c)
                peak = std::max(peak, std::fabs(frame.Samples[i * channels + c]));
            if (peak < Threshold)
                continue;
            auto const at = static_cast<std::int64_t>(i);
            if (!runs.empty() && runs.back().To + 1 == at)
                runs.back().To = at;
            else
                runs.push_back({ at, at, false });
        }
    }

    FrameWalker& Walker;
    float Threshold;
    std::int64_t Priming;
    std::int64_t& Decoded;
};

// The position of the frame back frames before the end of the audio, from a walk from the end; or,
// where that walk is unsure (too few frames, bytes that are no frame near the end), from one walk of
// every frame, made once. back is lowered to the stream's frames where it is more. -1 when a read failed.
class FramesFromEnd {
public:
    FramesFromEnd(FrameWalker& walker, StreamStart const& start) : Walker(walker), Start(start) {}

    std::int64_t PositionOf(std::int64_t& back)
    {
        if (!Whole) {
            std::int64_t unusedStart = 0;
            std::int64_t endCut = 0;
            switch (FindCutsFromBothEnds(Walker, Start.AudioFirst, Start.First.Length, 0, back, unusedStart, endCut, {})) {
            case CutSearch::InputUnreadable:
                return -1;
            case CutSearch::Found:
                return endCut;
            case CutSearch::Unsure:
                break;
            }
            Whole.emplace();
            if (!Whole->Run(Walker, Start.AudioFirst))
                return -1;
        }
        back = std::min(back, Whole->Count());
        if (back == 0)
            return Whole->LastFrameEnd();
        return Whole->PositionOf(Walker, Whole->Count() - back);
    }

private:
    FrameWalker& Walker;
    StreamStart const& Start;
    std::optional<WalkRecord> Whole;
};

std::int64_t SamplesIn(std::int64_t milliseconds, std::int32_t sampleRate) noexcept
{
    return milliseconds * sampleRate / 1000;
}

// What to cut of a silence of silent samples: all but the margin, and nothing of a short one.
std::int64_t CutOf(std::int64_t silent, SilenceRule const& rule, FrameHeader const& first) noexcept
{
    if (silent < SamplesIn(rule.ShortestSilenceMilliseconds, first.SampleRate))
        return 0;
    std::int64_t const cut = std::max<std::int64_t>(0, silent - SamplesIn(rule.MarginMilliseconds, first.SampleRate));
    // Cut at whole frames: rounded down, so that no sound is lost.
    if (first.Layer != 3 || first.FreeFormat)
        return cut / first.Samples * first.Samples;
    return cut;
}

SoundOutcome Find(StreamBytes& bytes, AudioTags const& tags, SilenceRule const& rule, SoundFound& found)
{
    FrameWalker walker(bytes, tags.AudioEnd);
    StreamStart start;
    start.AudioFirst = tags.AudioBegin;
    std::optional<FrameHeader> header = walker.NextFrame(start.AudioFirst);
    if (header) {
        unsigned char const* const first = bytes.At(start.AudioFirst, static_cast<std::size_t>(header->Length));
        if (first != nullptr)
            start.Info = ReadInfoFrame(std::span(first, static_cast<std::size_t>(header->Length)), *header);
        if (start.Info) {
            start.AudioFirst += header->Length;
            header = walker.NextFrame(start.AudioFirst);
        }
    }
    if (bytes.Failed())
        return SoundOutcome::InputUnreadable;
    if (!header)
        return SoundOutcome::NoFrames;
    start.First = *header;
    found.First = *header;
    std::int64_t const samples = header->Samples;
    // Only a Layer III decoder skips the LAME tag's delay and padding, and its own delay with them.
    bool const tagged = header->Layer == 3 && start.Info && start.Info->LameOffset;
    std::int64_t const playedFrom = tagged ? start.Info->EncoderDelay + DecoderDelay : 0;
    std::int64_t const hiddenEnd = tagged ? std::max(0, start.Info->EndPadding - DecoderDelay) : 0;
    found.HiddenSamples = playedFrom + hiddenEnd;
    auto const threshold = static_cast<float>(std::pow(10.0, rule.ThresholdDbfs / 20));
    std::int64_t const shortest = SamplesIn(rule.ShortestSoundMilliseconds, header->SampleRate);
    FrameDecoding decoding(walker, threshold, PrimingFrames(*header), found.DecodedFrames);

    if (rule.AtStart) {
        // From the first frame on, in played samples: the first frame's output is its own.
        SoundScan scan(shortest);
        bool const read = decoding.Run(start.AudioFirst, tags.AudioEnd, [&](std::int64_t ordinal, std::span<LoudRun const> runs, bool broken) {
            std::int64_t const first = ordinal * samples - playedFrom;
            // A frame wholly before the played samples is not heard: a gapless cut's first frames
            // read audio data it left out, as the delay it declares allows.
            if (broken && first + samples > 0)
                scan.TakeBroken(std::max<std::int64_t>(first, 0));
            for (LoudRun const& run : runs)
                if (first + run.To >= 0)
                    scan.TakeLoud(std::max<std::int64_t>(first + run.From, 0), first + run.To);
            return scan.Found < 0;
        });
        if (!read)
            return SoundOutcome::InputUnreadable;
        if (scan.Found < 0)
            return SoundOutcome::NoSound;
        found.LeadingSilence = scan.Found;
        found.StartSamples = CutOf(found.LeadingSilence, rule, *header);
    }

    if (rule.AtEnd) {
        // Stretches back from the end, each twice the one after it, in samples counted back from
        // the last played one. The first one's frames primed nothing and are thrown away.
        FramesFromEnd positions(walker, start);
        std::int64_t const prime = PrimingFrames(*header);
        SoundScan scan(shortest);
        std::int64_t done = 0; // frames from the end decoded
        std::int64_t stretch = std::max<std::int64_t>(2 * header->SampleRate / samples, 8);
        std::vector<LoudRun> tail;
        while (scan.Found < 0) {
            std::int64_t until = done + stretch;
            std::int64_t from = until + prime;
            std::int64_t const endAt = positions.PositionOf(done);
            std::int64_t const startAt = positions.PositionOf(from);
            if (endAt < 0 || startAt < 0)
                return SoundOutcome::InputUnreadable;
            // At the stream's start no frame needs priming, and the samples before the played
            // ones are no sound: from there on, the stream's played samples are known.
            std::int64_t primed = prime;
            std::int64_t played = std::numeric_limits<std::int64_t>::max();
            if (from < until + prime) {
                primed = 0;
                until = from;
                played = from * samples - found.HiddenSamples;
            }
            if (until <= done)
                return SoundOutcome::NoSound;
            tail.clear();
            bool const read = decoding.Run(startAt, done == 0 ? tags.AudioEnd : endAt, [&](std::int64_t ordinal, std::span<LoudRun const> runs, bool broken) {
                if (ordinal < primed)
                    return true;
                // Samples of this frame counted back from the end of the frames' output, at its first sample.
                std::int64_t const back = (from - ordinal) * samples - 1 - hiddenEnd;
                if (broken)
                    tail.push_back({ back - samples + 1, back, true });
                for (LoudRun const& run : runs) {
                    // Runs come later and later, counted back ever less; one no further from the
                    // run before than the shortest sound is of its sound, and joins it, so that a
                    // long stretch of sound is held in few.
                    LoudRun const next{ back - run.To, back - run.From, false };
                    if (!tail.empty() && !tail.back().Broken && tail.back().From - next.To <= shortest)
                        tail.back().From = next.From;
                    else
                        tail.push_back(next);
                }
                return true;
            });
            if (!read)
                return SoundOutcome::InputUnreadable;
            // The stretch's runs, from the last in time back.
            for (auto run = tail.rbegin(); run != tail.rend() && scan.Found < 0; ++run) {
                if (run->To < 0 || run->From >= played)
                    continue;
                run->To = std::min(run->To, played - 1);
                if (run->Broken)
                    scan.TakeBroken(std::max<std::int64_t>(run->From, 0));
                else
                    scan.TakeLoud(std::max<std::int64_t>(run->From, 0), run->To);
            }
            done = until;
            stretch *= 2;
        }
        found.TrailingSilence = scan.Found;
        found.EndSamples = CutOf(found.TrailingSilence, rule, *header);
    }
    return SoundOutcome::SoundFound;
}

} // namespace

std::int64_t PrimingFrames(FrameHeader const& header) noexcept
{
    // The window after a start covers the reservoir's reach in the stream's shortest frames, the
    // frame mpg123 decodes first and two frames of overlap; one frame more for the one whose
    // output overlaps the first kept frame's.
    return ReservoirWindowOf(header).After + 1;
}

SoundOutcome FindSound(platform::BlockFile& input, std::int64_t size, SilenceRule const& rule, SoundFound& found,
                       int& failure, std::stop_token stop) noexcept
{
    found = SoundFound{};
    failure = 0;
    AudioTags tags;
    if (size < 0 || FindAudioTags(input, size, tags) != TagOutcome::TagsFound) {
        failure = platform::TakeIoError();
        return SoundOutcome::InputUnreadable;
    }
    StreamBytes bytes(input, size, stop);
    SoundOutcome outcome = SoundOutcome::InputUnreadable;
    try {
        outcome = Find(bytes, tags, rule, found);
    } catch (std::bad_alloc const&) {
        failure = ENOMEM;
        return SoundOutcome::InputUnreadable;
    }
    if (outcome == SoundOutcome::InputUnreadable) {
        failure = bytes.Failed() ? bytes.Error() : stop.stop_requested() ? ECANCELED : ENOMEM;
    }
    return outcome;
}
