// FindCutPoints and WriteTrimmedCopy on files built from the fuzz input, against a plain
// in-memory restatement of the scan: the cut points must be the very markers it names, and the
// output exactly the bytes between them.
//
// Input: start count (2 bytes, little-endian), end count (2), size (3), layout (1), place (3), body.
// The file is MinimumInputSize - 64 bytes plus up to three blocks, so the size test and the
// block edges of both scans are all in reach. Layout bit 0 tiles the body over the whole file,
// otherwise the body lies once at place over zeros; bits 1 and 2 turn a count into
// 2147483647 less itself, so the largest counts are tried too.
#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::int64_t Block = static_cast<std::int64_t>(BlockSize);
constexpr std::size_t HeaderSize = 11;

std::string Folder;

bool IsMarkerIn(std::string const& content, std::int64_t at)
{
    auto const byte = [&](std::int64_t i) { return static_cast<unsigned char>(content[static_cast<std::size_t>(i)]); };
    return byte(at) == 0xFF && byte(at + 1) == 0xFB && byte(at + 2) != 0xFF;
}

// The helpers below stay out of the coverage map and call no memcmp: libFuzzer would otherwise
// trace each comparison of the whole file once more, and spend its time on this target's own
// bookkeeping instead of the trim.
#define UNTRACED __attribute__((no_sanitize("coverage")))

// The first FF FB from `from` up to `last`, both included; -1 when there is none.
UNTRACED std::int64_t Find(std::string const& content, std::int64_t from, std::int64_t last)
{
    for (std::int64_t at = from; at <= last; ++at) {
        if (content[static_cast<std::size_t>(at)] == '\xFF' && content[static_cast<std::size_t>(at) + 1] == '\xFB')
            return at;
    }
    return -1;
}

// The last FF FB from `from` down to `first`, both included; -1 when there is none.
UNTRACED std::int64_t FindBackward(std::string const& content, std::int64_t from, std::int64_t first)
{
    for (std::int64_t at = from; at >= first; --at) {
        if (content[static_cast<std::size_t>(at)] == '\xFF' && content[static_cast<std::size_t>(at) + 1] == '\xFB')
            return at;
    }
    return -1;
}

UNTRACED bool Same(std::string const& actual, std::string_view expected)
{
    if (actual.size() != expected.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < actual.size(); ++i)
        difference |= static_cast<unsigned char>(actual[i] ^ expected[i]);
    return difference == 0;
}

// Forward blocks from 0 while below half + 65535; markers starting at offsets 0 to 65533.
std::optional<std::int64_t> ExpectedStartCut(std::string const& content, std::int32_t count)
{
    std::int64_t const half = static_cast<std::int64_t>(content.size()) / 2;
    for (std::int64_t block = 0; block < half + Block - 1; block += Block) {
        for (std::int64_t at = block; (at = Find(content, at, block + Block - 3)) >= 0; ++at) {
            if (IsMarkerIn(content, at) && count-- == 0)
                return at;
        }
    }
    return std::nullopt;
}

// Backward blocks from the end while above half - 65535; markers at offsets 65533 down to 1.
std::optional<std::int64_t> ExpectedEndCut(std::string const& content, std::int32_t count)
{
    std::int64_t const size = static_cast<std::int64_t>(content.size());
    for (std::int64_t block = size - Block; block > size / 2 - (Block - 1); block -= Block) {
        for (std::int64_t at = block + Block - 3; (at = FindBackward(content, at, block + 1)) >= 0; --at) {
            if (IsMarkerIn(content, at) && count-- == 0)
                return at;
        }
    }
    return std::nullopt;
}

// Whole-file reads in one go: a byte-wise iterator would cost more than the trim it checks.
std::string ReadWhole(std::string const& name)
{
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    std::string content(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

void WriteWhole(std::string const& name, std::string const& content)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    Check(out.good(), "the fuzz target can write its input file");
}

std::uint32_t Bytes(std::uint8_t const* data, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i)
        value = value << 8 | data[i - 1];
    return value;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Folder = MakeScratchFolder();
    // Once per run, as the program does: later jobs see the blocks earlier ones left.
    PrepareBlockBuffer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < HeaderSize)
        return 0;
    std::int32_t startCount = static_cast<std::int32_t>(Bytes(data, 2));
    std::int32_t endCount = static_cast<std::int32_t>(Bytes(data + 2, 2));
    std::int64_t const fileSize = MinimumInputSize - 64 + Bytes(data + 4, 3) % (3 * Block + 128);
    std::uint8_t const layout = data[7];
    std::uint32_t const place = Bytes(data + 8, 3);
    if (layout & 2)
        startCount = 2147483647 - startCount;
    if (layout & 4)
        endCount = 2147483647 - endCount;
    if (startCount == 0 && endCount == 0)
        return 0; // the trim job never asks for that
    std::string const body(reinterpret_cast<char const*>(data) + HeaderSize, size - HeaderSize);

    std::string content(static_cast<std::size_t>(fileSize), '\0');
    if (!body.empty() && (layout & 1)) {
        content.clear();
        while (content.size() < static_cast<std::size_t>(fileSize))
            content += body;
        content.resize(static_cast<std::size_t>(fileSize));
    } else if (!body.empty()) {
        std::size_t const at = place % content.size();
        content.replace(at, std::min(body.size(), content.size() - at), body, 0, std::string::npos);
        content.resize(static_cast<std::size_t>(fileSize));
    }
    std::string const input = Folder + "/in.mp3";
    std::string const output = Folder + "/out.mp3";
    WriteWhole(input, content);

    CutPoints cuts;
    int failure = 0;
    CutSearchOutcome const found = FindCutPoints(input, startCount, endCount, cuts, failure);
    Check(!SourceFile.IsOpen() && platform::TakeIoError() == 0, "the scan leaves the input closed and no error pending");
    if (fileSize < MinimumInputSize) {
        Check(found == CutSearchOutcome::InputTooSmall, "a small input is too small");
        return 0;
    }
    std::optional<std::int64_t> const endCut = endCount == 0 ? fileSize : ExpectedEndCut(content, endCount);
    if (!endCut) {
        Check(found == CutSearchOutcome::TooFewEndMarkers, "too few markers at the end are reported first");
        return 0;
    }
    std::optional<std::int64_t> const startCut = startCount == 0 ? 0 : ExpectedStartCut(content, startCount);
    if (!startCut) {
        Check(found == CutSearchOutcome::TooFewStartMarkers, "too few markers at the start are reported");
        return 0;
    }
    Check(found == CutSearchOutcome::CutsFound, "cut points are found when both scans succeed");
    Check(cuts.StartCut == *startCut, "StartCut is the marker the forward scan counts to");
    Check(cuts.EndCut == *endCut, "EndCut is the marker the backward scan counts to");
    Check(startCount == 0 || IsMarkerIn(content, cuts.StartCut), "StartCut lies on a marker");
    Check(endCount == 0 || IsMarkerIn(content, cuts.EndCut), "EndCut lies on a marker");

    std::string const earlier = ReadWhole(output);
    CopyOutcome const copied = WriteTrimmedCopy(input, output, cuts, failure);
    Check(!SourceFile.IsOpen() && !TrimmedFile.IsOpen() && platform::TakeIoError() == 0,
          "the copy leaves both files closed and no error pending");
    std::string const written = ReadWhole(output);
    if (cuts.StartCut <= cuts.EndCut) {
        Check(copied == CopyOutcome::CopyDone, "a copy of a readable input is done");
        Check(Same(written, std::string_view(content).substr(static_cast<std::size_t>(cuts.StartCut),
                                                             static_cast<std::size_t>(cuts.EndCut - cuts.StartCut))),
              "the output is exactly the input between the cut points");
    } else {
        Check(copied == CopyOutcome::CopyFinishFailed, "crossing cut points fail the finish");
        Check(Same(written, earlier), "crossing cut points leave the name as it was");
    }
    Check(Same(ReadWhole(input), content), "the input is never written");
    return 0;
}
