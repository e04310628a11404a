#pragma once

#include "platform/BlockFile.h"

#include <cstdint>
#include <string>

// The output while the copy has it open; closed at every other time.
extern platform::BlockFile TrimmedFile;

struct TrimmedName {
    std::string FileName;        // "<base> (trimmed).<extension>"
    bool ExtensionSplit = false; // false when the name had no usable dot
};

// Puts " (trimmed)." before the extension: the text after the last dot of the file's own name
// (after the last '/'), never counting a dot that is the very last character. A name without
// such a dot gets " (trimmed)." appended whole. The output always lands beside the input.
TrimmedName MakeTrimmedFileName(std::string const& fileName);

enum class CopyOutcome {
    CopyDone,         // the output holds exactly the input from StartCut up to EndCut
    CopyAccessFailed, // the output could not be created or written, the input could not be
                      // opened or read, or it ended before EndCut; the output may be empty or partial
    CopyFinishFailed, // an error was found only once the output had been cut and both files
                      // closed; with crossing cut points the output holds the input from StartCut on
};

// Writes input[startCut, endCut) to outputName, replacing any file of that name unless it is the
// input itself (then nothing is touched). An existing file is rewritten in place and cut to what
// was written, also when the copy fails; a symbolic link or a file with other names at the output's
// name is replaced by a new file, never written through. Copies only the range, never reading the
// input past endCut. Leaves both files closed and no error pending; never deletes the output and
// never writes the input.
CopyOutcome WriteTrimmedCopy(std::string const& inputName, std::string const& outputName,
                             std::int64_t startCut, std::int64_t endCut) noexcept;
