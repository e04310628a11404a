#pragma once

#include "engine/AudioTags.h"
#include "engine/MpegFrames.h"
#include "engine/SilenceFinder.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

// The shape of a stream's sound, on the axis every position of the sound view uses: played
// samples per channel. Played sample 0 is the first sample players play of the input: for a Layer
// III stream with a LAME tag, its encoder delay plus the decoder's own (DecoderDelay) are skipped,
// as ffmpeg and mpg123 skip them; without one nothing is, as palquin-trim --gapless counts them.
struct SoundShape {
    FrameHeader First;                // the first audio frame's header
    std::int32_t Channels = 0, SampleRate = 0, SamplesPerFrame = 0;
    std::int64_t Frames = 0;          // audio frames (info frame not counted)
    std::int64_t HiddenLead = 0;      // decoded samples before played sample 0
    std::int64_t PlayedSamples = 0;   // samples players play
    std::int64_t FirstFramePosition = 0; // the first audio frame's header (after any info frame)
    AudioTags Tags;                   // where the audio lies between the tags
    std::int64_t FileSize = 0;
};

// The sound of a few samples or many: the lowest and highest sample value of any channel, full
// scale 1.0. Decoded false: not decoded yet, and Low and High hold the overview, -e and +e: for
// Layer III an estimate e from each granule's global gain, part2_3_length and Huffman tables
// (within 2 dB on noise-like sound, up to 20 dB high on pure tones, 0 for granules of no bits);
// for Layer I and II a flat 0.25, since their loudness lies behind bit allocation tables.
struct PeakColumn {
    float Low = 0, High = 0;
    bool Decoded = false;
};

// Where Read puts a second core to work, with the figure that set it; tests and the bench set it
// to take either route on any file (Off: never).
struct SoundMapTuning {
    static constexpr std::int64_t Off = std::numeric_limits<std::int64_t>::max();
    // From this size the markers are counted on a second core, over reads of its own, while the
    // caller's walks the frames. The overview of a 1 GiB stream in the page cache: 195-225 ms on
    // two cores, 230-245 ms on one (medians of 7, bench/sound-view, on a machine shared with
    // builds); below 32 MiB it takes a few milliseconds either way.
    std::int64_t TwoCoreMinimumSize = std::int64_t{ 32 } << 20;
};

enum class SoundMapOutcome {
    MapRead,         // map holds the stream's shape, its frame index, its marker counts and the overview
    NoFrames,        // no MPEG audio frame stream between the tags
    InputUnreadable, // the file could not be opened or read, or a stop was requested (ECANCELED)
};

// The peaks: per frame the low and high sample as two 16-bit values (4 bytes), and coarser levels of
// 16, 256 ... frames each (a fifteenth more); a frame index entry (8 bytes) every IndexStride frames;
// per 64 KiB block the marker counts of four scans (32 bytes). For a 1 GiB stream at 128 kbit/s and
// 44.1 kHz (2.57 million frames): 10.3 MB + 0.7 MB of peaks, 0.3 MB of index, 0.5 MB of counts, 12 MB
// in all; the decoding adds a decoder and a chunk's peaks per thread.
//
// One file's sound, made once by Read and then shared: every const function may be called on any
// thread at any time, also while a PeakDecoding fills the peaks. The file is opened anew by the
// functions that read it, and never written.
class SoundMap {
public:
    // Walks fileName's frames without decoding: a sparse frame index (every IndexStride-th
    // frame's position), the marker counts of both scans at every block, and the overview from
    // the frames' side information. A stop requested through stop ends the walk between two
    // blocks, as InputUnreadable with ECANCELED in failure (else failure holds the read's error,
    // or ENOMEM). map is set only on MapRead.
    static SoundMapOutcome Read(std::string const& fileName, std::unique_ptr<SoundMap>& map, int& failure,
                                std::stop_token stop = {}, SoundMapTuning tuning = {}) noexcept;

    SoundShape const& Shape() const noexcept { return Sound; }
    std::string const& FileName() const noexcept { return Name; }

    // Column i covers played samples [first + i*per, first + (i+1)*per), and gets the peaks of
    // every frame whose output overlaps that range: no finer than a frame (use ExactPeaks for
    // that). A column wholly outside the played samples gets 0, 0, Decoded true, and so does every
    // column when samplesPerColumn is no positive number. Decoded only where every frame of the
    // column is. Any thread, while decoding fills.
    void Peaks(double firstSample, double samplesPerColumn, std::span<PeakColumn> columns) const noexcept;

    // Peaks as Peaks lays them out, but exact to the sample: the frames under the columns decoded
    // now, on the caller's thread, from far enough before them that the decoder is primed. For
    // zooms finer than a frame per column: some 20 ms for 1000 frames at 128 kbit/s (bench/sound-view).
    // Also fills those frames' entries in the peaks. False (columns untouched) when the file could not
    // be read or decoded, samplesPerColumn is no positive number, or the range holds more than
    // MostExactFrames frames.
    bool ExactPeaks(double firstSample, double samplesPerColumn, std::span<PeakColumn> columns) const noexcept;
    // The played samples [firstPlayed, firstPlayed + count), interleaved by channel (Shape().Channels),
    // decoded as ExactPeaks decodes them; samples outside the played ones are 0. False as ExactPeaks.
    bool DecodeSamples(std::int64_t firstPlayed, std::int64_t count, std::vector<float>& samples) const noexcept;

    // The index of the frame whose decoded output holds playedSample, clamped to the frames.
    std::int64_t FrameHolding(std::int64_t playedSample) const noexcept;
    // The played sample where frame's output starts (below 0 for the frames of the lead).
    std::int64_t FirstPlayedOf(std::int64_t frame) const noexcept;
    // The frame's header's byte offset (reads the file, a walk of fewer than IndexStride frames);
    // Frames() gives the end of the last frame; -1 on failure or outside 0..Frames().
    std::int64_t FramePosition(std::int64_t frame) const noexcept;
    // The first played sample of the frame holding that byte (the frame before, between frames;
    // the first frame before them, the end of the sound after them); reads the file.
    std::int64_t PlayedSampleAt(std::int64_t bytePosition) const noexcept;

    // The next edge between silence and sound after (direction +1) or before (-1) playedSample, in
    // the decoded peaks: the first played sample of the first frame that is loud after silence
    // or silent after sound, where loud means a peak at or above rule.ThresholdDbfs and a run of
    // loud frames at least rule.ShortestSoundMilliseconds long. -1 where none is known: the scan
    // met the end of the sound, or a frame not decoded yet.
    std::int64_t NextSilenceEdge(std::int64_t playedSample, int direction, SilenceRule const& rule) const noexcept;

    // Frame-marker counting as GO counts them (FindCutPoints with the same tags): StartMarkerCut
    // is the StartCut of start count `count`, the byte of the (count + 1)-th marker met going
    // forward; EndMarkerCut the EndCut of end count `count`, the (count + 1)-th going backward.
    // Count 0 cuts at the edge of the bytes counted. -1 where FindCutPoints would find too few
    // markers, the count is below 0, the bytes counted are too few for it (MinimumInputSize), or
    // the block could not be read: from the counts Read stored at every block, and a read of the
    // one block that holds the cut.
    std::int64_t StartMarkerCut(std::int64_t count, TagKeeping tags = TagKeeping::DropTags) const noexcept;
    std::int64_t EndMarkerCut(std::int64_t count, TagKeeping tags = TagKeeping::DropTags) const noexcept;
    // The inverses, for a marker dragged to position: StartMarkersBefore is the start count whose
    // cut is the first start marker at or after position (the markers before it); EndMarkersAfter
    // the end count whose cut is the last end marker at or before position (the end markers at or
    // after position, less one, and 0 at the end). Both clamp to the counts FindCutPoints accepts:
    // a position past the middle gives the count of the last marker that scan can reach; 0 for
    // bytes too few to count in. Reads one block of the file.
    std::int64_t StartMarkersBefore(std::int64_t position, TagKeeping tags = TagKeeping::DropTags) const noexcept;
    std::int64_t EndMarkersAfter(std::int64_t position, TagKeeping tags = TagKeeping::DropTags) const noexcept;

    // Frames between two index entries: a position is found again by a walk of fewer.
    static constexpr std::int64_t IndexStride = 64;
    // ExactPeaks and DecodeSamples decode at most this many frames at once.
    static constexpr std::int64_t MostExactFrames = 8192;

    SoundMap(SoundMap const&) = delete;
    SoundMap& operator=(SoundMap const&) = delete;
    ~SoundMap();

    // For PeakDecoding: stores the decoded peaks of frames first.. (low, high per frame, full
    // scale 1.0), which all lie in tiles of IndexStride frames that the call decodes whole, and
    // marks those tiles decoded. Safe beside Peaks and other calls for other tiles.
    void StoreDecoded(std::int64_t firstFrame, std::span<float const> lowHigh) const noexcept;
    // The decoded peaks of frames [firstFrame, lastFrame): lowHigh gets the low and the high of
    // each, full scale 1.0, from a decoder fed PrimingFrames frames before them, their output
    // thrown away; a frame the decoder passed over gets 0, 0. False (lowHigh partly filled) when
    // the file could not be read, the decoder made, or a stop was requested (seen every frame).
    bool FramePeaks(std::int64_t firstFrame, std::int64_t lastFrame, std::vector<float>& lowHigh,
                    std::stop_token const& stop = {}) const noexcept;
    // Whether every frame first..last (inclusive) is decoded.
    bool FramesDecoded(std::int64_t firstFrame, std::int64_t lastFrame) const noexcept;
    // The position of every IndexStride-th frame, from 0.
    std::span<std::int64_t const> FrameIndex() const noexcept { return Index; }

    struct Table; // the peaks at every level, in atomics

private:
    SoundMap();

    SoundShape Sound;
    std::string Name;
    std::vector<std::int64_t> Index;
    std::int64_t LastEnd = 0; // the end of the last frame
    // Per scan (forward and backward, with tags dropped or kept): the markers that scan counts in
    // each of its blocks, summed from its first block: Counted[i] = markers in blocks 0..i-1.
    struct MarkerScan {
        std::int64_t Begin = 0, End = 0; // the bytes counted
        std::vector<std::int64_t> Counted;
    };
    MarkerScan Forward[2], Backward[2];
    std::unique_ptr<Table> Levels;
    friend class SoundMapReader;
};
