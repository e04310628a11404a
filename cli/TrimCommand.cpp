#include "cli/TrimCommand.h"

#include "cli/FileReport.h"
#include "cli/ProgressLine.h"
#include "cli/Utf8.h"
#include "engine/CutAmount.h"
#include "engine/FrameMarkerScan.h"
#include "engine/StreamFacts.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"
#include "platform/BlockFile.h"
#include "platform/OutputFile.h"
#include "resources/Version.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

namespace {

// C0 and C1 controls and DEL: bytes that move the cursor, clear the screen or start an escape.
bool IsControl(std::string_view character)
{
    auto const lead = static_cast<unsigned char>(character[0]);
    return lead < 0x20 || lead == 0x7F || (lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0);
}

// A level in dBFS: a decimal number from -150 to 0, with an optional '-' and decimals.
std::optional<double> ParseLevel(std::string_view text)
{
    std::string const plain = StripBlanks(text);
    std::string_view digits = plain;
    bool const negative = digits.starts_with('-');
    if (negative)
        digits.remove_prefix(1);
    std::size_t const point = digits.find('.');
    std::string_view const whole = digits.substr(0, point);
    std::string_view const decimals = point == std::string_view::npos ? std::string_view() : digits.substr(point + 1);
    auto const allDigits = [](std::string_view part) { return part.find_first_not_of("0123456789") == std::string_view::npos; };
    if (whole.empty() || whole.size() > 3 || !allDigits(whole) || !allDigits(decimals) || decimals.size() > 6
        || (point != std::string_view::npos && decimals.empty()))
        return std::nullopt;
    double level = 0;
    for (char const c : whole)
        level = level * 10 + (c - '0');
    double scale = 0.1;
    for (char const c : decimals) {
        level += (c - '0') * scale;
        scale /= 10;
    }
    level = negative ? -level : level;
    if (level > 0 || level < -150)
        return std::nullopt;
    return level;
}

constexpr char const Usage[] = "usage: palquin-trim [--start TEXT] [--end TEXT] FILE...";

// What the command line asks for.
struct CommandOptions {
    std::string StartText = "0";
    std::string EndText = "0";
    TrimOptions Trim;
    bool Info = false;  // --info: facts instead of a trim
    bool Json = false;  // --json: one object a line instead of the status lines
    bool Quiet = false; // --quiet: no warnings, progress or summary
    bool TrimSilence = false; // --trim-silence
    bool StartGiven = false;
    bool EndGiven = false;
    SilenceRule Rule;         // --trim-silence's, with the options that set it
    std::string RuleOption;   // the first option that sets the rule, which needs --trim-silence
    std::vector<std::string> Files;
};

// Standard error as the run writes to it: around the progress line when there is one, and without
// warnings under --quiet.
class Diagnostics {
public:
    Diagnostics(std::ostream& err, ProgressLine* progress, bool quiet) : Err(err), Progress(progress), Quiet(quiet) {}

    void Warning(std::string const& file, std::string const& text)
    {
        if (!Quiet)
            Say(QuoteFileName(file) + ": warning: " + text + "\n");
    }
    void Error(std::string const& file, std::string const& text) { Say(QuoteFileName(file) + ": error: " + text + "\n"); }

private:
    void Say(std::string const& text)
    {
        if (Progress != nullptr)
            Progress->Say(text);
        else
            Err << text;
    }

    std::ostream& Err;
    ProgressLine* Progress;
    bool Quiet;
};

// The terminal standing in for the window: counts from the options, warnings kept for the report
// (the status comes with the trim's own), the copy handed to the progress line when there is one.
class TerminalWindow final : public TrimJobWindow {
public:
    TerminalWindow(std::string startText, std::string endText, Diagnostics& say, ProgressLine* progress)
        : StartText(std::move(startText)), EndText(std::move(endText)), Say(say), Progress(progress) {}

    // A file begins: no warnings yet.
    void Begin(std::string const& fileName)
    {
        FileName = fileName;
        Warnings.clear();
    }

    std::string FileName;
    std::vector<std::string> Warnings;

    std::string GetStartCountText() override { return StartText; }
    std::string GetEndCountText() override { return EndText; }
    // The final status comes with the trim's report.
    void SetStatusText(std::string const&) override {}
    void RepaintWindowNow() override {}
    void RepaintStatusNow() override {}
    void SetControlsCursor(ControlsCursor) override {}
    void ShowWarning(std::string const& text) override
    {
        Warnings.push_back(text);
        Say.Warning(FileName, text);
    }
    void WatchCopy(std::shared_ptr<CopyProgress const> progress) override
    {
        if (Progress != nullptr)
            Progress->Watch(std::move(progress));
    }

private:
    std::string StartText;
    std::string EndText;
    Diagnostics& Say;
    ProgressLine* Progress;
};

void PrintHelp(std::ostream& out)
{
    out << Usage << "\n"
        << "       palquin-trim --exact|--gapless [--keep-tags] [--start TEXT] [--end TEXT] FILE...\n"
        << "       palquin-trim --trim-silence [--start TEXT | --end TEXT] FILE...\n"
        << "       palquin-trim --info FILE...\n"
        << "Cuts frames from the start and the end of each FILE without decoding it and writes\n"
        << "\"NAME (trimmed).EXT\" beside it, or with --in-place puts the result in its place.\n"
        << "The input is never written: a new file takes the name only once it is complete.\n"
        << "\n"
        << "      --start TEXT      frames (or with --exact or --gapless a time) to cut from the\n"
        << "                        start (default 0)\n"
        << "      --end TEXT        frames (or with --exact or --gapless a time) to cut from the end\n"
        << "                        (default 0)\n"
        << "      --exact           count real MPEG audio frames, and rewrite the encoder's info frame\n"
        << "      --gapless         cut what is heard: the decoded samples, exactly (implies --exact)\n"
        << "      --trim-silence    cut the silence at both ends, to the sample (implies --gapless);\n"
        << "                        with --start or --end, that end is cut as asked\n"
        << "      --silence-threshold DB  a sample reaching DB dBFS is sound (default -50)\n"
        << "      --shortest-sound MS     sound shorter than MS ms is none (default 20)\n"
        << "      --shortest-silence MS   a silence shorter than MS ms is kept (default 200)\n"
        << "      --silence-margin MS     silence kept before and after the sound (default 100)\n"
        << "      --keep-tags       keep the ID3v2 tag at the start and the ID3v1, APEv2 and Lyrics3\n"
        << "                        tags at the end, byte for byte\n"
        << "      --output-dir DIR  write the outputs into the existing folder DIR, under the same\n"
        << "                        names\n"
        << "      --in-place        replace each FILE with its trimmed result, which keeps the FILE's\n"
        << "                        owner, group, permissions, ACL and extended attributes; other\n"
        << "                        hard links keep the old bytes, and a symbolic link is refused\n"
        << "  -n, --dry-run         do everything but write: say what each output would keep\n"
        << "      --info            show each FILE's stream, frames, duration, info frame, tags and\n"
        << "                        markers; trim nothing\n"
        << "      --json            one JSON object a line on standard output instead of the status\n"
        << "                        lines\n"
        << "  -q, --quiet           no warnings, progress or summary on standard error\n"
        << "      --help            show this help and exit\n"
        << "      --version         show the version and exit\n"
        << "\n"
        << "TEXT is decimal, or hexadecimal after $, x, X, 0x or 0X; blanks are ignored.\n"
        << "There are three ways of counting.\n"
        << "\n"
        << "Markers (the default, and the window's): a frame is the bytes FF FB and any byte but FF,\n"
        << "counted in the raw bytes, a little past the middle of the file from each end. The fastest,\n"
        << "but only MPEG-1 Layer III headers without CRC have that form, and the same bytes turn up\n"
        << "inside audio data too. Pick it for files the window trims, or to repeat its cuts:\n"
        << "  palquin-trim --start 100 --end 250 concert.mp3\n"
        << "\n"
        << "Frames (--exact): the frames of any MPEG 1, 2 or 2.5 stream, Layer I, II or III, each\n"
        << "frame where the next one follows it; the output holds the input's frames N to T-M byte\n"
        << "for byte, and the encoder's info frame is rewritten, so players show the duration that is\n"
        << "left. A TEXT may also be a time (90s, 2.5s, 1:30, 1:02:03.5), which implies --exact: from\n"
        << "the start, the frames that begin before it are cut, from the end those that end in its\n"
        << "last stretch. Pick it to keep whole frames unchanged, for a stream to join again:\n"
        << "  palquin-trim --keep-tags --start 2.5s --end 1:30 concert.mp3\n"
        << "\n"
        << "Frames heard (--gapless): what decoders play, sample for sample. A Layer III frame's\n"
        << "sound needs the frames before it, so the output starts with those the first kept sample\n"
        << "needs, and its info frame tells players that honour the LAME tag (ffmpeg, mpg123 and\n"
        << "most players) how many samples to skip and leave off. N frames are N frames' worth of\n"
        << "samples of what the input plays; a time is exact to the sample. Layer I and II streams,\n"
        << "and free-format ones, are cut as --exact cuts them. Pick it to cut what you hear, with no\n"
        << "dropout or click:\n"
        << "  palquin-trim --gapless --start 1.2345s --end 0:30 concert.mp3\n"
        << "\n"
        << "Silence (--trim-silence): the stream is decoded from its start until the sound begins\n"
        << "and from its end back to where the sound ends, and cut there as --gapless cuts, keeping\n"
        << "the margin; Layer I and II at whole frames, rounded outward. A frame the decoder\n"
        << "rejects counts as sound, and a file with no sound ends \"no sound above the threshold\".\n"
        << "The defaults suit music and speech: -50 dBFS lies above tape and room hiss and below\n"
        << "the quietest fade-in; 20 ms is shorter than a syllable or a note and longer than a\n"
        << "click; 200 ms keeps a song that starts at once whole; 100 ms keeps the attacks and\n"
        << "decays that cross the threshold. Raise the threshold (-40) for hissy transfers and\n"
        << "noisy rooms, lower it (-60) for quiet classical and digital masters; raise the\n"
        << "shortest sound (50) for vinyl crackle, the margin (300) for speech that trails off:\n"
        << "  palquin-trim --trim-silence --silence-threshold -40 tape.mp3\n"
        << "\n"
        << "--info tells how many markers the default count would see against the real frames,\n"
        << "and the silence at each end by the default rule:\n"
        << "  palquin-trim --info concert.mp3\n"
        << "\n"
        << "Prints \"FILE: STATUS\" for each FILE. When standard error is a terminal, a trim that\n"
        << "runs past half a second shows its progress there, and a run of several files ends with\n"
        << "a summary (\"118 done, 2 failed\"). Exit status: 0 when every FILE ended \"done\",\n"
        << "1 when any did not, 2 for a usage error.\n";
}

int UsageError(std::ostream& err, std::string_view problem)
{
    err << "palquin-trim: " << problem << '\n' << Usage << '\n';
    return 2;
}

// Reads the arguments into options; the exit status of a usage error (with its message on err),
// or 0 to go on. --help and --version answer on out and return -1.
int ReadArguments(std::vector<std::string> const& arguments, CommandOptions& options, std::ostream& out,
                  std::ostream& err)
{
    bool optionsEnded = false;
    std::string outputDir;
    bool outputDirGiven = false;
    std::vector<std::string> trimOptions; // the options that say how to trim, which --info refuses
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string const& argument = arguments[i];
        if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
            options.Files.push_back(argument);
            continue;
        }
        // An option with its value, as "--name VALUE" or "--name=VALUE".
        auto const valueOf = [&](std::string const& name, std::string& value) {
            if (argument == name) {
                if (i + 1 == arguments.size())
                    return -1;
                value = arguments[++i];
                return 1;
            }
            if (argument.starts_with(name + "=")) {
                value = argument.substr(name.size() + 1);
                return 1;
            }
            return 0;
        };
        // The rule's options: a level in dBFS, at most 0, and durations in whole ms.
        std::string ruleText;
        int ruleFound = 0;
        for (char const* name : { "--silence-threshold", "--shortest-sound", "--shortest-silence", "--silence-margin" }) {
            ruleFound = valueOf(name, ruleText);
            if (ruleFound < 0)
                return UsageError(err, "option " + argument + " needs a value");
            if (ruleFound == 0)
                continue;
            std::string_view const option(name);
            if (options.RuleOption.empty())
                options.RuleOption = name;
            if (option == "--silence-threshold") {
                std::optional<double> const level = ParseLevel(ruleText);
                if (!level)
                    return UsageError(err, "--silence-threshold " + ruleText + " is not a level in dBFS from -150 to 0");
                options.Rule.ThresholdDbfs = *level;
                break;
            }
            std::optional<std::int32_t> const milliseconds = ParseFrameCount(ruleText);
            if (!milliseconds || *milliseconds > 3'600'000 || ruleText.find_first_not_of("0123456789") != std::string::npos)
                return UsageError(err, option.data() + (" " + ruleText) + " is not a number of ms from 0 to 3600000");
            if (option == "--shortest-sound")
                options.Rule.ShortestSoundMilliseconds = *milliseconds;
            else if (option == "--shortest-silence")
                options.Rule.ShortestSilenceMilliseconds = *milliseconds;
            else
                options.Rule.MarginMilliseconds = *milliseconds;
            break;
        }
        if (ruleFound > 0)
            continue;
        int found = 0;
        for (auto [name, value] : { std::pair{ "--start", &options.StartText }, std::pair{ "--end", &options.EndText },
                                    std::pair{ "--output-dir", &outputDir } }) {
            found = valueOf(name, *value);
            if (found < 0)
                return UsageError(err, "option " + argument + " needs a value");
            if (found > 0) {
                trimOptions.push_back(name);
                options.StartGiven = options.StartGiven || std::string_view(name) == "--start";
                options.EndGiven = options.EndGiven || std::string_view(name) == "--end";
                outputDirGiven = outputDirGiven || std::string_view(name) == "--output-dir";
                break;
            }
        }
        if (found > 0)
            continue;
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help") {
            PrintHelp(out);
            return -1;
        } else if (argument == "--version") {
            out << "palquin-trim " << version_record::ProductVersion << '\n';
            return -1;
        } else if (argument == "--exact") {
            if (options.Trim.Count != Counting::Heard)
                options.Trim.Count = Counting::Frames;
            trimOptions.push_back(argument);
        } else if (argument == "--gapless") {
            options.Trim.Count = Counting::Heard;
            trimOptions.push_back(argument);
        } else if (argument == "--trim-silence") {
            options.TrimSilence = true;
            trimOptions.push_back(argument);
        } else if (argument == "--keep-tags") {
            options.Trim.Tags = TagKeeping::KeepTags;
            trimOptions.push_back(argument);
        } else if (argument == "--in-place") {
            options.Trim.Place = Placing::InPlace;
            trimOptions.push_back(argument);
        } else if (argument == "--dry-run" || argument == "-n") {
            options.Trim.Write = Writing::DryRun;
            trimOptions.push_back(argument);
        } else if (argument == "--info") {
            options.Info = true;
        } else if (argument == "--json") {
            options.Json = true;
        } else if (argument == "--quiet" || argument == "-q") {
            options.Quiet = true;
        } else {
            return UsageError(err, "unknown option " + argument);
        }
    }
    if (!options.RuleOption.empty() && !options.TrimSilence)
        return UsageError(err, options.RuleOption + " needs --trim-silence");
    if (options.TrimSilence) {
        if (options.StartGiven && options.EndGiven)
            return UsageError(err, "--trim-silence cuts one end at least: give --start or --end, not both");
        options.Rule.AtStart = !options.StartGiven;
        options.Rule.AtEnd = !options.EndGiven;
        options.Trim.Silence = options.Rule;
        options.Trim.Count = Counting::Heard;
    }
    if (options.Info && !trimOptions.empty())
        return UsageError(err, "--info trims nothing and takes no " + trimOptions.front());
    if (outputDirGiven && options.Trim.Place == Placing::InPlace)
        return UsageError(err, "--in-place and --output-dir cannot go together");
    if (outputDirGiven) {
        if (!platform::IsFolder(outputDir))
            return UsageError(err, "--output-dir " + QuoteFileName(outputDir) + " is not an existing folder");
        options.Trim.OutputFolder = outputDir;
    }
    // A time is checked at once: a mistyped one is the command's mistake, not a file's.
    for (auto const& [option, text] : { std::pair{ "--start", &options.StartText }, std::pair{ "--end", &options.EndText } }) {
        if (!IsTimeText(*text))
            continue;
        if (!ParseTimeText(*text))
            return UsageError(err, std::string(option) + " " + *text + " is not a time (90s, 2.5s, 1:30, 1:02:03.5)");
        if (options.Trim.Count == Counting::Markers)
            options.Trim.Count = Counting::Frames;
    }
    if (options.Files.empty())
        return UsageError(err, "no FILE given");
    return 0;
}

// What the earlier files of a run did that a later one must not undo, each with the FILE it was
// given as.
struct EarlierFiles {
    // With an output folder: the output names the files reached their copies with.
    std::map<std::string, std::string> Outputs;
    // In place: the files trimmed, by their full names (folders resolved, the file's own name as
    // given), so that a second FILE naming one of them does not trim it again.
    std::map<std::string, std::string> TrimmedInPlace;
};

// The name of the file in its folder's full name, links and dots resolved; the name as given when
// the folder cannot be resolved.
std::string FullName(std::string const& file)
{
    std::filesystem::path const name(file);
    std::error_code error;
    std::filesystem::path const folder = std::filesystem::canonical(
        name.has_parent_path() ? name.parent_path() : std::filesystem::path("."), error);
    return error ? file : (folder / name.filename()).string();
}

// One file trimmed, or tried in a dry run, with its report printed. A file whose output would take
// a name an earlier file's output took in the output folder, or that an earlier file of the run
// trimmed in place (or would have, in a dry run), is not written, and ends in "write error".
FileReport TrimFile(TerminalWindow& window, std::string const& file, CommandOptions const& options, EarlierFiles& earlier)
{
    TrimOptions trim = options.Trim;
    FileReport report;
    if (trim.Place == Placing::InPlace) {
        std::string const key = FullName(file);
        if (auto const trimmed = earlier.TrimmedInPlace.find(key); !file.empty() && trimmed != earlier.TrimmedInPlace.end()) {
            // What is there now is an earlier trim's output: it tells nothing of this FILE.
            report.Status = status_text::WriteError;
            report.Error = "the file was named earlier in the run, as " + QuoteFileName(trimmed->second) +
                           ", and is trimmed in place once";
            report.OutputName = file;
            return report;
        }
        report.Trim = RunTrimJob(window, file, report.OutputName, trim);
        report.Status = report.Trim.Status;
        // A file counts once it is replaced: one that failed is still as it was.
        if (report.Status == status_text::Done && !file.empty())
            earlier.TrimmedInPlace.emplace(key, file);
    } else {
        bool const oneFolder = !trim.OutputFolder.empty() && !file.empty();
        std::string const output = oneFolder ? MakeTrimmedFileName(file, trim.OutputFolder).FileName : "";
        auto const taken = oneFolder ? earlier.Outputs.find(output) : earlier.Outputs.end();
        // Such a file is only tried, so that it ends as it would have ended before its copy.
        if (taken != earlier.Outputs.end())
            trim.Write = Writing::DryRun;
        report.Trim = RunTrimJob(window, file, report.OutputName, trim);
        report.Status = report.Trim.Status;
        if (oneFolder && !report.OutputName.empty()) {
            if (taken != earlier.Outputs.end()) {
                report.Status = status_text::WriteError;
                report.Error = "the output's name is taken by that of " + QuoteFileName(taken->second);
                return report;
            }
            earlier.Outputs.emplace(report.OutputName, file);
        }
    }
    if (report.Trim.Failure != 0)
        report.Error = platform::IoErrorText(report.Trim.Failure);
    return report;
}

FileReport ReadFacts(TerminalWindow& window, std::string const& file)
{
    FileReport report;
    if (file.empty()) {
        report.Status = status_text::NoFileChosen;
        return report;
    }
    int failure = 0;
    report.Facts.emplace();
    if (ReadStreamFacts(file, *report.Facts, failure) != FactsOutcome::FactsRead) {
        report.Facts.reset();
        report.Status = status_text::ReadError;
        report.Error = platform::IoErrorText(failure);
        return report;
    }
    if (!report.Facts->First)
        window.ShowWarning(warning_text::NoFramesFound);
    // The silence at each end by the default rule: a decode of the head and the tail only.
    platform::BlockFile input;
    platform::OpenForReading(input, file);
    if (report.Facts->First && input.IsOpen()) {
        int silenceFailure = 0;
        report.SilenceOutcome = FindSound(input, platform::IdentityOf(input).Size, SilenceRule{}, report.Silence, silenceFailure);
    }
    platform::CloseBlockFile(input);
    platform::TakeIoError();
    if (report.SilenceOutcome == SoundOutcome::InputUnreadable && report.Facts->First) {
        // The file read a moment ago and not now: as if the facts could not be read.
        report.Facts.reset();
        report.Status = status_text::ReadError;
        return report;
    }
    report.Status = status_text::Done;
    return report;
}

} // namespace

std::string QuoteFileName(std::string_view name)
{
    bool plain = true;
    for (std::size_t at = 0; at < name.size() && plain;) {
        std::size_t const length = Utf8SequenceLength(name.substr(at));
        plain = length != 0 && !IsControl(name.substr(at, length));
        at += length;
    }
    if (plain)
        return std::string(name);
    std::string quoted = "$'";
    for (std::size_t at = 0; at < name.size();) {
        std::size_t const length = Utf8SequenceLength(name.substr(at));
        std::string_view const character = name.substr(at, length == 0 ? 1 : length);
        at += character.size();
        if (length != 0 && !IsControl(character)) {
            if (character == "\\" || character == "'")
                quoted += '\\';
            quoted += character;
            continue;
        }
        switch (character[0]) {
        case '\a': quoted += "\\a"; continue;
        case '\b': quoted += "\\b"; continue;
        case '\t': quoted += "\\t"; continue;
        case '\n': quoted += "\\n"; continue;
        case '\v': quoted += "\\v"; continue;
        case '\f': quoted += "\\f"; continue;
        case '\r': quoted += "\\r"; continue;
        case '\x1B': quoted += "\\E"; continue;
        default: break;
        }
        for (char const c : character) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            quoted += escaped;
        }
    }
    return quoted + "'";
}

int RunTrimCommand(std::vector<std::string> const& arguments, std::ostream& out, std::ostream& err, int errTerminal)
{
    CommandOptions options;
    if (int const status = ReadArguments(arguments, options, out, err))
        return status < 0 ? 0 : status;

    PrepareBlockBuffer();
    std::optional<ProgressLine> progress;
    if (errTerminal >= 0 && !options.Quiet)
        progress.emplace(err, errTerminal, options.Files.size());
    ProgressLine* const line = progress ? &*progress : nullptr;
    Diagnostics say(err, line, options.Quiet);
    TerminalWindow window(options.StartText, options.EndText, say, line);
    EarlierFiles earlier;
    ReportKind const kind = options.Info ? ReportKind::Info
                          : options.Trim.Write == Writing::DryRun ? ReportKind::DryRun : ReportKind::Trim;
    std::size_t done = 0;
    for (std::size_t i = 0; i < options.Files.size(); ++i) {
        std::string const& file = options.Files[i];
        // A stop once the file is replaced waits for its status line, so that a run never ends
        // having trimmed a file without saying so: a second run would trim it again.
        platform::ReportOwed const owed;
        window.Begin(file);
        if (line != nullptr)
            line->BeginFile(i + 1, QuoteFileName(file));
        FileReport report = options.Info ? ReadFacts(window, file) : TrimFile(window, file, options, earlier);
        report.Warnings = window.Warnings;
        if (line != nullptr)
            line->EndFile();
        if (!report.Error.empty())
            say.Error(file, report.Error);
        // Each file's lines leave in one write as soon as it ends: a script reading them sees each
        // file done, and several palquin-trims writing to one pipe never split a line.
        if (options.Json)
            out << JsonReport(file, report, kind) << '\n' << std::flush;
        else
            out << TextReport(file, report, kind) << std::flush;
        done += report.Status == status_text::Done ? 1 : 0;
    }
    progress.reset();
    if (errTerminal >= 0 && !options.Quiet && options.Files.size() > 1)
        err << done << " done, " << options.Files.size() - done << " failed\n";
    // A status line that could not be written (standard output on a full disk) is a failure too.
    out.flush();
    return done == options.Files.size() && out.good() ? 0 : 1;
}
