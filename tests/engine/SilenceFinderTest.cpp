// Finding the sound at a stream's ends, on streams sox makes and lame encodes: where it begins and
// ends, what is decoded to find it, and the decoder started inside a stream.
#include "engine/MpegFrames.h"
#include "engine/SilenceFinder.h"
#include "engine/TrimJob.h"
#include "platform/Mp3Decoder.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

// A stream lame encodes of what sox makes: `sox SOX_ARGUMENTS` writes the wave to w.wav.
std::string Encode(ScratchFolder const& folder, std::string const& sox, std::string const& lame)
{
    std::string const wave = folder / "w.wav";
    std::string const stream = folder / "s.mp3";
    EXPECT_EQ(Shell("cd " + Quoted(folder.Path()) + " && sox -q " + sox + " && lame --quiet " + lame + " w.wav s.mp3"), 0);
    return stream;
}

SoundOutcome Find(std::string const& stream, SilenceRule const& rule, SoundFound& found, int& failure,
                  std::stop_token stop = {})
{
    platform::BlockFile input;
    platform::OpenForReading(input, stream);
    std::int64_t const size = platform::IdentityOf(input).Size;
    SoundOutcome const outcome = FindSound(input, size, rule, found, failure, stop);
    platform::CloseBlockFile(input);
    platform::TakeIoError();
    return outcome;
}

// The frames of an encoded stream after lame's info frame: positions and lengths, by the walk.
std::vector<std::pair<std::int64_t, std::int32_t>> FramesOf(std::string const& stream)
{
    platform::BlockFile input;
    platform::OpenForReading(input, stream);
    std::int64_t const size = platform::IdentityOf(input).Size;
    StreamBytes bytes(input, size);
    FrameWalker walker(bytes, size);
    std::vector<std::pair<std::int64_t, std::int32_t>> frames;
    std::int64_t position = 0;
    std::optional<FrameHeader> header;
    while ((header = header ? walker.NextFrame(position, &*header) : walker.NextFrame(position))) {
        frames.emplace_back(position, header->Length);
        position += header->Length;
    }
    platform::CloseBlockFile(input);
    frames.erase(frames.begin()); // the info frame
    return frames;
}

// Every sample the decoder gives of frames [from, to) of the stream, fed from frame from on.
std::vector<float> DecodeFrames(std::string const& content, std::vector<std::pair<std::int64_t, std::int32_t>> const& frames,
                                std::size_t from, std::size_t to, std::vector<std::size_t>& firstOfFrame)
{
    platform::Mp3Decoder decoder;
    EXPECT_TRUE(decoder.IsReady());
    std::vector<float> samples;
    firstOfFrame.clear();
    for (std::size_t i = from; i < to; ++i) {
        auto const* const bytes = reinterpret_cast<unsigned char const*>(content.data()) + frames[i].first;
        EXPECT_TRUE(decoder.Feed(std::span(bytes, static_cast<std::size_t>(frames[i].second))));
        platform::DecodedFrame frame;
        while (decoder.NextFrame(frame) == platform::DecodeStep::FrameDecoded) {
            firstOfFrame.push_back(samples.size());
            samples.insert(samples.end(), frame.Samples.begin(), frame.Samples.end());
        }
    }
    return samples;
}

} // namespace

TEST(Mp3Decoder, StartedInsideAStreamGivesTheWholeDecodesSamplesAfterItsPrimingFrames)
{
    // Noise makes lame fill the reservoir; the lowest bitrates make the most frames of it.
    // mpg123's synthesis filter rounds by where it stands in its ring, which an MPEG-2 or 2.5
    // frame moves by two of sixteen slots: a decode started at a frame count of another phase
    // differs there in the last bit of a float (1e-8), which no level threshold notices.
    struct Case {
        char const* What;
        char const* Sox;
        char const* Lame;
        float Tolerance;
    };
    Case const cases[] = {
        { "MPEG-1 44.1 kHz, VBR", "-n -r 44100 -c 2 w.wav synth 3 pinknoise vol 0.5", "-V 0", 0 },
        { "MPEG-1 32 kHz, 32 kbit/s", "-n -r 32000 -c 2 w.wav synth 3 pinknoise vol 0.5", "-b 32 --resample 32", 0 },
        // Frames of 24 bytes: the reservoir's 255 bytes reach back over as many frames as it has
        // bytes, and the priming starts at the stream's start for the first start tried.
        { "MPEG-2 24 kHz, 8 kbit/s", "-n -r 24000 -c 1 w.wav synth 16 pinknoise vol 0.5", "-b 8 --resample 24", 1e-7f },
        { "MPEG-2.5 8 kHz, 8 kbit/s", "-n -r 8000 -c 1 w.wav synth 6 pinknoise vol 0.5", "-b 8 --resample 8", 1e-7f },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const stream = Encode(folder, c.Sox, c.Lame);
        std::string const content = ReadWholeFile(stream);
        auto const frames = FramesOf(stream);
        ASSERT_GT(frames.size(), 80u);
        auto const* const first = reinterpret_cast<unsigned char const*>(content.data()) + frames[0].first;
        std::optional<FrameHeader> const header = ReadFrameHeader(first);
        ASSERT_TRUE(header);
        std::int64_t const prime = PrimingFrames(*header);
        std::vector<std::size_t> wholeStarts;
        std::vector<float> const whole = DecodeFrames(content, frames, 0, frames.size(), wholeStarts);
        ASSERT_EQ(wholeStarts.size(), frames.size());
        for (std::size_t const kept : { std::size_t{ 40 }, frames.size() - 20 }) {
            std::vector<std::size_t> starts;
            std::size_t const primed = std::min(kept, static_cast<std::size_t>(prime));
            std::vector<float> const part = DecodeFrames(content, frames, kept - primed, frames.size(), starts);
            ASSERT_EQ(starts.size(), frames.size() - kept + primed);
            std::vector<float> const after(part.begin() + static_cast<std::ptrdiff_t>(starts[primed]), part.end());
            std::vector<float> const expected(whole.begin() + static_cast<std::ptrdiff_t>(wholeStarts[kept]), whole.end());
            std::size_t differs = 0;
            while (differs < std::min(after.size(), expected.size()) && std::fabs(after[differs] - expected[differs]) <= c.Tolerance)
                ++differs;
            EXPECT_EQ(after.size(), expected.size());
            EXPECT_EQ(differs, expected.size()) << "from frame " << kept << ", " << after[differs] << " against " << expected[differs];
        }
        // Without priming the first frame's reservoir is missing, and so are its samples: the
        // priming is what makes the tail's decode that of the whole stream.
        std::size_t const late = frames.size() - 20;
        std::vector<std::size_t> starts;
        std::vector<float> const unprimed = DecodeFrames(content, frames, late, frames.size(), starts);
        std::vector<float> const expected(whole.begin() + static_cast<std::ptrdiff_t>(wholeStarts[late]), whole.end());
        EXPECT_NE(unprimed, expected);
    }
}

TEST(FindSound, FindsWhereTheSoundBeginsAndEnds)
{
    // Samples per channel of what the input plays, from the pad lengths: 1.5 s of silence at
    // 44.1 kHz is 66150 samples, 2.25 s is 99225. A sine starts at 0, so its first loud sample is
    // its second, and ends loud. The cuts keep the margin, 100 ms (4410 samples at 44.1 kHz).
    // -1 where the encoder smears the tone's edges over its long granules (72 ms at 8 kHz), or
    // leaves its delay in a stream with no info frame: there only the reading of ffmpeg's decode
    // is the reference.
    struct Case {
        char const* What;
        char const* Sox;
        char const* Lame;
        double SoundAfter; // seconds before which ffmpeg's loud samples are not the sound looked for
        std::int64_t Leading;
        std::int64_t Trailing;
        std::int64_t StartCut;
        std::int64_t EndCut;
    };
    Case const cases[] = {
        { "a tone in digital silence", "-n -r 44100 -c 2 w.wav synth 1 sine 440 pad 1.5 2.25", "-b 128", 0,
          66151, 99225, 61741, 94815 },
        { "under a -60 dBFS noise floor",
          "-m -v 1 \"|sox -n -r 44100 -c 2 -p synth 1 sine 440 pad 1.5 2.25\" -v 1 \"|sox -n -r 44100 -c 2 -p synth 4.75 whitenoise vol 0.001\" w.wav",
          "-V 2", 0, 66151, 99225, 61741, 94815 },
        { "a 1 ms click at 0.5 s",
          "-m -v 1 \"|sox -n -r 44100 -c 2 -p synth 1 sine 440 pad 1.5 2.25\" -v 1 \"|sox -n -r 44100 -c 2 -p synth 0.001 sine 3000 vol 0.5 pad 0.5 4.249\" w.wav",
          "-b 128", 1, 66151, 99225, 61741, 94815 },
        // A silence shorter than 200 ms is not cut; the sine is loud from its second sample.
        { "sound at once, 0.1 s of silence after", "-n -r 44100 -c 2 w.wav synth 1 sine 440 pad 0 0.1", "-b 128", 0,
          1, 4410, 0, 0 },
        // 22.05 kHz: 1.5 s is 33075 samples, 2.25 s 49612 (of 49612.5), the margin 2205.
        { "MPEG-2 mono, VBR", "-n -r 22050 -c 1 w.wav synth 1 sine 440 pad 1.5 2.25", "-V 4", 0, 33076, 49613, 30871, 47408 },
        { "MPEG-2.5 8 kHz, 16 kbit/s, no info frame", "-n -r 8000 -c 1 w.wav synth 1 sine 440 pad 0.3 5", "-b 16", 0,
          -1, -1, -1, -1 },
        // 1.3 s in all: the tail's first stretch of 2 s reaches the stream's start, with no frame to prime.
        { "a short stream", "-n -r 44100 -c 2 w.wav synth 0.1 sine 440 pad 0.5 0.7", "-b 128", 0, 22051, 30870, 17641, 26460 },
        { "30 s of silence before, 5 s after", "-n -r 44100 -c 2 w.wav synth 0.5 sine 1000 pad 30 5", "-b 128", 0,
          1323001, 220500, 1318591, 216090 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const stream = Encode(folder, c.Sox, c.Lame);
        SoundFound found;
        int failure = -1;
        ASSERT_EQ(Find(stream, SilenceRule{}, found, failure), SoundOutcome::SoundFound);
        EXPECT_EQ(failure, 0);
        // The reference: the first and last sample of ffmpeg's decode at the threshold or above,
        // in any channel, by a plain reading. Decoders round differently at the edges of a sound:
        // within 1 ms.
        ProgramRun const decoded = RunProgram({ "ffmpeg", "-v", "error", "-i", stream, "-f", "f32le", "-" }, folder.Path());
        std::vector<float> samples(decoded.Out.size() / sizeof(float));
        std::memcpy(samples.data(), decoded.Out.data(), samples.size() * sizeof(float));
        std::size_t const channels = found.First.Mono ? 1 : 2;
        float const threshold = 0.0031623f; // -50 dBFS
        std::size_t first = static_cast<std::size_t>(c.SoundAfter * found.First.SampleRate) * channels;
        while (first < samples.size() && std::fabs(samples[first]) < threshold)
            ++first;
        std::size_t last = samples.size();
        while (last > first && std::fabs(samples[last - 1]) < threshold)
            --last;
        std::int64_t const ms = found.First.SampleRate / 1000;
        std::int64_t const played = static_cast<std::int64_t>(samples.size() / channels);
        EXPECT_NEAR(found.LeadingSilence, static_cast<std::int64_t>(first / channels), ms);
        EXPECT_NEAR(found.TrailingSilence, played - static_cast<std::int64_t>((last - 1) / channels) - 1, ms);
        if (c.Leading < 0)
            continue;
        EXPECT_NEAR(found.LeadingSilence, c.Leading, ms);
        EXPECT_NEAR(found.TrailingSilence, c.Trailing, ms);
        EXPECT_NEAR(found.StartSamples, c.StartCut, ms);
        EXPECT_NEAR(found.EndSamples, c.EndCut, ms);
    }
}

TEST(FindSound, FindsTheTailBehindBytesThatAreNoFrame)
{
    ScratchFolder folder;
    std::string const stream = Encode(folder, "-n -r 44100 -c 2 w.wav synth 1 sine 440 pad 1.5 2.25", "-b 128");
    // 300 bytes after the last frame that are no tag: the walk from the end is unsure there, and
    // the tail's frames are found by a walk of them all. 2.25 s at 44.1 kHz is 99225 samples.
    WriteWholeFile(stream, ReadWholeFile(stream) + std::string(300, 'U'));
    SoundFound found;
    int failure = 0;
    ASSERT_EQ(Find(stream, SilenceRule{}, found, failure), SoundOutcome::SoundFound);
    EXPECT_NEAR(found.TrailingSilence, 99225, 44);
    EXPECT_NEAR(found.LeadingSilence, 66151, 44);
}

TEST(FindSound, DecodesOnlyTheHeadAndTheTail)
{
    ScratchFolder folder;
    // 60 s of tone between 1.5 s and 2.25 s of silence: 2455 frames of 1152 samples. The head
    // needs the 59 frames up to 1.52 s; the tail a stretch of 2 s (77 frames) and one of 4 s
    // (154), each after its priming frames: some 320 frames, not 2455.
    std::string const stream = Encode(folder, "-n -r 44100 -c 2 w.wav synth 60 sine 440 pad 1.5 2.25", "-b 128");
    SoundFound found;
    int failure = 0;
    ASSERT_EQ(Find(stream, SilenceRule{}, found, failure), SoundOutcome::SoundFound);
    EXPECT_LT(found.DecodedFrames, 400);
    EXPECT_GT(found.DecodedFrames, 59 + 77);

    // Only the end looked at: no head decoded.
    SilenceRule endOnly;
    endOnly.AtStart = false;
    SoundFound tail;
    ASSERT_EQ(Find(stream, endOnly, tail, failure), SoundOutcome::SoundFound);
    EXPECT_EQ(tail.LeadingSilence, -1);
    EXPECT_EQ(tail.StartSamples, 0);
    EXPECT_NEAR(tail.TrailingSilence, 99225, 44);
    EXPECT_LT(tail.DecodedFrames, found.DecodedFrames - 50);
}

TEST(FindSound, CountsABrokenFrameAsSound)
{
    // 128 kbit/s at 44.1 kHz: frames of 417 and 418 bytes after the 417 of the info frame. The
    // 31st audio frame (index 30), at about 0.8 s, broken: its header made no header, or its
    // audio data garbage. Its samples begin at 30 * 1152 = 34560 of the frames' output, 33455
    // of what is played after lame's 576 and the decoder's 529. Without the header the walk
    // goes on at the next frame, and the bytes between count as sound at its first sample; the
    // garbage decodes to noise somewhere in the frame's 1152 samples.
    struct Case {
        char const* What;
        bool Header;
        std::int64_t Earliest;
        std::int64_t Latest;
    };
    Case const cases[] = {
        { "no header", true, 33455, 33455 },
        { "garbage audio data", false, 33455, 33455 + 1151 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const stream = Encode(folder, "-n -r 44100 -c 2 w.wav synth 1 sine 440 pad 1.5 2.25", "-b 128");
        std::string content = ReadWholeFile(stream);
        auto const frames = FramesOf(stream);
        auto const at = static_cast<std::size_t>(frames[30].first);
        if (c.Header) {
            content[at] = 0;
        } else {
            for (std::size_t i = at + 4; i < at + static_cast<std::size_t>(frames[30].second); ++i)
                content[i] = static_cast<char>(i * 37 % 128);
        }
        WriteWholeFile(stream, content);
        SoundFound found;
        int failure = 0;
        ASSERT_EQ(Find(stream, SilenceRule{}, found, failure), SoundOutcome::SoundFound);
        EXPECT_GE(found.LeadingSilence, c.Earliest);
        EXPECT_LE(found.LeadingSilence, c.Latest);
    }
}

TEST(FindSound, EndsWithNoSoundOrAStop)
{
    ScratchFolder folder;
    std::string const silent = Encode(folder, "-n -r 44100 -c 2 w.wav synth 3 sine 440 vol 0.001", "-b 128");
    SoundFound found;
    int failure = 0;
    // -60 dBFS throughout is below the threshold.
    EXPECT_EQ(Find(silent, SilenceRule{}, found, failure), SoundOutcome::NoSound);
    SilenceRule tailOnly;
    tailOnly.AtStart = false;
    EXPECT_EQ(Find(silent, tailOnly, found, failure), SoundOutcome::NoSound);
    // And above a threshold below it, it is sound at once.
    SilenceRule low;
    low.ThresholdDbfs = -70;
    ASSERT_EQ(Find(silent, low, found, failure), SoundOutcome::SoundFound);
    EXPECT_EQ(found.StartSamples, 0);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(Find(silent, SilenceRule{}, found, failure, stop.get_token()), SoundOutcome::InputUnreadable);
    EXPECT_EQ(failure, ECANCELED);

    std::string const none = folder / "none.mp3";
    WriteWholeFile(none, std::string(5000, 'x'));
    EXPECT_EQ(Find(none, SilenceRule{}, found, failure), SoundOutcome::NoFrames);
}

TEST(RunTrimJob, CutsTheSilenceAsTheWindowSeesIt)
{
    ScratchFolder folder;
    // Encode writes s.mp3: the silent stream is moved out of its way first.
    std::string const silent = folder / "silent.mp3";
    std::filesystem::rename(Encode(folder, "-n -r 44100 -c 2 w.wav synth 2 sine 440 vol 0.001", "-b 128"), silent);
    std::string const tone = Encode(folder, "-n -r 44100 -c 2 w.wav synth 1 sine 440 pad 1.5 2.25", "-b 128");
    std::string const before = ReadWholeFile(tone);
    std::stop_source stopped;
    stopped.request_stop();
    using Transcript = std::vector<std::string>;
    Transcript const written = { "cursor: crHourGlass", "status: processing", "repaint window", "status: writing",
                                 "repaint status", "status: done", "cursor: crDefault" };
    struct Case {
        char const* What;
        std::string File;
        bool AtStart;
        std::stop_token Stop;
        Transcript Calls;
        int Failure;
        bool Written;
    };
    Case const cases[] = {
        { "both ends", tone, true, {}, written, 0, true },
        // The start's text is read, and only once the rule is known to leave the start to it.
        { "the start as asked", tone, false, {},
          { "cursor: crHourGlass", "status: processing", "repaint window", "start?", "status: writing", "repaint status",
            "status: done", "cursor: crDefault" }, 0, true },
        { "no sound", silent, true, {},
          { "cursor: crHourGlass", "status: processing", "repaint window", "status: no sound above the threshold",
            "cursor: crDefault" }, 0, false },
        { "a stop", tone, true, stopped.get_token(),
          { "cursor: crHourGlass", "status: processing", "repaint window", "status: read error (sharing? moved?)",
            "cursor: crDefault" }, ECANCELED, false },
        { "no file", "", true, {}, { "status: no file chosen" }, 0, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.What);
        RecordingWindow window("0.5s", "0");
        TrimOptions options;
        options.Silence = SilenceRule{};
        options.Silence->AtStart = c.AtStart;
        options.Stop = c.Stop;
        std::string output;
        TrimReport const report = RunTrimJob(window, c.File, output, options);
        EXPECT_EQ(window.Calls, c.Calls);
        EXPECT_EQ(report.Failure, c.Failure);
        std::string const trimmed = folder / (c.File == silent ? "silent (trimmed).mp3" : "s (trimmed).mp3");
        EXPECT_EQ(std::filesystem::exists(trimmed), c.Written);
        if (c.Written) {
            // 1.5 s of silence less the margin, or the 0.5 s asked; the sound ends at 2.5 s.
            EXPECT_EQ(report.StartLost, c.AtStart ? 61741 : -1);
            EXPECT_EQ(report.SoundBegin, c.AtStart ? 66151 : -1);
            EXPECT_EQ(report.SoundEnd, 110250);
            EXPECT_EQ(report.EndLost, 94815);
            std::filesystem::remove(trimmed);
        }
        EXPECT_EQ(ReadWholeFile(tone), before);
    }
}
