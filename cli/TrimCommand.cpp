#include "cli/TrimCommand.h"

#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "resources/Version.h"

#include <ostream>
#include <string_view>

namespace {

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
    void ShowWarning(std::string const& text) override { Err << FileName << ": warning: " << text << '\n'; }

private:
    std::string StartText;
    std::string EndText;
    std::ostream& Err;
};

void PrintHelp(std::ostream& out)
{
    out << Usage << "\n"
        << "Cuts frames from the start and the end of each FILE without decoding it and writes\n"
        << "\"NAME (trimmed).EXT\" beside it. The input is never written.\n"
        << "\n"
        << "  --start TEXT  frames to cut from the start (default 0)\n"
        << "  --end TEXT    frames to cut from the end (default 0)\n"
        << "  --help        show this help and exit\n"
        << "  --version     show the version and exit\n"
        << "\n"
        << "TEXT is decimal, or hexadecimal after $, x, X, 0x or 0X; blanks are ignored.\n"
        << "Prints \"FILE: STATUS\" for each FILE. Exit status: 0 when every FILE ended \"done\",\n"
        << "1 when any did not, 2 for a usage error.\n";
}

int UsageError(std::ostream& err, std::string_view problem)
{
    err << "palquin-trim: " << problem << '\n' << Usage << '\n';
    return 2;
}

} // namespace

int RunTrimCommand(std::vector<std::string> const& arguments, std::ostream& out, std::ostream& err)
{
    std::string startText = "0";
    std::string endText = "0";
    std::vector<std::string> files;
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
    if (files.empty())
        return UsageError(err, "no FILE given");

    PrepareBlockBuffer();
    TerminalWindow window(startText, endText, err);
    bool allDone = true;
    for (std::string const& file : files) {
        window.FileName = file;
        window.StatusText.clear();
        std::string trimmedFileName;
        RunTrimJob(window, file, trimmedFileName);
        out << file << ": " << window.StatusText << '\n';
        allDone = allDone && window.StatusText == status_text::Done;
    }
    out.flush();
    return allDone ? 0 : 1;
}
