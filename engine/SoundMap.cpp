#include "engine/SoundMap.h"

#include "engine/FrameMarkerScan.h"
#include "engine/GaplessPlan.h"
#include "engine/InfoFrame.h"
#include "engine/TwoCorePeaks.h"
#include "platform/Mp3Decoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The walk reads the file in pieces of this many bytes: big enough that a read costs little beside
// the bytes it moves, small enough to stay in the second-level cache while both passes go over it.
constexpr std::int64_t PieceBytes = 1 << 20;
// Read past each piece: a frame that starts in the piece has its header, CRC and side information
// (at most 38 bytes) there, and a marker its third byte; and the vector search its 16 bytes.
constexpr std::int64_t PieceSlack = 64;
// Each entry of a coarser level of the peaks holds this many of the level below.
constexpr std::int64_t LevelFan = 16;
constexpr std::int64_t BlockBytes = static_cast<std::int64_t>(BlockSize);

// A peak entry: the low and the high sample of a frame (or of a stretch of frames), each as 16 bits
// of full scale, so that -90 dBFS still tells silence from the quietest sound a rule may ask for.
std::int16_t ToLevel(float value) noexcept
{
    // Rounded half away from zero by hand: the library's roundf was a thirtieth of the walk.
    float const scaled = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(scaled + (scaled >= 0 ? 0.5f : -0.5f));
}

std::uint32_t Pack(float low, float high) noexcept
{
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(ToLevel(low))) |
           (static_cast<std::uint32_t>(static_cast<std::uint16_t>(ToLevel(high))) << 16);
}

std::int32_t LowOf(std::uint32_t entry) noexcept
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(entry & 0xFFFFu));
}

std::int32_t HighOf(std::uint32_t entry) noexcept
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(entry >> 16));
}

std::uint32_t Combine(std::uint32_t a, std::uint32_t b) noexcept
{
    std::int32_t const low = std::min(LowOf(a), LowOf(b));
    std::int32_t const high = std::max(HighOf(a), HighOf(b));
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(low))) |
           (static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(high))) << 16);
}

// Lower than any low, higher than no high: the start of a combination.
constexpr std::uint32_t Nothing = 0x80007FFFu;

// Entries are written by the decoding threads while any thread reads them: every access is atomic.
std::uint32_t LoadEntry(std::uint32_t const& entry) noexcept
{
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(entry)).load(std::memory_order_relaxed);
}

// The largest quantized value each Huffman table of Layer III can code: an encoder picks for each
// region the smallest table its largest value fits, so the tables a granule names bound its
// values from above, and closely. Tables 16 to 31 add linbits to 15.
constexpr std::array<std::int32_t, 32> TableLargest = {
    0, 1, 2, 2, 0, 3, 3, 5, 5, 5, 7, 7, 7, 15, 0, 15,
    15 + 2, 15 + 4, 15 + 8, 15 + 16, 15 + 64, 15 + 256, 15 + 1024, 15 + 8192,
    15 + 16, 15 + 32, 15 + 64, 15 + 128, 15 + 256, 15 + 512, 15 + 2048, 15 + 8192,
};

// The loudness of a Layer III frame read from its side information, in full scale: the largest
// of its granules' and channels' estimates. A spectral value decodes to |q|^(4/3) times
// 2^((global_gain - 210) / 4), less what the scale factors take off; the largest |q| is bounded by
// the Huffman tables the granule names (TableLargest), and a granule of no bits
// (part2_3_length 0) is silence whatever its gain. Against decoded peaks this is within 2 dB on
// noise-like sound from 0 to -60 dBFS, and up to 20 dB high on pure tones, whose scale factors
// it does not read (they lie in the audio data, behind the bit reservoir): enough for an
// overview drawn until the decode replaces it.
float LayerThreeLoudness(unsigned char const* frame, FrameHeader const& header) noexcept
{
    // gain^(4/3) and 2^((gain - 210) / 4) from tables: a pow per granule made the walk twice as slow.
    static std::array<float, 32> const tableScale = [] {
        std::array<float, 32> scale{};
        for (std::size_t t = 0; t < scale.size(); ++t)
            scale[t] = static_cast<float>(std::pow(std::max(1.0, static_cast<double>(TableLargest[t])), 4.0 / 3.0));
        return scale;
    }();
    static std::array<float, 256> const gainScale = [] {
        std::array<float, 256> scale{};
        for (std::size_t g = 0; g < scale.size(); ++g)
            scale[g] = static_cast<float>(std::exp2((static_cast<double>(g) - 210.0) / 4.0));
        return scale;
    }();
    // The side information, and zeros after it, so that a read of 8 bytes at any bit of it stays inside.
    std::array<unsigned char, 32 + 8> side{};
    std::memcpy(side.data(), frame + (header.Protected ? 6 : 4), static_cast<std::size_t>(SideInformationBytes(header)));
    std::size_t at = 0; // in bits
    auto const read = [&](int bits) {
        std::uint64_t word;
        std::memcpy(&word, side.data() + at / 8, sizeof word);
        word = __builtin_bswap64(word) << (at % 8);
        at += static_cast<std::size_t>(bits);
        return static_cast<std::uint32_t>(word >> (64 - bits));
    };
    bool const mpeg1 = header.Version == MpegVersion::Mpeg1;
    int const channels = header.Mono ? 1 : 2;
    read(mpeg1 ? 9 : 8);
    read(mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    if (mpeg1)
        read(4 * channels);
    float loudest = 0;
    for (int granule = 0; granule < (mpeg1 ? 2 : 1); ++granule) {
        for (int channel = 0; channel < channels; ++channel) {
            std::uint32_t const bits = read(12);
            read(9); // big_values
            std::uint32_t const gain = read(8);
            read(mpeg1 ? 4 : 9);
            float largest = 1; // the count1 region's values
            int const tables = read(1) != 0 ? 2 : 3;
            if (tables == 2)
                read(2 + 1);
            for (int t = 0; t < tables; ++t)
                largest = std::max(largest, tableScale[read(5)]);
            read(tables == 2 ? 3 * 3 : 4 + 3);
            read(mpeg1 ? 3 : 2);
            if (bits != 0)
                loudest = std::max(loudest, largest * gainScale[gain]);
        }
    }
    return std::min(loudest, 1.0f);
}

// Where every marker of the bytes lies, as FindCutInBlock finds them: FF FB and a third byte that
// is no FF. bytes holds count bytes and 16 more, which may be anything; markers are looked for at
// 0 up to below count, their third byte from bytes (so count + 2 of them must be the file's).
template <class OnMarker>
void FindMarkers(unsigned char const* bytes, std::size_t count, OnMarker const& onMarker) noexcept
{
    std::size_t i = 0;
#if defined(__SSE2__)
    // FF then FB is some 1 in 65,536 pairs of audio data, plus a frame header every few hundred
    // bytes: testing 16 pairs at once keeps the walk's read of the file the slow part.
    __m128i const ff = _mm_set1_epi8(static_cast<char>(0xFF));
    __m128i const fb = _mm_set1_epi8(static_cast<char>(0xFB));
    for (; i + 16 <= count; i += 16) {
        __m128i const first = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i));
        __m128i const second = _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i + 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, ff), _mm_cmpeq_epi8(second, fb))));
        while (mask != 0) {
            std::size_t const at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (bytes[at + 2] != 0xFF)
                onMarker(at);
            mask &= mask - 1;
        }
    }
#endif
    for (; i < count; ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xFB && bytes[i + 2] != 0xFF)
            onMarker(i);
}

// Peak entries in blocks of a fixed size: a list of millions grows without the copy a vector
// makes, which would hold the old and the new array at once.
class EntryList {
public:
    void push_back(std::uint32_t entry)
    {
        if (Count % BlockEntries == 0)
            Blocks.push_back(std::make_unique<std::uint32_t[]>(BlockEntries));
        Blocks.back()[Count % BlockEntries] = entry;
        ++Count;
    }
    void assign(std::size_t count, std::uint32_t entry)
    {
        Blocks.clear();
        Count = 0;
        for (std::size_t i = 0; i < count; ++i)
            push_back(entry);
    }
    std::size_t size() const noexcept { return Count; }
    bool empty() const noexcept { return Count == 0; }
    std::uint32_t& operator[](std::size_t i) noexcept { return Blocks[i / BlockEntries][i % BlockEntries]; }
    std::uint32_t const& operator[](std::size_t i) const noexcept { return Blocks[i / BlockEntries][i % BlockEntries]; }

private:
    static constexpr std::size_t BlockEntries = 65536;
    std::vector<std::unique_ptr<std::uint32_t[]>> Blocks;
    std::size_t Count = 0;
};

} // namespace

struct SoundMap::Table {
    // Levels[0]: per frame; Levels[k]: per LevelFan^k frames. Read and written as atomics only
    // once the map is made.
    std::vector<EntryList> Levels;
    // Per IndexStride frames: 1 once all of them are decoded.
    std::vector<std::uint8_t> Tiles;
    // One update of the coarse levels at a time: two threads storing neighbouring frames would
    // each combine the other's half-written entries otherwise.
    std::mutex Coarse;
};

// The walk of Read, over pieces of the file as they pass.
class SoundMapReader {
public:
    static SoundMapOutcome Run(std::string const& fileName, std::unique_ptr<SoundMap>& map, int& failure,
                               std::stop_token const& stop, SoundMapTuning const& tuning);
};

SoundMap::SoundMap() = default;
SoundMap::~SoundMap() = default;

namespace {

// A marker scan's blocks, as ScanBlocks counts them.
std::int64_t BlocksCounted(ScanDirection direction, std::int64_t begin, std::int64_t end) noexcept
{
    if (end - begin < MinimumInputSize)
        return 0;
    return ScanBlocks{ direction, end, begin }.Count();
}

} // namespace

SoundMapOutcome SoundMapReader::Run(std::string const& fileName, std::unique_ptr<SoundMap>& map, int& failure,
                                    std::stop_token const& stop, SoundMapTuning const& tuning)
{
    platform::BlockFile input;
    platform::OpenForReading(input, fileName, platform::Links::Follow, platform::Kinds::RegularFileOnly);
    std::int64_t const size = input.IsOpen() ? platform::FileLength(input) : -1;
    AudioTags tags;
    if (size < 0 || FindAudioTags(input, size, tags) != TagOutcome::TagsFound) {
        failure = platform::TakeIoError();
        return SoundMapOutcome::InputUnreadable;
    }
    std::unique_ptr<SoundMap> made(new SoundMap());
    made->Name = fileName;
    SoundShape& shape = made->Sound;
    shape.Tags = tags;
    shape.FileSize = size;

    // The first frame, and the info frame if it is one, as the silence finder and the trim find them.
    StreamBytes bytes(input, size, stop);
    FrameWalker walker(bytes, tags.AudioEnd);
    std::int64_t audioFirst = tags.AudioBegin;
    std::optional<FrameHeader> header = walker.NextFrame(audioFirst);
    std::optional<InfoFrame> info;
    if (header) {
        unsigned char const* const first = bytes.At(audioFirst, static_cast<std::size_t>(header->Length));
        if (first != nullptr)
            info = ReadInfoFrame(std::span(first, static_cast<std::size_t>(header->Length)), *header);
        if (info) {
            audioFirst += header->Length;
            header = walker.NextFrame(audioFirst);
        }
    }
    auto const unreadable = [&]() {
        failure = bytes.Failed() ? bytes.Error() : stop.stop_requested() ? ECANCELED : platform::TakeIoError();
        if (failure == 0)
            failure = platform::ReadPastEndError;
        return SoundMapOutcome::InputUnreadable;
    };
    if (bytes.Failed())
        return unreadable();
    if (!header)
        return SoundMapOutcome::NoFrames;
    shape.First = *header;
    shape.FirstFramePosition = audioFirst;
    shape.Channels = header->Mono ? 1 : 2;
    shape.SampleRate = header->SampleRate;
    shape.SamplesPerFrame = header->Samples;
    // Only a Layer III decoder skips the LAME tag's delay and padding, and its own delay with them.
    bool const tagged = header->Layer == 3 && info && info->LameOffset;
    shape.HiddenLead = tagged ? info->EncoderDelay + DecoderDelay : 0;
    std::int64_t const hiddenEnd = tagged ? std::max(0, info->EndPadding - DecoderDelay) : 0;

    // The marker scans: forward and backward, over the file and over the audio between its tags.
    SoundMap::MarkerScan* const scans[4] = { &made->Forward[0], &made->Forward[1], &made->Backward[0], &made->Backward[1] };
    std::int64_t const begins[2] = { 0, tags.AudioBegin };
    std::int64_t const ends[2] = { size, tags.AudioEnd };
    std::vector<std::uint32_t> perBlock[4];
    for (int s = 0; s < 4; ++s) {
        SoundMap::MarkerScan& scan = *scans[s];
        scan.Begin = begins[s % 2];
        scan.End = ends[s % 2];
        perBlock[s].assign(static_cast<std::size_t>(BlocksCounted(s < 2 ? ScanDirection::Forward : ScanDirection::Backward,
                                                                  scan.Begin, scan.End)), 0);
    }
    auto const countMarker = [&](std::int64_t at) {
        for (int s = 0; s < 2; ++s) {
            std::int64_t const from = at - begins[s];
            if (from < 0)
                continue;
            auto const block = static_cast<std::size_t>(from / BlockBytes);
            if (from % BlockBytes <= BlockBytes - 3 && block < perBlock[s].size())
                ++perBlock[s][block];
        }
        for (int s = 0; s < 2; ++s) {
            std::int64_t const back = ends[s] - at;
            if (back <= 0)
                continue;
            std::int64_t const block = (back - 1) / BlockBytes;
            std::int64_t const offset = (block + 1) * BlockBytes - back;
            if (offset >= 1 && offset <= BlockBytes - 3 && static_cast<std::size_t>(block) < perBlock[2 + s].size())
                ++perBlock[2 + s][static_cast<std::size_t>(block)];
        }
    };

    // The frames: each one's overview entry, and every IndexStride-th one's position.
    auto table = std::make_unique<SoundMap::Table>();
    EntryList& entries = table->Levels.emplace_back();
    bool const layerThree = header->Layer == 3;
    // Layer I and II: flat at a quarter of full scale until decoded. Their scale factors would
    // give the shape, but reading them needs the bit allocation tables of every bitrate and
    // rate; the decode replaces it within seconds of the visible range.
    float const flat = 0.25f;
    auto const takeFrame = [&](std::int64_t position, FrameHeader const& frame, unsigned char const* frameBytes, std::int64_t held) {
        if (entries.size() % static_cast<std::size_t>(SoundMap::IndexStride) == 0)
            made->Index.push_back(position);
        float loudness = flat;
        if (layerThree)
            loudness = frame.Layer == 3 && held >= 4 + 2 + SideInformationBytes(frame) && frame.Length >= 4 + 2 + SideInformationBytes(frame)
                ? LayerThreeLoudness(frameBytes, frame)
                : 0.0f;
        entries.push_back(Pack(-loudness, loudness));
    };

    // Reads the piece at `at` into buffer, zeros after what the file holds; the error, or 0.
    auto const readPiece = [&](std::int64_t at, std::vector<unsigned char>& buffer) {
        if (stop.stop_requested())
            return ECANCELED;
        std::int64_t const wanted = std::min(PieceBytes + PieceSlack, size - at);
        std::size_t const got = platform::ReadBlockAt(input, buffer.data(), static_cast<std::size_t>(wanted), at);
        if (int const error = platform::TakeIoError())
            return error;
        // A file that shrank since its size was read is as unreadable as one that failed.
        if (static_cast<std::int64_t>(got) != wanted)
            return platform::ReadPastEndError;
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), 0);
        return 0;
    };
    auto const countPiece = [&](std::int64_t at, std::vector<unsigned char> const& buffer) {
        // A marker's three bytes must be the file's: none starts in the last two.
        std::int64_t const markerEnd = std::min(std::min(at + PieceBytes, size), size - 2);
        if (markerEnd > at)
            FindMarkers(buffer.data(), static_cast<std::size_t>(markerEnd - at), [&](std::size_t offset) {
                countMarker(at + static_cast<std::int64_t>(offset));
            });
    };
    // On a large file the markers are counted on a second core, over reads of its own.
    bool const twoCores = size >= tuning.TwoCoreMinimumSize;
    int countFailure = 0;
    auto const countAll = [&]() {
        try {
            std::vector<unsigned char> buffer(static_cast<std::size_t>(PieceBytes + PieceSlack), 0);
            for (std::int64_t at = 0; at < size && countFailure == 0; at += PieceBytes) {
                countFailure = readPiece(at, buffer);
                if (countFailure == 0)
                    countPiece(at, buffer);
            }
        } catch (std::bad_alloc const&) {
            countFailure = ENOMEM;
        }
    };

    std::vector<unsigned char> piece(static_cast<std::size_t>(PieceBytes + PieceSlack), 0);
    std::int64_t next = audioFirst;           // where the next frame is looked for
    std::optional<FrameHeader> previous;     // the frame before it
    std::optional<FrameHeader> known = header; // the next frame's header, where a search found it
    bool walking = true;
    std::int64_t lastEnd = audioFirst;
    int walkFailure = 0;
    auto const walkPieces = [&]() {
        // With the markers counted beside, the walk reads only the audio's pieces.
        std::int64_t const walkEnd = twoCores ? tags.AudioEnd : size;
        for (std::int64_t at = twoCores ? audioFirst / PieceBytes * PieceBytes : 0; at < walkEnd && walking; at += PieceBytes) {
            if ((walkFailure = readPiece(at, piece)) != 0)
                return;
            std::int64_t const pieceEnd = std::min(at + PieceBytes, size);
            std::int64_t const held = std::min(PieceBytes + PieceSlack, size - at);
            if (!twoCores)
                countPiece(at, piece);
            while (walking && next < pieceEnd) {
                std::int64_t const frameHeldHere = at + held - next;
                unsigned char const* frameBytes = piece.data() + (next - at);
                std::optional<FrameHeader> frame = known;
                known.reset();
                if (!frame && frameHeldHere >= 4 && previous) {
                    // Frames that follow one another: the rule's own test for a frame right after the
                    // one before (FrameWalker::FrameAt), without its reads.
                    frame = ReadWalkedHeader(frameBytes, walker.FreeFormatKnown());
                    if (frame) {
                        std::int64_t const end = next + frame->Length;
                        if (!(end == tags.AudioEnd || (SameStream(*frame, *previous) && end <= tags.AudioEnd)))
                            frame.reset();
                    }
                }
                std::int64_t frameHeld = frameHeldHere;
                if (!frame) {
                    // Bytes that are no frame, or the end: the rule's search decides.
                    std::int64_t found = next;
                    frame = previous ? walker.NextFrame(found, &*previous) : walker.NextFrame(found);
                    if (bytes.Failed()) {
                        walkFailure = -1;
                        return;
                    }
                    if (!frame) {
                        walking = false;
                        break;
                    }
                    next = found;
                    std::int64_t const want = std::min<std::int64_t>(frame->Length, PieceSlack);
                    frameBytes = bytes.At(next, static_cast<std::size_t>(want));
                    if (frameBytes == nullptr) {
                        walkFailure = -1;
                        return;
                    }
                    frameHeld = want;
                }
                takeFrame(next, *frame, frameBytes, frameHeld);
                previous = frame;
                next += frame->Length;
                lastEnd = next;
            }
        }
    };
    auto const walkAll = [&]() {
        try {
            walkPieces();
        } catch (std::bad_alloc const&) {
            walkFailure = ENOMEM;
        }
    };
    if (twoCores)
        TwoCoreRead(walkAll, countAll);
    else
        walkAll();
    if (walkFailure == -1)
        return unreadable();
    if (walkFailure != 0 || countFailure != 0) {
        failure = walkFailure != 0 ? walkFailure : countFailure;
        return SoundMapOutcome::InputUnreadable;
    }
    if (entries.empty())
        return SoundMapOutcome::NoFrames;

    shape.Frames = static_cast<std::int64_t>(entries.size());
    shape.PlayedSamples = std::max<std::int64_t>(0, shape.Frames * shape.SamplesPerFrame - shape.HiddenLead - hiddenEnd);
    made->LastEnd = lastEnd;
    for (int s = 0; s < 4; ++s) {
        std::vector<std::int64_t>& counted = scans[s]->Counted;
        counted.assign(perBlock[s].size() + 1, 0);
        for (std::size_t i = 0; i < perBlock[s].size(); ++i)
            counted[i + 1] = counted[i] + perBlock[s][i];
    }
    // The coarser levels, down to a few entries.
    while (table->Levels.back().size() > static_cast<std::size_t>(LevelFan)) {
        EntryList const& finer = table->Levels.back();
        EntryList coarser;
        coarser.assign((finer.size() + LevelFan - 1) / LevelFan, Nothing);
        for (std::size_t i = 0; i < finer.size(); ++i)
            coarser[i / LevelFan] = Combine(coarser[i / LevelFan], finer[i]);
        table->Levels.push_back(std::move(coarser));
    }
    table->Tiles.assign(static_cast<std::size_t>((shape.Frames + SoundMap::IndexStride - 1) / SoundMap::IndexStride), 0);
    made->Levels = std::move(table);
    map = std::move(made);
    return SoundMapOutcome::MapRead;
}

SoundMapOutcome SoundMap::Read(std::string const& fileName, std::unique_ptr<SoundMap>& map, int& failure,
                               std::stop_token stop, SoundMapTuning tuning) noexcept
{
    failure = 0;
    try {
        return SoundMapReader::Run(fileName, map, failure, stop, tuning);
    } catch (std::bad_alloc const&) {
        failure = ENOMEM;
        return SoundMapOutcome::InputUnreadable;
    }
}

namespace {

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) noexcept
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// A walk over a map's frames from one of its index entries, taking the frames Read took.
class MapWalk {
public:
    MapWalk(SoundMap const& map, std::stop_token const& stop) : Map(map)
    {
        platform::OpenForReading(Input, map.FileName(), platform::Links::Follow, platform::Kinds::RegularFileOnly);
        if (!Input.IsOpen()) {
            platform::TakeIoError();
            return;
        }
        Bytes.emplace(Input, map.Shape().FileSize, stop);
        Walker.emplace(*Bytes, map.Shape().Tags.AudioEnd);
    }

    // To frame (0 up to below Frames); false when it could not be read.
    bool Seek(std::int64_t frame) noexcept
    {
        if (!Walker || frame < 0 || frame >= Map.Shape().Frames)
            return false;
        std::span<std::int64_t const> const index = Map.FrameIndex();
        Frame = frame / SoundMap::IndexStride * SoundMap::IndexStride;
        Position = index[static_cast<std::size_t>(frame / SoundMap::IndexStride)];
        Header = Walker->HeaderAt(Position);
        if (!Header)
            return false;
        while (Frame < frame)
            if (!Next())
                return false;
        return true;
    }
    // To the next frame; false at the end of the frames or when a read failed.
    bool Next() noexcept
    {
        std::int64_t found = Position + Header->Length;
        std::optional<FrameHeader> const next = Walker->NextFrame(found, &*Header);
        if (!next || Frame + 1 >= Map.Shape().Frames)
            return false;
        Position = found;
        Header = next;
        ++Frame;
        return true;
    }
    bool Failed() const noexcept { return !Walker || Bytes->Failed(); }
    unsigned char const* FrameBytes() noexcept { return Bytes->At(Position, static_cast<std::size_t>(Header->Length)); }

    std::int64_t Frame = 0;
    std::int64_t Position = 0;
    std::optional<FrameHeader> Header;

private:
    SoundMap const& Map;
    platform::BlockFile Input;
    std::optional<StreamBytes> Bytes;
    std::optional<FrameWalker> Walker;
};

// Decodes frames [first, last) of map, each told to onFrame(index, frame) (none for a frame the
// decoder passed over), from PrimingFrames frames before first, whose output is thrown away.
template <class OnFrame>
bool DecodeFrames(SoundMap const& map, std::int64_t first, std::int64_t last, std::stop_token const& stop,
                  OnFrame const& onFrame)
{
    SoundShape const& shape = map.Shape();
    last = std::min(last, shape.Frames);
    if (first >= last)
        return true;
    // Layer I and II hold no reservoir: only the synthesis filter's overlap with the frame before.
    std::int64_t const priming = shape.First.Layer == 3 ? PrimingFrames(shape.First) : 1;
    MapWalk walk(map, stop);
    if (!walk.Seek(std::max<std::int64_t>(0, first - priming)))
        return false;
    std::optional<platform::Mp3Decoder> decoder;
    decoder.emplace();
    if (!decoder->IsReady())
        return false;
    struct Fed {
        std::int64_t Frame = 0;
        std::int64_t Offset = 0;
    };
    std::deque<Fed> waiting;
    std::int64_t fed = 0;
    auto const drain = [&]() {
        platform::DecodedFrame frame;
        for (;;) {
            platform::DecodeStep const step = decoder->NextFrame(frame);
            if (step == platform::DecodeStep::NeedMore)
                return true;
            if (step == platform::DecodeStep::Failed) {
                // What the decoder gave up on stays undecoded; a new decoder goes on from the next frame.
                waiting.clear();
                decoder.emplace();
                fed = 0;
                return decoder->IsReady();
            }
            while (!waiting.empty() && waiting.front().Offset < frame.Position)
                waiting.pop_front();
            if (waiting.empty() || waiting.front().Offset != frame.Position)
                continue;
            if (waiting.front().Frame >= first && waiting.front().Frame < last)
                onFrame(waiting.front().Frame, frame);
            waiting.pop_front();
        }
    };
    std::array<unsigned char, 4> lastHeader{};
    for (;;) {
        if (stop.stop_requested())
            return false;
        unsigned char const* const bytes = walk.FrameBytes();
        if (bytes == nullptr)
            return false;
        auto const length = static_cast<std::size_t>(walk.Header->Length);
        if (!decoder->Feed(std::span(bytes, length)))
            return false;
        std::copy(bytes, bytes + 4, lastHeader.begin());
        waiting.push_back({ walk.Frame, fed });
        fed += walk.Header->Length;
        if (!drain())
            return false;
        // The frame after the last is fed too: the decoder takes a frame as whole once it sees the next header.
        if (walk.Frame >= last || !walk.Next())
            break;
    }
    if (walk.Failed())
        return false;
    if (!waiting.empty() && (!decoder->Feed(std::span(lastHeader)) || !drain()))
        return false;
    return true;
}

// The low and high sample of a decoded frame, any channel.
std::pair<float, float> LowHighOf(platform::DecodedFrame const& frame) noexcept
{
    // Written so that the compiler makes it vector code: minmax_element was a fifth of the decode.
    float low = 0, high = 0;
    for (float const value : frame.Samples) {
        low = value < low ? value : low;
        high = value > high ? value : high;
    }
    return { low, high };
}

// One block of the file at position, laid out like BlockBuffer; false when it could not be read.
bool ReadMarkerBlock(std::string const& fileName, std::int64_t position, std::vector<unsigned char>& block) noexcept
{
    block.assign(BlockSize + GuardBytes, 0xFF);
    platform::BlockFile input;
    platform::OpenForReading(input, fileName, platform::Links::Follow, platform::Kinds::RegularFileOnly);
    std::size_t const got = input.IsOpen() ? platform::ReadBlockAt(input, block.data(), BlockSize, position) : 0;
    bool const read = platform::TakeIoError() == 0 && got == BlockSize;
    return read;
}

// The markers of block at offsets from..to (inclusive), as a scan sees them.
std::int64_t MarkersBetween(std::vector<unsigned char> const& block, std::int64_t from, std::int64_t to) noexcept
{
    std::int64_t count = 0;
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i <= std::min(to, BlockBytes - 3); ++i) {
        auto const at = static_cast<std::size_t>(i);
        if (block[at] == 0xFF && block[at + 1] == 0xFB && block[at + 2] != 0xFF)
            ++count;
    }
    return count;
}

} // namespace

bool SoundMap::FramePeaks(std::int64_t firstFrame, std::int64_t lastFrame, std::vector<float>& lowHigh,
                          std::stop_token const& stop) const noexcept
{
    try {
        lowHigh.assign(static_cast<std::size_t>(2 * std::max<std::int64_t>(0, std::min(lastFrame, Sound.Frames) - firstFrame)), 0.0f);
        return DecodeFrames(*this, firstFrame, lastFrame, stop, [&](std::int64_t frame, platform::DecodedFrame const& decoded) {
            auto const [low, high] = LowHighOf(decoded);
            auto const at = static_cast<std::size_t>(2 * (frame - firstFrame));
            lowHigh[at] = low;
            lowHigh[at + 1] = high;
        });
    } catch (std::bad_alloc const&) {
        return false;
    }
}

void SoundMap::StoreDecoded(std::int64_t firstFrame, std::span<float const> lowHigh) const noexcept
{
    EntryList& frames = Levels->Levels[0];
    std::int64_t const count = std::min<std::int64_t>(static_cast<std::int64_t>(lowHigh.size() / 2), Sound.Frames - firstFrame);
    if (firstFrame < 0 || count <= 0)
        return;
    for (std::int64_t i = 0; i < count; ++i) {
        auto const at = static_cast<std::size_t>(2 * i);
        std::atomic_ref<std::uint32_t>(frames[static_cast<std::size_t>(firstFrame + i)])
            .store(Pack(lowHigh[at], lowHigh[at + 1]), std::memory_order_relaxed);
    }
    std::int64_t const end = firstFrame + count;
    {
        std::lock_guard const lock(Levels->Coarse);
        std::int64_t from = firstFrame, to = end; // entries of the level below, [from, to)
        for (std::size_t level = 1; level < Levels->Levels.size(); ++level) {
            EntryList const& finer = Levels->Levels[level - 1];
            EntryList& coarser = Levels->Levels[level];
            from /= LevelFan;
            to = (to + LevelFan - 1) / LevelFan;
            for (std::int64_t j = from; j < to; ++j) {
                std::uint32_t combined = Nothing;
                std::size_t const childEnd = std::min(finer.size(), static_cast<std::size_t>((j + 1) * LevelFan));
                for (auto child = static_cast<std::size_t>(j * LevelFan); child < childEnd; ++child)
                    combined = Combine(combined, LoadEntry(finer[child]));
                std::atomic_ref<std::uint32_t>(coarser[static_cast<std::size_t>(j)]).store(combined, std::memory_order_relaxed);
            }
        }
    }
    // Tiles wholly stored, the last one also where it ends with the frames.
    for (std::int64_t tile = (firstFrame + IndexStride - 1) / IndexStride; tile * IndexStride < end; ++tile) {
        if (std::min((tile + 1) * IndexStride, Sound.Frames) <= end)
            std::atomic_ref<std::uint8_t>(Levels->Tiles[static_cast<std::size_t>(tile)]).store(1, std::memory_order_release);
    }
}

bool SoundMap::FramesDecoded(std::int64_t firstFrame, std::int64_t lastFrame) const noexcept
{
    firstFrame = std::max<std::int64_t>(firstFrame, 0);
    lastFrame = std::min(lastFrame, Sound.Frames - 1);
    for (std::int64_t tile = firstFrame / IndexStride; tile <= lastFrame / IndexStride && firstFrame <= lastFrame; ++tile)
        if (std::atomic_ref<std::uint8_t>(Levels->Tiles[static_cast<std::size_t>(tile)]).load(std::memory_order_acquire) == 0)
            return false;
    return true;
}

void SoundMap::Peaks(double firstSample, double samplesPerColumn, std::span<PeakColumn> columns) const noexcept
{
    std::vector<EntryList> const& levels = Levels->Levels;
    if (!(samplesPerColumn > 0) || !std::isfinite(firstSample) || !std::isfinite(samplesPerColumn)) {
        std::fill(columns.begin(), columns.end(), PeakColumn{ 0, 0, true });
        return;
    }
    // Bounds held to just outside the played samples before they become integers.
    auto const sampleAt = [&](std::size_t column) {
        double const at = std::floor(firstSample + static_cast<double>(column) * samplesPerColumn);
        return static_cast<std::int64_t>(std::clamp(at, -1.0, static_cast<double>(Sound.PlayedSamples) + 1));
    };
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::int64_t const a = sampleAt(i);
        std::int64_t const b = std::max(sampleAt(i + 1), a + 1);
        if (b <= 0 || a >= Sound.PlayedSamples) {
            columns[i] = PeakColumn{ 0, 0, true };
            continue;
        }
        std::int64_t const firstFrame = FrameHolding(std::max<std::int64_t>(a, 0));
        std::int64_t const lastFrame = FrameHolding(std::min(b, Sound.PlayedSamples) - 1);
        // Whole entries of ever coarser levels in the middle, the finer ones at each side.
        std::uint32_t combined = Nothing;
        std::int64_t from = firstFrame, to = lastFrame + 1;
        for (std::size_t level = 0; from < to; ++level) {
            EntryList const& entries = levels[level];
            if (level + 1 == levels.size()) {
                for (std::int64_t j = from; j < to; ++j)
                    combined = Combine(combined, LoadEntry(entries[static_cast<std::size_t>(j)]));
                break;
            }
            while (from < to && from % LevelFan != 0)
                combined = Combine(combined, LoadEntry(entries[static_cast<std::size_t>(from++)]));
            while (from < to && to % LevelFan != 0)
                combined = Combine(combined, LoadEntry(entries[static_cast<std::size_t>(--to)]));
            from /= LevelFan;
            to /= LevelFan;
        }
        columns[i] = PeakColumn{ static_cast<float>(LowOf(combined)) / 32767.0f, static_cast<float>(HighOf(combined)) / 32767.0f,
                                 FramesDecoded(firstFrame, lastFrame) };
    }
}

bool SoundMap::DecodeSamples(std::int64_t firstPlayed, std::int64_t count, std::vector<float>& samples) const noexcept
{
    try {
        auto const channels = static_cast<std::size_t>(Sound.Channels);
        std::int64_t const end = firstPlayed + std::max<std::int64_t>(count, 0);
        std::int64_t const firstFrame = FrameHolding(std::max<std::int64_t>(firstPlayed, 0));
        std::int64_t const lastFrame = FrameHolding(std::min(end, Sound.PlayedSamples) - 1);
        if (end > 0 && firstPlayed < Sound.PlayedSamples && lastFrame - firstFrame + 1 > MostExactFrames)
            return false;
        std::vector<float> decoded(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)) * channels, 0.0f);
        if (end > 0 && firstPlayed < Sound.PlayedSamples) {
            std::vector<float> lowHigh(static_cast<std::size_t>(2 * (lastFrame - firstFrame + 1)), 0.0f);
            bool const read = DecodeFrames(*this, firstFrame, lastFrame + 1, {}, [&](std::int64_t frame, platform::DecodedFrame const& got) {
                auto const [low, high] = LowHighOf(got);
                lowHigh[static_cast<std::size_t>(2 * (frame - firstFrame))] = low;
                lowHigh[static_cast<std::size_t>(2 * (frame - firstFrame) + 1)] = high;
                std::int64_t const played = FirstPlayedOf(frame);
                std::int64_t const frameSamples = static_cast<std::int64_t>(got.Samples.size() / channels);
                for (std::int64_t j = std::max<std::int64_t>(0, firstPlayed - played); j < frameSamples && played + j < end; ++j) {
                    if (played + j < 0 || played + j >= Sound.PlayedSamples)
                        continue;
                    for (std::size_t c = 0; c < channels; ++c)
                        decoded[static_cast<std::size_t>(played + j - firstPlayed) * channels + c] =
                            got.Samples[static_cast<std::size_t>(j) * channels + c];
                }
            });
            if (!read)
                return false;
            StoreDecoded(firstFrame, lowHigh);
        }
        samples = std::move(decoded);
        return true;
    } catch (std::bad_alloc const&) {
        return false;
    }
}

bool SoundMap::ExactPeaks(double firstSample, double samplesPerColumn, std::span<PeakColumn> columns) const noexcept
{
    if (columns.empty())
        return true;
    if (!(samplesPerColumn > 0) || !std::isfinite(firstSample) || !std::isfinite(samplesPerColumn))
        return false;
    double const played = static_cast<double>(Sound.PlayedSamples);
    double const first = std::floor(firstSample);
    double const end = std::max(std::floor(firstSample + static_cast<double>(columns.size()) * samplesPerColumn), first + 1);
    auto const from = static_cast<std::int64_t>(std::clamp(first, 0.0, played));
    auto const to = static_cast<std::int64_t>(std::clamp(end, 0.0, played));
    std::int64_t const firstFrame = FrameHolding(from);
    std::int64_t const lastFrame = FrameHolding(to - 1);
    if (to > from && lastFrame - firstFrame + 1 > MostExactFrames)
        return false;
    try {
        // Each sample goes straight to its column: a zoom over a thousand frames holds no more
        // than their peaks.
        std::vector<PeakColumn> found(columns.size(), PeakColumn{ 0, 0, true });
        std::vector<float> lowHigh(static_cast<std::size_t>(2 * (lastFrame - firstFrame + 1)), 0.0f);
        auto const channels = static_cast<std::size_t>(std::max(Sound.Channels, 1));
        bool const read = to <= from || DecodeFrames(*this, firstFrame, lastFrame + 1, {}, [&](std::int64_t frame, platform::DecodedFrame const& got) {
            auto const [low, high] = LowHighOf(got);
            lowHigh[static_cast<std::size_t>(2 * (frame - firstFrame))] = low;
            lowHigh[static_cast<std::size_t>(2 * (frame - firstFrame) + 1)] = high;
            std::int64_t const played = FirstPlayedOf(frame);
            auto const frameSamples = static_cast<std::int64_t>(got.Samples.size() / channels);
            for (std::int64_t j = std::max<std::int64_t>(0, from - played); j < frameSamples && played + j < to; ++j) {
                // The column of the sample: the last whose start is at or before it.
                auto column = static_cast<std::int64_t>(std::floor((static_cast<double>(played + j) - firstSample) / samplesPerColumn));
                column = std::clamp<std::int64_t>(column, 0, static_cast<std::int64_t>(columns.size()) - 1);
                while (column > 0 && std::floor(firstSample + static_cast<double>(column) * samplesPerColumn) > static_cast<double>(played + j))
                    --column;
                while (column + 1 < static_cast<std::int64_t>(columns.size()) &&
                       std::floor(firstSample + static_cast<double>(column + 1) * samplesPerColumn) <= static_cast<double>(played + j))
                    ++column;
                PeakColumn& target = found[static_cast<std::size_t>(column)];
                for (std::size_t c = 0; c < channels; ++c) {
                    float const value = got.Samples[static_cast<std::size_t>(j) * channels + c];
                    target.Low = std::min(target.Low, value);
                    target.High = std::max(target.High, value);
                }
            }
        });
        if (!read)
            return false;
        if (to > from)
            StoreDecoded(firstFrame, lowHigh);
        std::copy(found.begin(), found.end(), columns.begin());
        return true;
    } catch (std::bad_alloc const&) {
        return false;
    }
}

std::int64_t SoundMap::FrameHolding(std::int64_t playedSample) const noexcept
{
    if (Sound.Frames == 0)
        return 0;
    return std::clamp<std::int64_t>(FloorDivide(playedSample + Sound.HiddenLead, Sound.SamplesPerFrame), 0, Sound.Frames - 1);
}

std::int64_t SoundMap::FirstPlayedOf(std::int64_t frame) const noexcept
{
    return frame * Sound.SamplesPerFrame - Sound.HiddenLead;
}

std::int64_t SoundMap::FramePosition(std::int64_t frame) const noexcept
{
    if (frame == Sound.Frames)
        return LastEnd;
    try {
        MapWalk walk(*this, {});
        return walk.Seek(frame) ? walk.Position : -1;
    } catch (std::bad_alloc const&) {
        return -1;
    }
}

std::int64_t SoundMap::PlayedSampleAt(std::int64_t bytePosition) const noexcept
{
    if (Index.empty() || bytePosition < Index.front())
        return 0;
    if (bytePosition >= LastEnd)
        return Sound.PlayedSamples;
    try {
        auto const entry = static_cast<std::int64_t>(std::upper_bound(Index.begin(), Index.end(), bytePosition) - Index.begin()) - 1;
        MapWalk walk(*this, {});
        if (!walk.Seek(entry * IndexStride))
            return 0;
        // The last frame that starts at or before the byte.
        for (;;) {
            std::int64_t const frame = walk.Frame;
            if (!walk.Next() || walk.Position > bytePosition)
                return std::clamp<std::int64_t>(FirstPlayedOf(frame), 0, Sound.PlayedSamples);
        }
    } catch (std::bad_alloc const&) {
        return 0;
    }
}

std::int64_t SoundMap::NextSilenceEdge(std::int64_t playedSample, int direction, SilenceRule const& rule) const noexcept
{
    if (Sound.Frames == 0 || direction == 0)
        return -1;
    EntryList const& frames = Levels->Levels[0];
    auto const threshold = static_cast<std::int32_t>(std::ceil(std::pow(10.0, rule.ThresholdDbfs / 20) * 32767.0));
    std::int64_t const shortest = std::max<std::int64_t>(
        1, (static_cast<std::int64_t>(rule.ShortestSoundMilliseconds) * Sound.SampleRate / 1000 + Sound.SamplesPerFrame - 1) /
               Sound.SamplesPerFrame);
    // Whether a frame is loud; std::nullopt where it is not decoded.
    auto const loud = [&](std::int64_t frame) -> std::optional<bool> {
        if (std::atomic_ref<std::uint8_t>(Levels->Tiles[static_cast<std::size_t>(frame / IndexStride)]).load(std::memory_order_acquire) == 0)
            return std::nullopt;
        std::uint32_t const entry = LoadEntry(frames[static_cast<std::size_t>(frame)]);
        return std::max(-LowOf(entry), HighOf(entry)) >= threshold;
    };
    // The run of frames of one loudness that holds frame, [first, last], and whether it is sound.
    struct Run {
        std::int64_t First = 0, Last = 0;
        bool Sound = false;
    };
    auto const runAt = [&](std::int64_t frame) -> std::optional<Run> {
        std::optional<bool> const kind = loud(frame);
        if (!kind)
            return std::nullopt;
        Run run{ frame, frame, false };
        while (run.First > 0) {
            std::optional<bool> const before = loud(run.First - 1);
            if (!before)
                return std::nullopt;
            if (*before != *kind)
                break;
            --run.First;
        }
        while (run.Last + 1 < Sound.Frames) {
            std::optional<bool> const after = loud(run.Last + 1);
            if (!after)
                return std::nullopt;
            if (*after != *kind)
                break;
            ++run.Last;
        }
        // A loud run shorter than the shortest sound is a click in the silence.
        run.Sound = *kind && run.Last - run.First + 1 >= shortest;
        return run;
    };
    std::optional<Run> run = runAt(FrameHolding(playedSample));
    if (!run)
        return -1;
    bool const sound = run->Sound;
    for (;;) {
        std::int64_t const neighbour = direction > 0 ? run->Last + 1 : run->First - 1;
        if (neighbour < 0 || neighbour >= Sound.Frames)
            return -1;
        std::optional<Run> const next = runAt(neighbour);
        if (!next)
            return -1;
        if (next->Sound != sound) {
            std::int64_t const edge = std::clamp<std::int64_t>(FirstPlayedOf(direction > 0 ? next->First : run->First), 0, Sound.PlayedSamples);
            if (direction > 0 ? edge > playedSample : edge < playedSample)
                return edge;
            return NextSilenceEdge(direction > 0 ? edge : edge - 1, direction, rule);
        }
        run = next;
    }
}

std::int64_t SoundMap::StartMarkerCut(std::int64_t count, TagKeeping tags) const noexcept
{
    MarkerScan const& scan = Forward[tags == TagKeeping::KeepTags ? 1 : 0];
    if (count < 0 || scan.Counted.size() <= 1)
        return -1;
    if (count == 0)
        return scan.Begin;
    if (count >= scan.Counted.back())
        return -1;
    auto const block = static_cast<std::int64_t>(std::upper_bound(scan.Counted.begin(), scan.Counted.end(), count) - scan.Counted.begin()) - 1;
    std::vector<unsigned char> bytes;
    std::int64_t const position = scan.Begin + block * BlockBytes;
    if (!ReadMarkerBlock(Name, position, bytes))
        return -1;
    auto remaining = static_cast<std::int32_t>(count - scan.Counted[static_cast<std::size_t>(block)]);
    std::optional<std::size_t> const offset = FindCutInBlock(bytes.data(), ScanDirection::Forward, remaining);
    return offset ? position + static_cast<std::int64_t>(*offset) : -1;
}

std::int64_t SoundMap::EndMarkerCut(std::int64_t count, TagKeeping tags) const noexcept
{
    MarkerScan const& scan = Backward[tags == TagKeeping::KeepTags ? 1 : 0];
    if (count < 0 || scan.Counted.size() <= 1)
        return -1;
    if (count == 0)
        return scan.End;
    if (count >= scan.Counted.back())
        return -1;
    auto const block = static_cast<std::int64_t>(std::upper_bound(scan.Counted.begin(), scan.Counted.end(), count) - scan.Counted.begin()) - 1;
    std::vector<unsigned char> bytes;
    std::int64_t const position = scan.End - (block + 1) * BlockBytes;
    if (!ReadMarkerBlock(Name, position, bytes))
        return -1;
    auto remaining = static_cast<std::int32_t>(count - scan.Counted[static_cast<std::size_t>(block)]);
    std::optional<std::size_t> const offset = FindCutInBlock(bytes.data(), ScanDirection::Backward, remaining);
    return offset ? position + static_cast<std::int64_t>(*offset) : -1;
}

std::int64_t SoundMap::StartMarkersBefore(std::int64_t position, TagKeeping tags) const noexcept
{
    MarkerScan const& scan = Forward[tags == TagKeeping::KeepTags ? 1 : 0];
    if (scan.Counted.size() <= 1 || position <= scan.Begin)
        return 0;
    std::int64_t const last = std::max<std::int64_t>(scan.Counted.back() - 1, 0);
    std::int64_t const from = position - scan.Begin;
    std::int64_t const block = from / BlockBytes;
    if (block + 1 >= static_cast<std::int64_t>(scan.Counted.size()))
        return last;
    std::vector<unsigned char> bytes;
    if (!ReadMarkerBlock(Name, scan.Begin + block * BlockBytes, bytes))
        return std::min(scan.Counted[static_cast<std::size_t>(block)], last);
    return std::min(scan.Counted[static_cast<std::size_t>(block)] + MarkersBetween(bytes, 0, from % BlockBytes - 1), last);
}

std::int64_t SoundMap::EndMarkersAfter(std::int64_t position, TagKeeping tags) const noexcept
{
    MarkerScan const& scan = Backward[tags == TagKeeping::KeepTags ? 1 : 0];
    if (scan.Counted.size() <= 1 || position >= scan.End)
        return 0;
    std::int64_t const last = std::max<std::int64_t>(scan.Counted.back() - 1, 0);
    std::int64_t const back = scan.End - position;
    std::int64_t const block = (back - 1) / BlockBytes;
    if (block + 1 >= static_cast<std::int64_t>(scan.Counted.size()))
        return last;
    std::int64_t const blockStart = scan.End - (block + 1) * BlockBytes;
    std::vector<unsigned char> bytes;
    if (!ReadMarkerBlock(Name, blockStart, bytes))
        return std::min(scan.Counted[static_cast<std::size_t>(block)], last);
    return std::min(scan.Counted[static_cast<std::size_t>(block)] + MarkersBetween(bytes, std::max<std::int64_t>(1, position - blockStart + 1), BlockBytes - 3), last);
}
