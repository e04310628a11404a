#include "cli/TrimCommand.h"

#include "engine/CutAmount.h"
#include "engine/TrimJob.h"
#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "platform/BlockFile.h"
#include "resources/Version.h"

#include <cstdio>
#include <ostream>
#include <string_view>
#include <utility>

namespace {

// The length of the UTF-8 sequence that starts text, 0 when none does: a stray continuation byte,
// an overlong form, a surrogate, a code point past U+10FFFF, or a sequence cut short.
std::size_t Utf8SequenceLength(std::string_view text)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(0);
    std::size_t const length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) || (lead == 0xF0 && byte(1) < 0x90) ||
        (lead == 0xF4 && byte(1) >= 0x90))
        return 0;
    return length;
}

// C0 and C1 controls and DEL: bytes that move the cursor, clear the screen or start an escape.
bool IsControl(std::string_view character)
{
    auto const lead = static_cast<unsigned char>(character[0]);
    return lead < 0x20 || lead == 0x7F || (lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0);
}

constexpr char const Usage[] = "usage: palquin-trim [--start TEXT] [--end TEXT] FILE...";

// The terminal standing in for the window: counts from the options, status kept for the summary.
class TerminalWindow final : public TrimJobWindow {
public:
    TerminalWindow(std::string startText, std::string endText, std::ostream& err)
        : StartText(std::move(startText)), EndText(std::move(endText)), Err(err) {}

    std::string FileName;
    std::string StatusText;

    std::string GetStartCountText() override { return StartText; }
    std::string GetEndCountText() override { return EndText; }
    void SetStatusText(std::string const& text) override { StatusText = text; }
    void RepaintWindowNow() override {}
    void RepaintStatusNow() override {}
    void SetControlsCursor(ControlsCursor) override {}
    void ShowWarning(std::string const& text) override { Err << QuoteFileName(FileName) << ": warning: " << text << '\n'; }

private:
    std::string StartText;
    std::string EndText;
    std::ostream& Err;
};

void PrintHelp(std::ostream& out)
{
    out << Usage << "\n"
        << "       palquin-trim --exact|--gapless [--keep-tags] [--start TEXT] [--end TEXT] FILE...\n"
        << "Cuts frames from the start and the end of each FILE without decoding it and writes\n"
        << "\"NAME (trimmed).EXT\" beside it. The input is never written.\n"
        << "\n"
        << "  --start TEXT  frames (or with --exact or --gapless a time) to cut from the start (default 0)\n"
        << "  --end TEXT    frames (or with --exact or --gapless a time) to cut from the end (default 0)\n"
        << "  --exact       count real MPEG audio frames, and rewrite the encoder's info frame\n"
        << "  --gapless     cut what is heard: the decoded samples, exactly (implies --exact)\n"
        << "  --keep-tags   keep the ID3v2 tag at the start and the ID3v1, APEv2 and Lyrics3 tags\n"
        << "                at the end, byte for byte\n"
        << "  --help        show this help and exit\n"
        << "  --version     show the version and exit\n"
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
        << "samples of what the input plays; a time is exact to the sample. Layer I and II streams\n"
        << "are cut as --exact cuts them. Pick it to cut what you hear, with no dropout or click:\n"
        << "  palquin-trim --gapless --start 1.2345s --end 0:30 concert.mp3\n"
        << "\n"
        << "Prints \"FILE: STATUS\" for each FILE. Exit status: 0 when every FILE ended \"done\",\n"
        << "1 when any did not, 2 for a usage error.\n";
}

int UsageError(std::ostream& err, std::string_view problem)
{
    err << "palquin-trim: " << problem << '\n' << Usage << '\n';
    return 2;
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

int RunTrimCommand(std::vector<std::string> const& arguments, std::ostream& out, std::ostream& err)
{
    std::string startText = "0";
    std::string endText = "0";
    std::vector<std::string> files;
    TrimOptions options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string const& argument = arguments[i];
        if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
            files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help") {
            PrintHelp(out);
            return 0;
        } else if (argument == "--version") {
            out << "palquin-trim " << version_record::ProductVersion << '\n';
            return 0;
        } else if (argument == "--exact") {
            if (options.Count != Counting::Heard)
                options.Count = Counting::Frames;
        } else if (argument == "--gapless") {
            options.Count = Counting::Heard;
        } else if (argument == "--keep-tags") {
            options.Tags = TagKeeping::KeepTags;
        } else if (argument == "--start" || argument == "--end") {
            if (i + 1 == arguments.size())
                return UsageError(err, "option " + argument + " needs a value");
            (argument == "--start" ? startText : endText) = arguments[++i];
        } else if (argument.starts_with("--start=")) {
            startText = argument.substr(8);
        } else if (argument.starts_with("--end=")) {
            endText = argument.substr(6);
        } else {
            return UsageError(err, "unknown option " + argument);
        }
    }
    // A time is checked at once: a mistyped one is the command's mistake, not a file's.
    for (auto const& [option, text] : { std::pair{ "--start", &startText }, std::pair{ "--end", &endText } }) {
        if (!IsTimeText(*text))
            continue;
        if (!ParseTimeText(*text))
            return UsageError(err, std::string(option) + " " + *text + " is not a time (90s, 2.5s, 1:30, 1:02:03.5)");
        if (options.Count == Counting::Markers)
            options.Count = Counting::Frames;
    }
    if (files.empty())
        return UsageError(err, "no FILE given");

    PrepareBlockBuffer();
    TerminalWindow window(startText, endText, err);
    bool allDone = true;
    for (std::string const& file : files) {
        window.FileName = file;
        window.StatusText.clear();
        std::string trimmedFileName;
        int const failure = RunTrimJob(window, file, trimmedFileName, options);
        if (failure != 0)
            err << QuoteFileName(file) << ": error: " << platform::IoErrorText(failure) << '\n';
        out << QuoteFileName(file) << ": " << window.StatusText << '\n';
        allDone = allDone && window.StatusText == status_text::Done;
    }
    // A status line that could not be written (standard output on a full disk) is a failure too.
    out.flush();
    return allDone && out.good() ? 0 : 1;
}
