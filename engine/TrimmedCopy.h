#pragma once

#include "engine/FrameMarkerScan.h"
#include "engine/TrimTuning.h"
#include "platform/BlockFile.h"
#include "platform/OutputFile.h"
#include "platform/RangeCopy.h"

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

// The output while the copy writes it, still without its name; closed at every other time.
extern platform::NewFile TrimmedFile;

struct TrimmedName {
    std::string FileName;        // "<base> (trimmed).<extension>"
    bool ExtensionSplit = false; // false when the name had no usable dot
};

// Puts " (trimmed)." before the extension: the text after the last dot of the file's own name
// (after the last '/'), never counting a dot that is the very last character. A name without
// such a dot gets " (trimmed)." appended whole. The output lands beside the input.
TrimmedName MakeTrimmedFileName(std::string const& fileName);
// The same name in outputFolder instead: the folder, a '/' unless it ends in one, and the output's
// own name (after the last '/'). An empty outputFolder puts the output beside the input.
TrimmedName MakeTrimmedFileName(std::string const& fileName, std::string const& outputFolder);

// Where an output goes: the name it takes, and what that name holds until it does: another file
// or none for an output of its own, the input itself for the input's replacement (a trim in place).
struct OutputTarget {
    OutputTarget(std::string fileName, platform::NameHolds holds = platform::NameHolds::AnotherFile)
        : FileName(std::move(fileName)), Holds(holds)
    {
    }
    std::string FileName;
    platform::NameHolds Holds;
};

// What a copy heeds and tells while it runs (CopyRange's watch, handed down to every range it
// copies). A stop requested through Stop ends it between two pieces, and before the output is
// named, as a failure with ECANCELED behind it. Each piece that reaches the output is added to
// Written, when given, which another thread may read meanwhile; Seen, when given, is shown the
// input's bytes as the copy reads them.
using CopyWatch = platform::CopyWatch;

// Whether a stop was requested through stop; if so, ECANCELED is pending, as a failed read or write
// leaves its error, so that the step that saw it ends as a failure does.
bool StopSeen(std::stop_token const& stop) noexcept;

enum class CopyOutcome {
    CopyDone,         // the output holds exactly the input from StartCut up to EndCut
    CopyAccessFailed, // the output could not be made or written, the input could not be opened or
                      // read, ended before EndCut, or is no longer the file that was scanned
    CopyFinishFailed, // the output could not be given its name, or the cut points cross
};

// Writes input[cuts.StartCut, cuts.EndCut) to output.FileName. The bytes go into a new file without
// a name, which takes the name only once it holds them all, in one step that replaces whatever
// file or link was there (never writing through a link); until then, and on every outcome but
// CopyDone, the name holds what it held before and no other file is left. The input is opened
// again and must still be cuts.Input, unchanged, until the output is named; a name that leads to
// the input, or a folder, FIFO or device at the name, is never replaced. The new file gets the
// input's read, write and execute bits less the umask (never its set-user-ID or set-group-ID bit);
// one that replaces a regular file takes over that file's owner, group, permission bits, ACL and
// extended attributes, where the process may set them. Copies only the range. Leaves both files
// closed and no error pending, and never writes the input. Sets failure to the error behind a
// failed outcome. A stop (watch) ends it as CopyAccessFailed.
//
// In place (output.Holds is TheInput) the name is the input's own, and the output replaces the
// input itself and nothing else, as GiveName replaces it: the name must hold cuts.Input, not
// through a link, up to the moment it is given (else CopyAccessFailed), no other program may hold
// the input open for writing, nor open it so meanwhile (else CopyAccessFailed, with
// platform::InputInUseError), and the output must take over all of the input's attributes, the
// owner included (else CopyFinishFailed).
CopyOutcome WriteTrimmedCopy(std::string const& inputName, OutputTarget const& output, CutPoints const& cuts,
                             int& failure, TrimTuning const& tuning = {}, CopyWatch const& watch = {}) noexcept;

// What WriteTrimmedCopy would end in, found without writing anything: CopyAccessFailed when output
// may not be replaced (CheckReplaceable) or its folder takes no new file, or in place when another
// program holds the input open for writing; CopyFinishFailed for crossing cut points, or in place
// for an owner or group the input's replacement could not be given; else CopyDone. A full disk,
// an input that changes meanwhile, or in place another attribute of the input that cannot be
// kept, only the copy itself can meet. Leaves no error pending; sets failure as the copy would.
CopyOutcome CheckTrimmedCopy(OutputTarget const& output, CutPoints const& cuts, int& failure) noexcept;

// One stretch of an output, in order: a range of the input, or bytes made here.
struct OutputPiece {
    std::int64_t InputOffset = 0; // the input range [InputOffset, InputOffset + Length) when Bytes is empty
    std::int64_t Length = 0;
    std::string_view Bytes;       // else these bytes (Length is not used)
};

// WriteTrimmedCopy's rule for an output made of pieces, read through input, which is open and was
// scanned as the file scanned names. Closes input. Crossing cut points are the caller's to refuse.
CopyOutcome WriteOutputPieces(platform::BlockFile& input, platform::FileIdentity const& scanned,
                              OutputTarget const& output, std::span<OutputPiece const> pieces,
                              int& failure, TrimTuning const& tuning = {}, CopyWatch const& watch = {}) noexcept;

// The bytes of an output made of these pieces.
std::int64_t OutputLength(std::span<OutputPiece const> pieces) noexcept;

// WriteOutputPieces' first step: makes TrimmedFile for output, unless its name leads to the input
// (as scanned), or in place does not hold it, or takes no file; in place it also leases the input
// (platform::LeaseInput), refused while another program has it open for writing. False, with the
// error pending, when it cannot. CheckTrimmedCopy asks the same without making anything.
bool BeginOutput(OutputTarget const& output, platform::FileIdentity const& input) noexcept;

// WriteOutputPieces' second: every piece into TrimmedFile, which BeginOutput made, in order,
// through watch; false, with the error pending, at the first that fails or finds the input ended,
// or once a stop is requested, even after the last piece.
bool WritePieces(platform::BlockFile& input, std::span<OutputPiece const> pieces, TrimTuning const& tuning,
                 CopyWatch const& watch) noexcept;

// The last step of every output, once TrimmedFile holds all of it: checks that input is still the
// file scanned names and that output's name does not lead to it (in place: holds it), closes
// input, and gives TrimmedFile the name. CopyAccessFailed when the input changed or came to the
// output's name, or in place left it (even at the last moment, when the names were already
// exchanged: they are put back), CopyFinishFailed when the name could not be given; either way
// TrimmedFile is gone and the name is untouched. Leaves no error pending.
CopyOutcome NameTrimmedFile(platform::BlockFile& input, platform::FileIdentity const& scanned,
                            OutputTarget const& output, int& failure) noexcept;

// A copy that ends without its output: TrimmedFile vanishes, input is closed, the pending error
// goes to failure and no error stays pending. Returns outcome.
CopyOutcome GiveUpCopy(platform::BlockFile& input, int& failure,
                       CopyOutcome outcome = CopyOutcome::CopyAccessFailed) noexcept;
