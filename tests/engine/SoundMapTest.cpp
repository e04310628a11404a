// The sound view's engine on streams sox makes and lame encodes: the shape and the overview read
// from the frames, the decoded peaks against ffmpeg's decode, the frame-marker counts against
// FindCutPoints, the silence edges, damaged files, and the decoding threads.
#include "engine/FrameMarkerScan.h"
#include "engine/MpegFrames.h"
#include "engine/SoundMap.h"
#include "engine/TwoCorePeaks.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StreamFixtures.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// A stream lame encodes of what `sox SOX_ARGUMENTS` writes to w.wav, as s.mp3.
std::string Encode(ScratchFolder const& folder, std::string const& sox, std::string const& lame)
{
    EXPECT_EQ(Shell("cd " + Quoted(folder.Path()) + " && sox -q " + sox + " && lame --quiet " + lame + " w.wav s.mp3"), 0);
    return folder / "s.mp3";
}

// ffmpeg's decode of the stream, interleaved floats: an independent decoder, which honours the
// LAME tag's delay and padding as players do, so its sample 0 is played sample 0.
std::vector<float> FfmpegSamples(ScratchFolder const& folder, std::string const& stream)
{
    std::string const raw = folder / "ffmpeg.raw";
    EXPECT_EQ(Shell("ffmpeg -v error -y -i " + Quoted(stream) + " -f f32le -acodec pcm_f32le " + Quoted(raw)), 0);
    std::string const bytes = ReadWholeFile(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::unique_ptr<SoundMap> ReadMap(std::string const& stream)
{
    std::unique_ptr<SoundMap> map;
    int failure = -1;
    EXPECT_EQ(SoundMap::Read(stream, map, failure), SoundMapOutcome::MapRead);
    EXPECT_EQ(failure, 0);
    return map;
}

// Decodes the whole map on threads, waiting for the end by the decoding's own calls.
void DecodeAll(SoundMap& map, unsigned threads)
{
    std::mutex lock;
    std::condition_variable told;
    PeakDecoding decoding(map, map.FileName(), threads, [&](std::int64_t, std::int64_t) {
        std::lock_guard const hold(lock);
        told.notify_all();
    });
    std::unique_lock wait(lock);
    told.wait(wait, [&] { return decoding.Finished(); });
}

// The lowest and highest value of any channel of samples [from, to) (played samples) of ffmpeg's decode.
std::pair<float, float> PeaksOf(std::vector<float> const& samples, int channels, std::int64_t from, std::int64_t to)
{
    float low = 0, high = 0;
    for (std::int64_t i = from * channels; i < to * channels; ++i) {
        low = std::min(low, samples[static_cast<std::size_t>(i)]);
        high = std::max(high, samples[static_cast<std::size_t>(i)]);
    }
    return { low, high };
}

// The decoders may differ by a rounding; a sample off by one would differ by far more in noise.
constexpr float DecoderTolerance = 2e-3f;

} // namespace

TEST(SoundMap, OverviewTellsLoudHalfFromSilentHalf)
{
    ScratchFolder folder;
    // 3 s of a tone at -6 dBFS, then 3 s of digital silence.
    std::string const stream = Encode(folder, "-n -r 44100 -c 2 -b 16 w.wav synth 3 sine 440 vol 0.5 pad 0 3", "-b 128");
    std::unique_ptr<SoundMap> map = ReadMap(stream);
    ASSERT_TRUE(map);
    SoundShape const& shape = map->Shape();
    EXPECT_EQ(shape.Channels, 2);
    EXPECT_EQ(shape.SampleRate, 44100);
    EXPECT_EQ(shape.SamplesPerFrame, 1152);
    EXPECT_EQ(shape.HiddenLead, 576 + 529); // lame's delay, then the decoder's
    EXPECT_EQ(shape.PlayedSamples, 6 * 44100);
    EXPECT_EQ(shape.FirstFramePosition, 417); // after lame's info frame at 128 kbit/s
    // The middle seconds of each half, before any decode.
    PeakColumn columns[6];
    map->Peaks(0, 44100, columns);
    for (PeakColumn const& column : columns)
        EXPECT_FALSE(column.Decoded);
    EXPECT_GT(columns[1].High, 0.1f);
    EXPECT_LT(columns[1].Low, -0.1f);
    EXPECT_LT(columns[4].High, columns[1].High / 100); // 40 dB below at least
    EXPECT_GE(columns[4].High, 0.0f);
}

TEST(SoundMap, ShapesAndDecodedPeaksMatchFfmpeg)
{
    struct Case {
        char const* Name;
        char const* Sox;
        char const* Lame;
        std::int32_t Channels, Rate, SamplesPerFrame;
        std::int64_t Played;
        std::int64_t Lead; // the LAME tag's delay and the decoder's, or nothing without the tag
        bool Tagged;       // a cover picture before the frames
    };
    Case const cases[] = {
        { "CBR 44.1 kHz", "-n -r 44100 -c 2 -b 16 w.wav synth 4 pinknoise vol 0.4 synth 4 sine mix 300", "-b 128", 2, 44100, 1152, 4 * 44100, 1105, false },
        { "VBR 22.05 kHz (MPEG-2)", "-n -r 22050 -c 2 -b 16 w.wav synth 4 pinknoise vol 0.4 synth 4 sine mix 300", "-V 5", 2, 22050, 576, 4 * 22050, 1105, false },
        { "48 kHz mono with cover art", "-n -r 48000 -c 1 -b 16 w.wav synth 4 pinknoise vol 0.4 synth 4 sine mix 300", "-b 96 --ti cover.png", 1, 48000, 1152, 4 * 48000, 1105, true },
        // No info frame: every decoded sample is played, the 4 s with lame's delay and padding: 155 frames.
        { "without info frame", "-n -r 44100 -c 2 -b 16 w.wav synth 4 pinknoise vol 0.4 synth 4 sine mix 300", "-b 128 -t", 2, 44100, 1152, 155 * 1152, 0, false },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.Name);
        ScratchFolder folder;
        ASSERT_EQ(Shell("cd " + Quoted(folder.Path()) + " && ffmpeg -v error -f lavfi -i testsrc=size=160x120 -frames:v 1 cover.png"), 0);
        std::string const stream = Encode(folder, c.Sox, c.Lame);
        std::unique_ptr<SoundMap> map = ReadMap(stream);
        ASSERT_TRUE(map);
        SoundShape const& shape = map->Shape();
        EXPECT_EQ(shape.Channels, c.Channels);
        EXPECT_EQ(shape.SampleRate, c.Rate);
        EXPECT_EQ(shape.SamplesPerFrame, c.SamplesPerFrame);
        EXPECT_EQ(shape.PlayedSamples, c.Played);
        EXPECT_EQ(shape.HiddenLead, c.Lead);
        EXPECT_EQ(shape.Tags.AudioBegin > 0, c.Tagged);
        EXPECT_EQ(map->FramePosition(0), shape.FirstFramePosition);
        std::vector<float> const reference = FfmpegSamples(folder, stream);
        ASSERT_EQ(static_cast<std::int64_t>(reference.size()), c.Played * c.Channels);

        DecodeAll(*map, 2);
        // Columns of exactly four frames from frame 10 on: frame 10's output starts at played
        // sample 10 * spf - lead, and Peaks gives whole frames.
        std::int64_t const spf = c.SamplesPerFrame;
        PeakColumn columns[8];
        map->Peaks(static_cast<double>(10 * spf - c.Lead), static_cast<double>(4 * spf), columns);
        for (std::int64_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(testing::Message() << "column " << i);
            std::int64_t const from = (10 + 4 * i) * spf - c.Lead;
            auto const [low, high] = PeaksOf(reference, c.Channels, from, from + 4 * spf);
            EXPECT_TRUE(columns[i].Decoded);
            EXPECT_NEAR(columns[i].Low, low, DecoderTolerance);
            EXPECT_NEAR(columns[i].High, high, DecoderTolerance);
        }
        // Exact samples anywhere, the first ones included.
        for (std::int64_t const first : { std::int64_t{ 0 }, std::int64_t{ 12345 }, c.Played - 3000 }) {
            SCOPED_TRACE(testing::Message() << "samples from " << first);
            std::vector<float> samples;
            ASSERT_TRUE(map->DecodeSamples(first, 3000, samples));
            ASSERT_EQ(samples.size(), static_cast<std::size_t>(3000 * c.Channels));
            float worst = 0;
            for (std::size_t i = 0; i < samples.size(); ++i)
                worst = std::max(worst, std::fabs(samples[i] - reference[static_cast<std::size_t>(first * c.Channels) + i]));
            EXPECT_LT(worst, DecoderTolerance);
        }
        // Columns finer than a frame: 100 samples each, from an odd sample.
        PeakColumn fine[20];
        ASSERT_TRUE(map->ExactPeaks(20001.5, 100, fine));
        for (std::int64_t i = 0; i < 20; ++i) {
            SCOPED_TRACE(testing::Message() << "fine column " << i);
            std::int64_t const from = static_cast<std::int64_t>(std::floor(20001.5 + 100.0 * static_cast<double>(i)));
            std::int64_t const to = static_cast<std::int64_t>(std::floor(20001.5 + 100.0 * static_cast<double>(i + 1)));
            auto const [low, high] = PeaksOf(reference, c.Channels, from, to);
            EXPECT_NEAR(fine[i].Low, low, DecoderTolerance);
            EXPECT_NEAR(fine[i].High, high, DecoderTolerance);
        }
    }
}

TEST(SoundMap, FramesAndPlayedSamples)
{
    ScratchFolder folder;
    std::string const stream = Encode(folder, "-n -r 44100 -c 2 -b 16 w.wav synth 2 sine 440 vol 0.5", "-b 128");
    std::unique_ptr<SoundMap> map = ReadMap(stream);
    ASSERT_TRUE(map);
    // 128 kbit/s at 44.1 kHz: frames of 417 and 418 bytes after the 417-byte info frame.
    struct Case { std::int64_t Played, Frame, FirstPlayed; };
    Case const cases[] = {
        { -1105, 0, -1105 }, { 0, 0, -1105 }, { 46, 0, -1105 }, { 47, 1, 47 }, { 1198, 1, 47 }, { 1199, 2, 1199 },
        { 88199, 77, 87599 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "played sample " << c.Played);
        EXPECT_EQ(map->FrameHolding(c.Played), c.Frame);
        EXPECT_EQ(map->FirstPlayedOf(c.Frame), c.FirstPlayed);
    }
    // The reference: a walk of every frame from the file's start, which needs no index.
    std::vector<std::int64_t> positions;
    {
        platform::BlockFile input;
        platform::OpenForReading(input, stream);
        std::int64_t const size = platform::IdentityOf(input).Size;
        StreamBytes bytes(input, size);
        FrameWalker walker(bytes, size);
        std::int64_t position = 0;
        std::optional<FrameHeader> header;
        while ((header = header ? walker.NextFrame(position, &*header) : walker.NextFrame(position))) {
            positions.push_back(position);
            position += header->Length;
        }
        positions.push_back(position);
        positions.erase(positions.begin()); // the info frame
    }
    ASSERT_EQ(static_cast<std::int64_t>(positions.size()), map->Shape().Frames + 1);
    for (std::int64_t const frame : { 0, 1, 63, 64, 65, 76 }) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        EXPECT_EQ(map->FramePosition(frame), positions[static_cast<std::size_t>(frame)]);
        EXPECT_EQ(map->PlayedSampleAt(positions[static_cast<std::size_t>(frame)]), std::max<std::int64_t>(0, frame * 1152 - 1105));
        EXPECT_EQ(map->PlayedSampleAt(positions[static_cast<std::size_t>(frame)] + 200), std::max<std::int64_t>(0, frame * 1152 - 1105));
    }
    EXPECT_EQ(positions[0], 417);
    EXPECT_EQ(map->FramePosition(map->Shape().Frames), positions.back());
    EXPECT_EQ(map->FramePosition(-1), -1);
    EXPECT_EQ(map->PlayedSampleAt(0), 0); // the info frame: before the frames
    EXPECT_EQ(map->PlayedSampleAt(1'000'000), 2 * 44100);
}

TEST(SoundMap, MarkerCutsMatchFindCutPoints)
{
    ScratchFolder folder;
    // 30 s, some 480 kB: every scan block holds markers of frames, and the cover picture before
    // the frames moves the blocks of a count with the tags kept off those of the whole file.
    ASSERT_EQ(Shell("cd " + Quoted(folder.Path()) + " && ffmpeg -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 cover.jpg"), 0);
    std::string const stream = Encode(folder, "-n -r 44100 -c 2 -b 16 w.wav synth 30 pinknoise vol 0.4", "-b 128 --ti cover.jpg --tt Title");
    // The markers counted by the walk itself, and on a second core beside it.
    for (std::int64_t const twoCoreSize : { SoundMapTuning::Off, std::int64_t{ 0 } }) {
        SCOPED_TRACE(twoCoreSize == 0 ? "two cores" : "one core");
        std::unique_ptr<SoundMap> map;
        int readFailure = 0;
        ASSERT_EQ(SoundMap::Read(stream, map, readFailure, {}, SoundMapTuning{ twoCoreSize }), SoundMapOutcome::MapRead);
        ASSERT_GT(map->Shape().Tags.AudioBegin, 0);
        EXPECT_EQ(map->Shape().PlayedSamples, 30 * 44100);
        for (TagKeeping const tags : { TagKeeping::DropTags, TagKeeping::KeepTags }) {
            SCOPED_TRACE(tags == TagKeeping::KeepTags ? "tags kept" : "tags dropped");
            int failure = 0;
            CutPoints cuts;
            // The reference: FindCutPoints itself. The largest counts it accepts, found by halving.
            auto const startCut = [&](std::int32_t count) -> std::int64_t {
                return FindCutPoints(stream, count, 1, cuts, failure, tags) == CutSearchOutcome::CutsFound ? cuts.StartCut : -1;
            };
            auto const endCut = [&](std::int32_t count) -> std::int64_t {
                return FindCutPoints(stream, 1, count, cuts, failure, tags) == CutSearchOutcome::CutsFound ? cuts.EndCut : -1;
            };
            auto const largest = [](auto const& cut) {
                std::int32_t low = 1, high = 100000; // cut(low) found, cut(high) not
                while (high - low > 1) {
                    std::int32_t const middle = (low + high) / 2;
                    (cut(middle) >= 0 ? low : high) = middle;
                }
                return low;
            };
            std::int32_t const lastStart = largest(startCut);
            std::int32_t const lastEnd = largest(endCut);
            EXPECT_GT(lastStart, 500);
            EXPECT_GT(lastEnd, 500);
            for (std::int32_t const count : { 1, 2, 3, 100, 157, 158, 400, lastStart - 1, lastStart, lastStart + 1 }) {
                SCOPED_TRACE(testing::Message() << "start count " << count);
                std::int64_t const cut = startCut(count);
                EXPECT_EQ(map->StartMarkerCut(count, tags), cut);
                if (cut < 0)
                    continue;
                EXPECT_EQ(map->StartMarkersBefore(cut, tags), count);
                // A byte past the cut: the next marker's count, or the last one's.
                EXPECT_EQ(map->StartMarkersBefore(cut + 1, tags), std::min(count + 1, lastStart));
            }
            for (std::int32_t const count : { 1, 2, 3, 100, 157, 158, 400, lastEnd - 1, lastEnd, lastEnd + 1 }) {
                SCOPED_TRACE(testing::Message() << "end count " << count);
                std::int64_t const cut = endCut(count);
                EXPECT_EQ(map->EndMarkerCut(count, tags), cut);
                if (cut < 0)
                    continue;
                EXPECT_EQ(map->EndMarkersAfter(cut, tags), count);
                EXPECT_EQ(map->EndMarkersAfter(cut - 1, tags), std::min(count + 1, lastEnd));
            }
            std::int64_t const begin = tags == TagKeeping::KeepTags ? map->Shape().Tags.AudioBegin : 0;
            std::int64_t const end = tags == TagKeeping::KeepTags ? map->Shape().Tags.AudioEnd : map->Shape().FileSize;
            EXPECT_EQ(map->StartMarkerCut(0, tags), begin);
            EXPECT_EQ(map->EndMarkerCut(0, tags), end);
            EXPECT_EQ(map->StartMarkersBefore(begin, tags), 0);
            EXPECT_EQ(map->EndMarkersAfter(end, tags), 0);
            EXPECT_EQ(map->StartMarkersBefore(end, tags), lastStart); // past the middle: the last the scan reaches
            EXPECT_EQ(map->EndMarkersAfter(begin, tags), lastEnd);
            EXPECT_EQ(map->StartMarkerCut(-1, tags), -1);
        }
    }
}

TEST(SoundMap, MarkerCountsOfTooSmallFile)
{
    ScratchFolder folder;
    // 1 s: below the smallest input FindCutPoints takes.
    std::string const stream = Encode(folder, "-n -r 44100 -c 2 -b 16 w.wav synth 1 sine 440", "-b 128");
    std::unique_ptr<SoundMap> map = ReadMap(stream);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->StartMarkerCut(0), -1);
    EXPECT_EQ(map->StartMarkerCut(1), -1);
    EXPECT_EQ(map->EndMarkerCut(1), -1);
    EXPECT_EQ(map->StartMarkersBefore(5000), 0);
    EXPECT_EQ(map->EndMarkersAfter(5000), 0);
}

TEST(SoundMap, NextSilenceEdgeBetweenToneAndSilence)
{
    ScratchFolder folder;
    // Tone [0, 2 s), silence [2 s, 4 s), tone [4 s, 6 s).
    ASSERT_EQ(Shell("cd " + Quoted(folder.Path()) + " && sox -q -n -r 44100 -c 2 -b 16 a.wav synth 2 sine 440 vol 0.5 pad 0 2"
                    " && sox -q -n -r 44100 -c 2 -b 16 b.wav synth 2 sine 440 vol 0.5"),
              0);
    std::string const stream = Encode(folder, "a.wav b.wav w.wav", "-b 128");
    std::unique_ptr<SoundMap> map = ReadMap(stream);
    ASSERT_TRUE(map);
    SilenceRule const rule;
    EXPECT_EQ(map->NextSilenceEdge(1000, 1, rule), -1); // nothing decoded yet
    DecodeAll(*map, 1);
    // Edges fall at frame starts (1152 samples apart, the first at -1105); the encoder's pre-echo
    // may reach a frame or two before a sound, its decay a frame or two after it.
    std::int64_t const silenceBegins = map->NextSilenceEdge(1000, 1, rule);
    EXPECT_GE(silenceBegins, 88200);
    EXPECT_LE(silenceBegins, 88200 + 2 * 1152);
    EXPECT_EQ((silenceBegins + 1105) % 1152, 0);
    std::int64_t const soundBegins = map->NextSilenceEdge(silenceBegins, 1, rule);
    EXPECT_GE(soundBegins, 176400 - 2 * 1152);
    EXPECT_LE(soundBegins, 176400);
    EXPECT_EQ(map->NextSilenceEdge(soundBegins, 1, rule), -1); // sound to the end
    EXPECT_EQ(map->NextSilenceEdge(264599, -1, rule), soundBegins);
    EXPECT_EQ(map->NextSilenceEdge(soundBegins, -1, rule), silenceBegins);
    EXPECT_EQ(map->NextSilenceEdge(132300, -1, rule), silenceBegins);
    EXPECT_EQ(map->NextSilenceEdge(132300, 1, rule), soundBegins);
    EXPECT_EQ(map->NextSilenceEdge(silenceBegins, -1, rule), -1); // sound from the start
}

TEST(SoundMap, DamagedFilesReadWithoutHarm)
{
    ScratchFolder folder;
    std::string const stream = Encode(folder, "-n -r 44100 -c 2 -b 16 w.wav synth 3 pinknoise vol 0.4", "-b 128");
    std::string const whole = ReadWholeFile(stream);
    struct Case {
        char const* Name;
        std::string Content;
        SoundMapOutcome Outcome;
    };
    std::string garbled = whole;
    for (std::size_t i = 20000; i < 24000; ++i)
        garbled[i] = static_cast<char>(i * 7);
    Case const cases[] = {
        { "cut inside a frame", whole.substr(0, 40000 + 200), SoundMapOutcome::MapRead },
        { "bytes of no frame in the middle", garbled, SoundMapOutcome::MapRead },
        { "frames missing in the middle", whole.substr(0, 15000) + whole.substr(30000), SoundMapOutcome::MapRead },
        { "zeros", std::string(100000, '\0'), SoundMapOutcome::NoFrames },
        { "empty", std::string(), SoundMapOutcome::NoFrames },
        { "one header", whole.substr(417, 4), SoundMapOutcome::NoFrames },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string const name = folder / "damaged.mp3";
        WriteWholeFile(name, c.Content);
        std::unique_ptr<SoundMap> map;
        int failure = -1;
        ASSERT_EQ(SoundMap::Read(name, map, failure), c.Outcome);
        if (c.Outcome != SoundMapOutcome::MapRead) {
            EXPECT_FALSE(map);
            continue;
        }
        ASSERT_TRUE(map);
        DecodeAll(*map, 2);
        std::vector<PeakColumn> columns(300);
        map->Peaks(-5000, static_cast<double>(map->Shape().PlayedSamples + 10000) / 300, columns);
        for (PeakColumn const& column : columns) {
            EXPECT_TRUE(std::isfinite(column.Low) && std::isfinite(column.High));
            EXPECT_LE(column.Low, column.High);
        }
        std::vector<float> samples;
        map->DecodeSamples(map->Shape().PlayedSamples - 5000, 10000, samples);
        map->NextSilenceEdge(0, 1, SilenceRule{});
        map->StartMarkersBefore(map->Shape().FileSize / 2);
        map->EndMarkersAfter(map->Shape().FileSize / 2);
        map->PlayedSampleAt(map->Shape().FileSize - 1);
    }
}

TEST(SoundMap, ReadFailures)
{
    ScratchFolder folder;
    std::unique_ptr<SoundMap> map;
    int failure = 0;
    EXPECT_EQ(SoundMap::Read(folder / "missing.mp3", map, failure), SoundMapOutcome::InputUnreadable);
    EXPECT_EQ(failure, ENOENT);
    EXPECT_EQ(SoundMap::Read(folder.Path().string(), map, failure), SoundMapOutcome::InputUnreadable);
    EXPECT_EQ(failure, EISDIR);
    std::string const stream = Encode(folder, "-n -r 44100 -c 2 -b 16 w.wav synth 1 sine 440", "-b 128");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(SoundMap::Read(stream, map, failure, stop.get_token()), SoundMapOutcome::InputUnreadable);
    EXPECT_EQ(failure, ECANCELED);
    EXPECT_FALSE(map);
}

namespace {

// 200 s of a tone, mono at 32 kbit/s: eight chunks of decoding, in little encoding time.
std::string LongStream(ScratchFolder const& folder)
{
    return Encode(folder, "-n -r 44100 -c 1 -b 16 w.wav synth 200 sine 440 vol 0.5", "-b 32");
}

} // namespace

TEST(PeakDecoding, PreferredRangeIsDecodedFirst)
{
    ScratchFolder folder;
    std::string const stream = LongStream(folder);
    std::unique_ptr<SoundMap> map = ReadMap(stream);
    ASSERT_TRUE(map);
    std::int64_t const frames = map->Shape().Frames;
    ASSERT_GT(frames, 7 * PeakDecoding::ChunkFrames);
    std::mutex lock;
    std::condition_variable told;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // What was decoded when each call came: the chunk told, and not the start or the end.
    std::vector<bool> middleDecoded, startDecoded, endDecoded;
    bool preferred = false;
    std::unique_ptr<PeakDecoding> decoding;
    // One thread, so that the order is the order of the calls. Frames 4100..4200 lie in chunk 4.
    std::int64_t const middle = map->FirstPlayedOf(4100);
    decoding = std::make_unique<PeakDecoding>(*map, stream, 1, [&](std::int64_t first, std::int64_t last) {
        std::lock_guard const hold(lock);
        ranges.emplace_back(first, last);
        middleDecoded.push_back(map->FramesDecoded(4100, 4200));
        startDecoded.push_back(map->FramesDecoded(0, 0));
        endDecoded.push_back(map->FramesDecoded(frames - 1, frames - 1));
        told.notify_all();
        // After the first chunk the end is asked for, before the thread takes its next chunk.
        if (ranges.size() == 1) {
            std::unique_lock wait(lock, std::adopt_lock);
            told.wait(wait, [&] { return preferred; });
            wait.release();
        }
    }, middle, map->FirstPlayedOf(4200));
    {
        std::unique_lock wait(lock);
        told.wait(wait, [&] { return !ranges.empty(); });
        decoding->Prefer(map->Shape().PlayedSamples - 10, map->Shape().PlayedSamples - 1);
        preferred = true;
        told.notify_all();
        told.wait(wait, [&] { return decoding->Finished(); });
    }
    decoding.reset();
    ASSERT_EQ(ranges.size(), static_cast<std::size_t>((frames + 1023) / 1024));
    EXPECT_EQ(ranges[0].first, map->FirstPlayedOf(4096));
    EXPECT_EQ(ranges[0].second, map->FirstPlayedOf(5120));
    EXPECT_TRUE(middleDecoded[0]);
    EXPECT_FALSE(startDecoded[0]);
    EXPECT_FALSE(endDecoded[0]);
    EXPECT_TRUE(endDecoded[1]);
    EXPECT_FALSE(startDecoded[1]);
    EXPECT_EQ(ranges[1].second, map->Shape().PlayedSamples);
    EXPECT_TRUE(map->FramesDecoded(0, frames - 1));
}

TEST(PeakDecoding, DestroyedMidwayStopsAndPeaksStayReadable)
{
    ScratchFolder folder;
    std::string const stream = LongStream(folder);
    std::unique_ptr<SoundMap> map = ReadMap(stream);
    ASSERT_TRUE(map);
    std::mutex lock;
    std::condition_variable told;
    int calls = 0;
    {
        PeakDecoding decoding(*map, stream, 2, [&](std::int64_t, std::int64_t) {
            std::lock_guard const hold(lock);
            ++calls;
            told.notify_all();
        });
        // The window's thread reads the peaks while the decoding fills them.
        std::vector<PeakColumn> columns(500);
        map->Peaks(0, static_cast<double>(map->Shape().PlayedSamples) / 500, columns);
        std::unique_lock wait(lock);
        told.wait(wait, [&] { return calls > 0; });
        map->Peaks(0, static_cast<double>(map->Shape().PlayedSamples) / 500, columns);
    }
    int const callsAtEnd = calls;
    std::vector<PeakColumn> columns(500);
    map->Peaks(0, static_cast<double>(map->Shape().PlayedSamples) / 500, columns);
    EXPECT_EQ(calls, callsAtEnd);
}

TEST(SoundMap, LayerTwoHasFlatOverviewAndNoDelay)
{
    ScratchFolder folder;
    // 400 frames of MPEG-1 Layer II at 128 kbit/s and 44.1 kHz whose bit allocation is all zero:
    // silence, as any decoder decodes it.
    std::string const stream = folder / "layer2.mp2";
    WriteWholeFile(stream, Frames(0xFFFD8000u, 417, 400));
    std::unique_ptr<SoundMap> map = ReadMap(stream);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->Shape().First.Layer, 2);
    EXPECT_EQ(map->Shape().Frames, 400);
    EXPECT_EQ(map->Shape().HiddenLead, 0);
    EXPECT_EQ(map->Shape().PlayedSamples, 400 * 1152);
    PeakColumn column[1];
    map->Peaks(0, 400 * 1152, column);
    EXPECT_FALSE(column[0].Decoded);
    EXPECT_NEAR(column[0].High, 0.25f, 1e-4f); // flat until decoded, in 16 bits
    DecodeAll(*map, 1);
    map->Peaks(0, 400 * 1152, column);
    EXPECT_TRUE(column[0].Decoded);
    EXPECT_EQ(column[0].High, 0.0f);
    EXPECT_EQ(column[0].Low, 0.0f);
}

TEST(SoundMap, MarkersAtBlockEdgesCountAsFindCutPointsCounts)
{
    ScratchFolder folder;
    std::string const stream = Encode(folder, "-n -r 44100 -c 2 -b 16 w.wav synth 20 pinknoise vol 0.4", "-b 128");
    // The stream, then 256 KiB of zeros, with FF FB 00 put at the edges of scan blocks: forward
    // blocks start at 0 and see markers at their offsets 0 to 65533, backward ones end at the
    // file's end and see offsets 1 to 65533.
    std::string content = ReadWholeFile(stream) + std::string(262144, '\0');
    auto const size = static_cast<std::int64_t>(content.size());
    auto const put = [&](std::int64_t at) { content.replace(static_cast<std::size_t>(at), 3, "\xFF\xFB\x00", 3); };
    for (std::int64_t const at : { std::int64_t{ 65533 }, std::int64_t{ 65534 }, std::int64_t{ 65535 }, std::int64_t{ 131072 } })
        put(at);
    for (std::int64_t const back : { 65536, 65535, 65536 + 3, 65536 + 2, 65536 + 1, 2 * 65536 })
        put(size - back);
    std::string const edges = folder / "edges.mp3";
    WriteWholeFile(edges, content);
    std::unique_ptr<SoundMap> map = ReadMap(edges);
    ASSERT_TRUE(map);
    int failure = 0;
    CutPoints cuts;
    for (std::int32_t count = 1; count <= 12; ++count) {
        SCOPED_TRACE(testing::Message() << "count " << count);
        ASSERT_EQ(FindCutPoints(edges, count, count, cuts, failure), CutSearchOutcome::CutsFound);
        EXPECT_EQ(map->StartMarkerCut(count), cuts.StartCut);
        EXPECT_EQ(map->EndMarkerCut(count), cuts.EndCut);
        EXPECT_EQ(map->StartMarkersBefore(cuts.StartCut), count);
        EXPECT_EQ(map->EndMarkersAfter(cuts.EndCut), count);
    }
}
