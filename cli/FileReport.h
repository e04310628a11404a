#pragma once

#include "engine/SilenceFinder.h"
#include "engine/StreamFacts.h"
#include "engine/TrimJob.h"

#include <optional>
#include <string>
#include <vector>

// What palquin-trim tells of one file, and the two ways it tells it.
struct FileReport {
    std::string Status;                // the final status text
    std::string Error;                 // the system's reason behind a read error or write error
    std::vector<std::string> Warnings; // the warnings, as they went to standard error
    TrimReport Trim;                   // a trim's, or a dry run's
    std::string OutputName;            // the output's name, once the trim reached its copy
    std::optional<StreamFacts> Facts;  // --info's, once read
    // --info's silence at each end by the default rule, once looked for in a stream of frames:
    // SoundFound or NoSound (or InputUnreadable, which leaves it unsaid).
    SoundOutcome SilenceOutcome = SoundOutcome::InputUnreadable;
    SoundFound Silence;
};

// What the run was asked to do with each file.
enum class ReportKind { Trim, DryRun, Info };

// The lines of standard output for the file: "FILE: STATUS", after what a dry run would keep or
// the facts --info read, each line "FILE: ...". FILE is quoted as QuoteFileName quotes it.
std::string TextReport(std::string const& file, FileReport const& report, ReportKind kind);

// One JSON object on one line, without its line break: "file", "status", "error" and
// "warnings" always; a trim's "output" and "kept", and with --trim-silence once the sound was
// found its "sound"; --info's "info". A name that is not UTF-8 has
// its bytes in base64 beside it ("file_base64", "output_base64"), null otherwise.
std::string JsonReport(std::string const& file, FileReport const& report, ReportKind kind);

// A duration as players show one: "m:ss.mmm", or "h:mm:ss.mmm" from an hour on.
std::string DurationText(double seconds);
