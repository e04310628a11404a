/*
 * Turns a FileReport into what palquin-trim prints for one file: TextReport gives lines that each
 * begin with the quoted file name, JsonReport one JSON object. Both choose by ReportKind which
 * parts to build, and the helpers above them build strings from the report alone, with no state
 * kept between calls. Figures below zero stand for "not known" throughout: the text leaves such a
 * part out, while the JSON keeps the key and writes null. The helpers dereference optional facts
 * unchecked, so the tests in their callers must stay in front of them.
 */
#include "cli/FileReport.h"

#include "cli/JsonLine.h"
#include "cli/TrimCommand.h"

#include <cmath>
#include <cstdio>

namespace {

// Both reports take the kind from here, so a changed spelling also changes "kind" in the JSON. The
// switch has no default, which lets a compiler warn when a new TagKind lacks its case.
char const* TagKindName(TagKind kind)
{
    switch (kind) {
    case TagKind::Id3v2: return "ID3v2";
    case TagKind::Ape: return "APE";
    case TagKind::Id3v1: return "ID3v1";
    case TagKind::Lyrics3v2: return "Lyrics3v2";
    }
    return "tag"; // not reached: every kind has its case above
}

// "ID3v2.4", "APEv2", "ID3v1", "Lyrics3v2".
std::string TagName(AudioTag const& tag)
{
    // Appended piece by piece: GCC 12 at -O3 takes "." + std::to_string(...) for an overlapping copy.
    std::string name = TagKindName(tag.Kind);
    // For this kind Version is the number after the point: 4 gives "ID3v2.4".
    if (tag.Kind == TagKind::Id3v2)
        name.append(".").append(std::to_string(tag.Version));
    // An APE version counts in thousands: 2000 gives "APEv2". Zero, or a number that is no whole
    // thousand, leaves the plain "APE".
    if (tag.Kind == TagKind::Ape && tag.Version % 1000 == 0 && tag.Version > 0)
        name.append("v").append(std::to_string(tag.Version / 1000));
    return name;
}

// "MPEG-1 Layer III, 44.1 kHz".
std::string ShapeText(FrameHeader const& header)
{
    return std::string(VersionName(header.Version)) + " Layer " + (header.Layer == 1 ? "I" : header.Layer == 2 ? "II" : "III")
         + ", " + SampleRateText(header.SampleRate);
}

// Needs facts.First to be set; FactsText calls it only after testing that.
std::string StreamText(StreamFacts const& facts)
{
    std::string text = ShapeText(*facts.First) + ", " + ChannelModeName(facts.Channels) + ", ";
    // Adding 500 before the division rounds to the nearest kbit/s instead of down: 127600 becomes
    // 128100 and prints as 128.
    std::string const average = std::to_string((facts.AverageBitrate() + 500) / 1000) + " kbit/s";
    text += facts.VariableBitrate ? "VBR, " + average + " on average" : average;
    if (facts.Joined)
        text += "; after " + std::to_string(facts.JoinedAfter) + " frames joined to " + ShapeText(*facts.Joined);
    return text;
}

// Needs facts.Info to be set. Only the figures the info frame really states are collected, so the
// text can be the tag name alone.
std::string InfoFrameText(StreamFacts const& facts)
{
    InfoFrame const& info = *facts.Info;
    std::string text = facts.InfoTagName;
    if (!facts.Encoder.empty())
        text += " by " + facts.Encoder;
    std::vector<std::string> parts;
    if (std::optional<std::uint32_t> const frames = StatedFrames(info))
        parts.push_back(std::to_string(*frames) + " frames");
    if (std::optional<std::uint32_t> const bytes = StatedBytes(info))
        parts.push_back(std::to_string(*bytes) + " bytes");
    // Delay and padding count as known only when LameOffset is not zero. A delay of 0 is then a
    // real value and is printed; JsonFacts applies the same test.
    if (info.LameOffset) {
        parts.push_back("delay " + std::to_string(info.EncoderDelay));
        parts.push_back("padding " + std::to_string(info.EndPadding));
    }
    // The colon comes with the first part, so a frame that states nothing ends without a dangling
    // ": ".
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? ": " : ", ") + parts[i];
    return text;
}

// Samples at a rate as seconds with their count: "1.500 s (66150 samples)".
std::string SamplesText(std::int64_t samples, std::int32_t sampleRate)
{
    // Large enough for any 64-bit count at a rate of 1 or more: a sign, 19 digits, the point,
    // three decimals, " s" and the closing zero take 27 bytes.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f s", static_cast<double>(samples) / sampleRate);
    return std::string(seconds) + " (" + std::to_string(samples) + (samples == 1 ? " sample)" : " samples)");
}

// Every outcome but NoSound is treated as sound found, so the caller has to sort out
// InputUnreadable and NoFrames first, as FactsText does.
std::string SilenceText(FileReport const& report)
{
    if (report.SilenceOutcome == SoundOutcome::NoSound)
        return "no sound above the threshold";
    SoundFound const& found = report.Silence;
    return SamplesText(found.LeadingSilence, found.First.SampleRate) + " at the start, " +
           SamplesText(found.TrailingSilence, found.First.SampleRate) + " at the end";
}

// Needs report.Facts to be set, which TextReport tests. Without a first frame the stream line says
// so and the frames and duration lines are dropped, but info frame, tags and markers are still
// told.
std::string FactsText(std::string const& name, FileReport const& report)
{
    StreamFacts const& facts = *report.Facts;
    std::string text;
    // Captures by reference and appends to text, so the order of the calls below is the order of
    // the lines printed.
    auto const line = [&](std::string const& label, std::string const& value) { text += name + ": " + label + ": " + value + "\n"; };
    if (facts.First) {
        line("stream", StreamText(facts));
        std::string frames = std::to_string(facts.Frames) + " (" + std::to_string(facts.FrameBytes) + " bytes)";
        if (facts.OtherBytes > 0)
            frames += ", and " + std::to_string(facts.OtherBytes) + " bytes that are no frame";
        line("frames", frames);
        // After a join the frames can differ in rate, so one sample count would no longer match
        // the duration; it is left out here, and JsonFacts writes null for "samples".
        line("duration", facts.Joined ? DurationText(facts.Seconds()) + " as the frames play, each at its own rate"
                                      : DurationText(facts.Seconds()) + " as players show it (" + std::to_string(facts.PlayedSamples) + " samples)");
    } else {
        line("stream", "no MPEG audio frames");
    }
    line("info frame", facts.Info ? InfoFrameText(facts) : "none");
    std::string tags;
    for (AudioTag const& tag : facts.Tags)
        tags += (tags.empty() ? "" : ", ") + TagName(tag) + " (" + std::to_string(tag.Length) + " bytes)";
    line("tags", tags.empty() ? "none" : tags);
    line("markers", std::to_string(facts.Markers) + (facts.First ? ", against " + std::to_string(facts.Frames) + " frames" : ""));
    // SilenceOutcome starts as InputUnreadable, so a report whose silence was never looked for
    // gets no line either.
    if (report.SilenceOutcome != SoundOutcome::InputUnreadable && report.SilenceOutcome != SoundOutcome::NoFrames)
        line("silence", SilenceText(report));
    return text;
}

// Where a trim by silence found the sound, and what each end loses: one line, or none.
std::string SoundText(std::string const& name, TrimReport const& trim)
{
    // A rate of zero or less marks a trim with no sound figures. Returning here also keeps
    // SamplesText from dividing by zero.
    if (trim.SampleRate <= 0)
        return "";
    std::string text = name + ": sound";
    // Zero is a real position, the very first sample, hence >= and not >.
    if (trim.SoundBegin >= 0)
        text += " from " + SamplesText(trim.SoundBegin, trim.SampleRate);
    if (trim.SoundEnd >= 0)
        text += " to " + SamplesText(trim.SoundEnd, trim.SampleRate);
    std::vector<std::string> lost;
    if (trim.StartLost >= 0)
        lost.push_back("the start " + SamplesText(trim.StartLost, trim.SampleRate));
    if (trim.EndLost >= 0)
        lost.push_back("the end " + SamplesText(trim.EndLost, trim.SampleRate));
    for (std::size_t i = 0; i < lost.size(); ++i)
        text += (i == 0 ? "; would cut " : ", ") + lost[i];
    return text + "\n";
}

// The JSON of a trim by silence's figures: each as samples and seconds, null where not known.
std::string JsonSound(TrimReport const& trim)
{
    JsonObject sound;
    sound.Add("sample_rate", std::to_string(trim.SampleRate));
    // Each figure becomes two members: 66150 samples at 44100 Hz give 66150 and 1.5 seconds. The
    // rate must be above zero, which JsonReport tests before it calls JsonSound.
    auto const add = [&](char const* samplesKey, char const* secondsKey, std::int64_t samples) {
        sound.Add(samplesKey, samples >= 0 ? JsonCount(samples) : "null")
            .Add(secondsKey, samples >= 0 ? JsonSeconds(static_cast<double>(samples) / trim.SampleRate) : "null");
    };
    add("begin_samples", "begin_seconds", trim.SoundBegin);
    add("end_samples", "end_seconds", trim.SoundEnd);
    add("start_cut_samples", "start_cut_seconds", trim.StartLost);
    add("end_cut_samples", "end_cut_seconds", trim.EndLost);
    return sound.Text();
}

std::string KeptText(std::string const& name, FileReport const& report)
{
    TrimReport const& trim = report.Trim;
    // A negative start cut means that no cuts were found, so there is nothing to tell and the
    // status line stands alone.
    if (trim.StartCut < 0)
        return "";
    // Only a start cut beyond the end cut counts as keeping nothing here; equal cuts go on to the
    // ordinary line below.
    if (trim.StartCut > trim.EndCut)
        return name + ": would keep nothing: the start cut at byte " + std::to_string(trim.StartCut) +
               " lies past the end cut at byte " + std::to_string(trim.EndCut) + "\n";
    std::string text = name + ": would keep bytes " + std::to_string(trim.StartCut) + " to " + std::to_string(trim.EndCut) +
                       " of the input as " + QuoteFileName(report.OutputName) + ": " + std::to_string(trim.OutputBytes) + " bytes";
    if (trim.Frames >= 0)
        text += ", " + std::to_string(trim.Frames) + " frames";
    if (trim.Seconds >= 0)
        text += ", " + DurationText(trim.Seconds);
    return text + "\n";
}

std::string JsonFacts(FileReport const& report)
{
    StreamFacts const& facts = *report.Facts;
    JsonObject info;
    info.Add("size", JsonCount(facts.Size));
    if (facts.First) {
        FrameHeader const& first = *facts.First;
        info.Add("version", JsonString(VersionName(first.Version)))
            .Add("layer", std::to_string(first.Layer))
            .Add("sample_rate", std::to_string(first.SampleRate))
            .Add("channel_mode", JsonString(ChannelModeName(facts.Channels)))
            .Add("vbr", facts.VariableBitrate ? "true" : "false")
            .Add("bitrate", JsonCount(facts.AverageBitrate()));
    } else {
        // These keys must match the ones added in the branch above, so that a reader finds the
        // same members whether or not the file has frames.
        for (char const* key : { "version", "layer", "sample_rate", "channel_mode", "vbr", "bitrate" })
            info.Add(key, "null");
    }
    info.Add("frames", JsonCount(facts.Frames))
        .Add("frame_bytes", JsonCount(facts.FrameBytes))
        .Add("other_bytes", JsonCount(facts.OtherBytes))
        .Add("samples", facts.First && !facts.Joined ? JsonCount(facts.PlayedSamples) : "null")
        .Add("seconds", facts.First ? JsonSeconds(facts.Seconds()) : "null");
    if (facts.Joined) {
        JsonObject joined;
        joined.Add("after_frames", JsonCount(facts.JoinedAfter))
            .Add("version", JsonString(VersionName(facts.Joined->Version)))
            .Add("layer", std::to_string(facts.Joined->Layer))
            .Add("sample_rate", std::to_string(facts.Joined->SampleRate));
        info.Add("joined", joined.Text());
    } else {
        info.Add("joined", "null");
    }
    if (facts.Info) {
        JsonObject frame;
        // A count the info frame does not state becomes -1, which JsonCount writes as null, while
        // a stated 0 stays 0.
        frame.Add("tag", JsonString(facts.InfoTagName))
            .Add("encoder", facts.Encoder.empty() ? "null" : JsonString(facts.Encoder))
            .Add("frames", JsonCount(StatedFrames(*facts.Info).value_or(-1)))
            .Add("bytes", JsonCount(StatedBytes(*facts.Info).value_or(-1)))
            .Add("delay", facts.Info->LameOffset ? JsonCount(facts.Info->EncoderDelay) : "null")
            .Add("padding", facts.Info->LameOffset ? JsonCount(facts.Info->EndPadding) : "null");
        info.Add("info_frame", frame.Text());
    } else {
        info.Add("info_frame", "null");
    }
    std::vector<std::string> tags;
    for (AudioTag const& tag : facts.Tags) {
        JsonObject one;
        one.Add("kind", JsonString(TagKindName(tag.Kind)))
            .Add("version", tag.Version > 0 ? std::to_string(tag.Version) : "null")
            .Add("offset", JsonCount(tag.Position))
            .Add("bytes", JsonCount(tag.Length));
        tags.push_back(one.Text());
    }
    info.Add("tags", JsonArray(tags)).Add("markers", JsonCount(facts.Markers));
    // Three answers are kept apart: an object with figures when sound was found, {"sound":false}
    // when the stream was searched and held none, and null when nothing is known.
    if (report.SilenceOutcome == SoundOutcome::SoundFound) {
        SoundFound const& found = report.Silence;
        double const rate = found.First.SampleRate;
        JsonObject silence;
        silence.Add("sound", "true")
            .Add("leading_samples", JsonCount(found.LeadingSilence))
            .Add("leading_seconds", JsonSeconds(static_cast<double>(found.LeadingSilence) / rate))
            .Add("trailing_samples", JsonCount(found.TrailingSilence))
            .Add("trailing_seconds", JsonSeconds(static_cast<double>(found.TrailingSilence) / rate));
        info.Add("silence", silence.Text());
    } else if (report.SilenceOutcome == SoundOutcome::NoSound) {
        info.Add("silence", "{\"sound\":false}");
    } else {
        info.Add("silence", "null");
    }
    return info.Text();
}

} // namespace

std::string DurationText(double seconds)
{
    // Rounding to whole milliseconds comes before the split into fields, so a carry reaches the
    // minutes: 59.9996 s becomes 60000 ms and prints as "1:00.000", not "0:60.000".
    auto const milliseconds = static_cast<std::int64_t>(std::llround(seconds * 1000));
    std::int64_t const hours = milliseconds / 3'600'000;
    char text[48];
    // 3725.25 s is 3725250 ms: 1 hour, 62 % 60 = 2 minutes, 3725 % 60 = 5 seconds and 250 ms, so
    // "1:02:05.250". Below an hour the minutes need no remainder, as they cannot reach 60.
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(hours),
                      static_cast<long long>(milliseconds / 60'000 % 60), static_cast<long long>(milliseconds / 1000 % 60),
                      static_cast<long long>(milliseconds % 1000));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(milliseconds / 60'000),
                      static_cast<long long>(milliseconds / 1000 % 60), static_cast<long long>(milliseconds % 1000));
    return text;
}

// The status line comes last for every kind and is the only one for a plain trim, or for --info
// when no facts were read.
std::string TextReport(std::string const& file, FileReport const& report, ReportKind kind)
{
    std::string const name = QuoteFileName(file);
    std::string text;
    if (kind == ReportKind::Info && report.Facts)
        text = FactsText(name, report);
    if (kind == ReportKind::DryRun)
        text = SoundText(name, report.Trim) + KeptText(name, report);
    return text + name + ": " + report.Status + "\n";
}

std::string JsonReport(std::string const& file, FileReport const& report, ReportKind kind)
{
    JsonObject line;
    line.AddName("file", file).Add("status", JsonString(report.Status));
    if (kind == ReportKind::Info) {
        line.Add("info", report.Facts ? JsonFacts(report) : "null");
    } else {
        // An empty name means the trim did not reach its copy. Both keys are then written as null
        // by hand, because AddName would write an empty string as the name.
        if (report.OutputName.empty())
            line.Add("output", "null").Add("output_base64", "null");
        else
            line.AddName("output", report.OutputName);
        TrimReport const& trim = report.Trim;
        // Unlike KeptText, this has no separate case for a start cut past the end cut: "from" is
        // then simply greater than "to".
        if (trim.StartCut < 0) {
            line.Add("kept", "null");
        } else {
            JsonObject kept;
            kept.Add("from", JsonCount(trim.StartCut))
                .Add("to", JsonCount(trim.EndCut))
                .Add("bytes", JsonCount(trim.OutputBytes))
                .Add("frames", JsonCount(trim.Frames))
                .Add("seconds", JsonSeconds(trim.Seconds));
            line.Add("kept", kept.Text());
        }
        // Only a trim by silence that found the sound tells it: every other line stays as it was.
        if (trim.SampleRate > 0)
            line.Add("sound", JsonSound(trim));
    }
    // JsonArray takes values that are already JSON, so each warning is quoted and escaped first.
    std::vector<std::string> warnings;
    for (std::string const& warning : report.Warnings)
        warnings.push_back(JsonString(warning));
    line.Add("error", report.Error.empty() ? "null" : JsonString(report.Error)).Add("warnings", JsonArray(warnings));
    return line.Text();
}
