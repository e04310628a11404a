#pragma once

#include "platform/BlockFile.h"

#include <cstdint>
#include <string>

// How a file reaches its name: it is written whole without a name, then named in one atomic step
// that replaces whatever file or link was there. Until that step the name holds exactly what it
// held before; a file that never gets its name leaves nothing behind. Failures are recorded in
// the pending error, as BlockFile's are.
namespace platform {

// Whether a new file may take the name: nothing is there, or a regular file that may be written
// (else EACCES), or a symbolic link, which the new file replaces, never followed. Anything else is
// refused: a folder with EISDIR, a FIFO or a device with ENXIO; and so is the file keep, at the name
// or where a link there leads (a second name of the input, say), with OutputIsInputError.
void CheckReplaceable(std::string const& name, FileIdentity const& keep) noexcept;

// The permission bits of the regular file at name, for a file that replaces it to keep them;
// otherwise when nothing is there, or something else (a symbolic link is not followed).
unsigned PermissionsAt(std::string const& name, unsigned otherwise) noexcept;

// A file being written before it has its name. It has none at all where the file system can make
// such a file (O_TMPFILE); elsewhere it has a temporary name of its own beside its final one,
// made with O_EXCL, so that no other writer can take it.
class NewFile {
public:
    NewFile() = default;
    NewFile(NewFile const&) = delete;
    NewFile& operator=(NewFile const&) = delete;
    // Discards a file that was never named.
    ~NewFile();

    bool IsOpen() const noexcept { return File.IsOpen(); }

    BlockFile File;
    std::string TemporaryName; // "" while the file has no name at all
};

// Whether CreateNewFileBeside could make a file in the folder of name, without making one: the
// folder is there and this process may add entries to it. Else records the error that call would
// meet (ENOENT, ENOTDIR, EACCES, EROFS). Checks the folder's permission bits only: a full disk or
// a quota is met by the copy itself.
void CheckFolderTakesNewFile(std::string const& name) noexcept;

// Whether name is a folder, following links; false when nothing is there or it cannot be seen.
bool IsFolder(std::string const& name) noexcept;

// Makes a new, empty file for reading and writing in the folder of name, with the permission bits
// permissions less the umask. Refused where it cannot be made (no such folder, no access).
void CreateNewFileBeside(NewFile& file, std::string const& name, unsigned permissions) noexcept;

// Gives the file the name in one atomic step, replacing a regular file or a symbolic link there
// (never writing through it), and closes it. Refuses what CheckReplaceable refuses. On failure,
// the close's included, the name holds what it held before and the new file is gone. SIGINT,
// SIGTERM and SIGHUP wait until the step is over, so that they leave no temporary name behind.
void GiveName(NewFile& file, std::string const& name) noexcept;

// Closes a file that is not to be named; it vanishes. Touches no pending error.
void DiscardNewFile(NewFile& file) noexcept;

} // namespace platform
