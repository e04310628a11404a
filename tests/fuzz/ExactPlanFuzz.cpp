// PlanExactTrim on streams built from the fuzz input, against a plain in-memory walk of the
// frame rule: the start cut must be the frame that walk names, and so must the end cut, unless
// the input holds a second chain of frames that also ends the audio, which the rule alone
// cannot tell from the first; the rewritten info frame must state what is kept, counted by the
// plan or by the PassingWalk it is shown the kept bytes through. Streams with a free-format header
// are only planned, not compared.
//
// Input: start count (1 byte, its top bit shares every walk from the end between two threads,
// however short), end count (1), then pieces until the input ends. A piece byte p
// below 0x80 puts p + 1 frames of the next four header bytes (zeros after the header, a header
// without a length gives 64 bytes); from 0x80 on it copies the next p - 0x7F bytes as they are,
// so damage, tags, chance headers and info tags can be laid anywhere.
#include "engine/FramePlan.h"
#include "engine/InfoFrame.h"
#include "engine/MpegFrames.h"
#include "engine/StreamFacts.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

std::string Folder;

std::optional<FrameHeader> HeaderIn(std::string const& content, std::int64_t at)
{
    if (at < 0 || at + 4 > static_cast<std::int64_t>(content.size()))
        return std::nullopt;
    return ReadFrameHeader(reinterpret_cast<unsigned char const*>(content.data()) + at);
}

bool SameStreamAs(FrameHeader const& one, FrameHeader const& other)
{
    return one.Version == other.Version && one.Layer == other.Layer && one.SampleRate == other.SampleRate;
}

// The rule, restated: a header whose frame ends where the audio does, or where a header of the
// same version, layer and sampling rate stands; or, right after the frame previous, a whole frame
// of its version, layer and sampling rate.
std::optional<FrameHeader> FrameIn(std::string const& content, std::int64_t at, std::int64_t audioEnd,
                                   std::optional<FrameHeader> const& previous = std::nullopt)
{
    std::optional<FrameHeader> const header = at + 4 <= audioEnd ? HeaderIn(content, at) : std::nullopt;
    if (!header)
        return std::nullopt;
    std::int64_t const next = at + header->Length;
    if (next == audioEnd || (previous && SameStreamAs(*header, *previous) && next <= audioEnd))
        return header;
    std::optional<FrameHeader> const following = next + 4 <= audioEnd ? HeaderIn(content, next) : std::nullopt;
    if (!following || !SameStreamAs(*following, *header))
        return std::nullopt;
    return header;
}

struct Walked {
    std::vector<std::int64_t> Starts;
    std::vector<std::int64_t> Ends;
};

// Byte by byte: a frame where the rule accepts one, its length onward, else the next byte.
Walked Walk(std::string const& content, std::int64_t from, std::int64_t audioEnd)
{
    Walked walked;
    std::optional<FrameHeader> previous;
    for (std::int64_t at = from; at < audioEnd;) {
        previous = FrameIn(content, at, audioEnd, previous);
        if (previous) {
            walked.Starts.push_back(at);
            at += previous->Length;
            walked.Ends.push_back(at);
        } else {
            ++at;
        }
    }
    return walked;
}

// Whether an unbroken chain of exactly frames frames runs from at to the end of the audio.
bool ChainEnds(std::string const& content, std::int64_t at, std::int64_t frames, std::int64_t audioEnd)
{
    std::optional<FrameHeader> previous;
    for (; frames > 0; --frames) {
        previous = FrameIn(content, at, audioEnd, previous);
        if (!previous)
            return false;
        at += previous->Length;
    }
    return at == audioEnd;
}

// Whether a free-format header stands anywhere: the walk learns such a stream's frame length from
// the stream itself, which this reference does not restate (FramePlanTest has its cases).
bool HoldsFreeFormat(std::string const& content)
{
    for (std::size_t at = 0; at + 4 <= content.size(); ++at) {
        std::optional<FrameHeader> const header = ReadFrameHeader(reinterpret_cast<unsigned char const*>(content.data()) + at, 1);
        if (header && header->FreeFormat)
            return true;
    }
    return false;
}

std::string Build(std::uint8_t const* data, std::size_t size)
{
    std::string content;
    for (std::size_t at = 0; at < size && content.size() < 32768;) {
        std::uint8_t const piece = data[at++];
        if (piece >= 0x80) {
            std::size_t const count = std::min<std::size_t>(piece - 0x7Fu, size - at);
            content.append(reinterpret_cast<char const*>(data) + at, count);
            at += count;
            continue;
        }
        if (size - at < 4)
            break;
        std::string frame(reinterpret_cast<char const*>(data) + at, 4);
        at += 4;
        std::optional<FrameHeader> const header = HeaderIn(frame, 0);
        frame.resize(header ? static_cast<std::size_t>(header->Length) : 64, '\0');
        for (int i = 0; i <= piece; ++i)
            content += frame;
    }
    return content;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Folder = MakeScratchFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::int64_t const startFrames = data[0] & 0x7F;
    std::int64_t const endFrames = data[1];
    TrimTuning tuning;
    if ((data[0] & 0x80) != 0) {
        tuning.SplitWalkMinimum = 0;
        tuning.Cores = 2;
    }
    std::string const content = Build(data + 2, size - 2);
    std::string const input = Folder + "/in.mp3";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        Check(out.good(), "the fuzz target can write its input file");
    }

    platform::BlockFile file;
    platform::OpenForReading(file, input);
    FramePlan plan;
    // The kept bytes shown to the plan's count in pieces of a size the input picks, as a copy's
    // read-ahead shows them: the plan must come out as when it walks them itself.
    std::size_t const piece = 1 + content.size() % 61;
    auto const showKept = [&](FramePlan const& layout, PassingWalk& kept) {
        for (std::int64_t at = layout.StartCut; at < layout.EndCut; at += static_cast<std::int64_t>(piece)) {
            std::size_t const length = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(piece), layout.EndCut - at));
            kept.Take(at, std::span(reinterpret_cast<unsigned char const*>(content.data()) + at, length));
        }
    };
    FramePlanOutcome const outcome = PlanExactTrim(file, static_cast<std::int64_t>(content.size()),
                                                   CutAmount{ static_cast<std::int32_t>(startFrames), {} },
                                                   CutAmount{ static_cast<std::int32_t>(endFrames), {} }, plan, tuning,
                                                   showKept);
    Check(platform::TakeIoError() == 0, "the plan leaves no error pending");
    Check(outcome != FramePlanOutcome::InputUnreadable, "a whole file is readable");
    if (HoldsFreeFormat(content))
        return 0;

    std::int64_t const audioEnd = plan.Tags.AudioEnd;
    Walked walked = Walk(content, plan.Tags.AudioBegin, audioEnd);
    bool hasInfo = false;
    std::optional<FrameHeader> infoStream;
    if (!walked.Starts.empty()) {
        std::int64_t const first = walked.Starts.front();
        std::optional<FrameHeader> const header = HeaderIn(content, first);
        auto const* const bytes = reinterpret_cast<unsigned char const*>(content.data()) + first;
        hasInfo = ReadInfoFrame(std::span(bytes, static_cast<std::size_t>(header->Length)), *header).has_value();
        infoStream = header;
    }
    // The info frame is no audio frame: the walk of the audio starts after it, as at the start of
    // the audio, with no frame before for the first to follow.
    if (hasInfo)
        walked = Walk(content, walked.Ends.front(), audioEnd);
    std::int64_t const frames = static_cast<std::int64_t>(walked.Starts.size());
    if (frames == 0) {
        Check(outcome == FramePlanOutcome::NoFrames, "no frames but an info frame are no frame stream");
        return 0;
    }
    Check(outcome != FramePlanOutcome::NoFrames, "a stream with frames has frames");
    std::int64_t const expectedEnd = endFrames == 0 ? walked.Ends.back() : walked.Starts[static_cast<std::size_t>(std::max<std::int64_t>(frames - endFrames, 0))];
    bool const sameEnd = outcome == FramePlanOutcome::PlanMade && plan.EndCut == expectedEnd;
    if (outcome == FramePlanOutcome::PlanMade && !sameEnd) {
        // Another chain that ends the audio, met from the end: the walk from the start never
        // passes its frame at the end cut.
        std::set<std::int64_t> const starts(walked.Starts.begin(), walked.Starts.end());
        Check(!hasInfo, "with an info frame every frame is walked from the start");
        Check(starts.count(plan.EndCut) == 0, "an end cut off the walk's frames lies on another chain");
        Check(endFrames == 0 ? plan.EndCut == audioEnd : ChainEnds(content, plan.EndCut, endFrames, audioEnd),
              "the end cut begins an unbroken chain of as many frames as cut from the end");
        Check(startFrames < frames && plan.StartCut == walked.Starts[static_cast<std::size_t>(startFrames)],
              "the start cut is the walk's frame");
        return 0;
    }
    if (startFrames + endFrames >= frames) {
        Check(outcome == FramePlanOutcome::TooFewFrames, "too few frames are reported");
        Check(plan.Frames == frames, "the frames reported are the walk's");
        return 0;
    }
    Check(outcome == FramePlanOutcome::PlanMade, "a stream with enough frames is planned");
    Check(plan.StartCut == walked.Starts[static_cast<std::size_t>(startFrames)], "the start cut is the walk's frame");
    Check(plan.EndCut == expectedEnd, "the end cut is the walk's frame");
    if (plan.Frames >= 0) {
        StreamFacts facts;
        int failure = 0;
        Check(ReadStreamFacts(input, facts, failure) == FactsOutcome::FactsRead, "a whole file's facts are read");
        Check(facts.Frames == plan.Frames, "the facts count the frames the plan counted");
    }
    // An info frame states frames of its own stream: it stays only before kept frames all of it.
    bool keptOfInfoStream = hasInfo;
    for (std::int64_t frame = startFrames; hasInfo && frame < frames - endFrames && keptOfInfoStream; ++frame)
        keptOfInfoStream = SameStreamAs(*HeaderIn(content, walked.Starts[static_cast<std::size_t>(frame)]), *infoStream);
    Check(keptOfInfoStream == !plan.InfoFrame.empty(), "an info frame comes through, rewritten, before frames of its stream");
    if (keptOfInfoStream) {
        auto const* const bytes = reinterpret_cast<unsigned char const*>(plan.InfoFrame.data());
        std::span<unsigned char const> const frame(bytes, plan.InfoFrame.size());
        std::optional<InfoFrame> const info = ReadInfoFrame(frame, *ReadFrameHeader(bytes));
        Check(info.has_value(), "the rewritten info frame is still one");
        std::int64_t const kept = frames - startFrames - endFrames;
        bool const statesFrames = info->Kind == InfoTag::Vbri || (info->XingFlags & 1) != 0;
        Check(!statesFrames || info->Frames == kept, "the info frame states the frames kept");
        if (info->LameOffset) {
            std::size_t const crcAt = *info->LameOffset + 34;
            Check(LameTagCrc(frame.first(crcAt)) == (bytes[crcAt] << 8 | bytes[crcAt + 1]), "the LAME tag's CRC holds");
        }
    }
    return 0;
}
