#pragma once

#include "platform/BlockFile.h"

#include <cstdint>
#include <string>
#include <vector>

// How a file reaches its name: it is written whole without a name, then named in one atomic step
// that replaces whatever file or link was there. Until that step the name holds exactly what it
// held before; a file that never gets its name leaves nothing behind, also when a signal that can
// be caught ends the process meanwhile. Failures are recorded in the pending error, as
// BlockFile's are.
namespace platform {

// What the name a new file takes is expected to hold until then, in view of the input the new
// file is made from.
enum class NameHolds {
    AnotherFile, // anything CheckReplaceable allows, or nothing, but never the input: an output of its own
    TheInput,    // the input itself, unchanged since it was scanned: its replacement (a trim in place)
};

// Whether a new file may take the name: nothing is there, or a regular file that may be written
// (else EACCES or EROFS; an immutable or append-only one EPERM), or a symbolic link, which the new
// file replaces, never followed. Anything else is refused: a folder with EISDIR, a FIFO or a device
// with ENXIO; and so is the file input, at the name or where a link there leads (a second name of
// the input, say), with OutputIsInputError. Where something is there to replace, the folder must
// let a name be changed and removed (not append-only or immutable, else EPERM). With
// NameHolds::TheInput the name must hold input itself (the same device and inode), a file that may
// be written as above: a symbolic link there is refused with InputIsLinkError, nothing or another
// file with InputChangedError; and the process must be able to give a new file the input's owner
// and group, else AttributesNotKeptError.
void CheckReplaceable(std::string const& name, FileIdentity const& input,
                      NameHolds holds = NameHolds::AnotherFile) noexcept;

// The permission bits of the regular file at name, for a file that replaces it to keep them;
// otherwise when nothing is there, or something else (a symbolic link is not followed).
unsigned PermissionsAt(std::string const& name, unsigned otherwise) noexcept;

// A file being written before it has its name. It has none at all where the file system can make
// such a file (O_TMPFILE); elsewhere it has a temporary name of its own beside its final one,
// made with O_EXCL, so that no other writer can take it. A signal that ends the process while a
// temporary name exists removes it first.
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
    int InputLease = -1;       // the input replaced in place, read and leased (LeaseInput), or -1
    bool DataOnDisk = false;   // its bytes were forced out to the disk
};

// For the file that is to replace input at name in place: holds a read lease on input, which no
// process may hold open for writing (else InputInUseError), until the file is named or discarded.
// A process that opens input for writing meanwhile breaks the lease, and GiveName then refuses to
// replace it, with InputInUseError, the names put back should it already have exchanged them; that
// process waits for the lease to go (at most the system's lease break time). Where the system keeps
// no leases (a file system without them, fs.leases-enable off) the writers cannot be seen, and the
// file is named as before. Other errors are those of opening input (InputIsLinkError for a link,
// InputChangedError for another file at the name).
void LeaseInput(NewFile& file, std::string const& name, FileIdentity const& input) noexcept;

// LeaseInput's test alone, for a dry run: records InputInUseError where a process holds the file at
// name open for writing. Records nothing where that cannot be told.
void CheckNotInUse(std::string const& name) noexcept;

// Whether CreateNewFileBeside could make a file in the folder of name, without making one: the
// folder is there and this process may add entries to it. Else records the error that call would
// meet (ENOENT, ENOTDIR, EACCES, EROFS). Checks the folder's permission bits only: a full disk or
// a quota is met by the copy itself.
void CheckFolderTakesNewFile(std::string const& name) noexcept;

// Whether name is a folder, following links; false when nothing is there or it cannot be seen.
bool IsFolder(std::string const& name) noexcept;

// Makes a new, empty file for reading and writing in the folder of name, with the read, write and
// execute bits of permissions less the umask: never a set-user-ID, set-group-ID or sticky bit.
// Refused where it cannot be made (no such folder, no access).
void CreateNewFileBeside(NewFile& file, std::string const& name, unsigned permissions) noexcept;

// The new file takes over these attributes of the regular file at from (a link there is not
// followed), as a file written over in place would keep them: its owner and group, its read, write
// and execute bits, its ACL and its extended attributes, each where the process may set it, and
// loses the ACL and extended attributes it got from its folder that from lacks (a default ACL's).
// Never a set-user-ID, set-group-ID or sticky bit, nor what belongs to the old bytes alone: file
// capabilities and integrity records (security.capability, security.ima, security.evm); and the
// security labels the system gives a new file stay, where from has none. A file being leased in
// place also takes over from's file flags (chattr) that a new file may have. Nothing changes when
// no regular file is there. Records no error: what cannot be taken over stays as the new file was
// made.
void TakeOverAttributes(NewFile& file, std::string const& from) noexcept;

// Gives the file the name in one atomic step, replacing a regular file or a symbolic link there
// (never writing through it), and closes it. A regular file replaced first hands its attributes to
// the new file (TakeOverAttributes). Refuses what CheckReplaceable refuses. The file input is never
// replaced: should it stand at the name when the names are exchanged, the exchange is undone and
// the error is OutputIsInputError. On failure, the close's included, the name holds what it held
// before and the new file is gone.
//
// With NameHolds::TheInput the new file replaces input and nothing else. The name must hold input
// exactly as identified (FileIdentity, the change time included) up to the exchange of names, and
// what the exchange took away must still be that file, as far as an exchange leaves it to be seen:
// the exchange itself moves the change time, so all else is compared. Otherwise the names are put
// back, or were never exchanged, and the error is InputChangedError (InputIsLinkError for a link
// at the name). The new file takes over every attribute TakeOverAttributes takes over, the owner
// included; where one cannot be set, the file is not named, with AttributesNotKeptError.
//
// A file that replaces another has its bytes forced out to the disk before the names change, and
// the folder after, so that a power cut leaves at the name the old file or the whole new one. A
// file that takes a name nothing held is not forced out: after a power cut the name may be gone,
// or hold fewer bytes, as after any file written by cp.
//
// Signals that end the process wait until the step is over, and, within a ReportOwed scope, once
// the file has its name, until the scope ends. One that cannot be caught (SIGKILL)
// between the exchange of names and the removal of the old file leaves the old file at
// ".palquin-swap-<inode>", named after the file that took the name; the next GiveName to that name
// removes it, and only it: a file at that name, on the same device, that is not the file now at
// the name, nor input, and is a regular file or a link (all that an exchange can have put there).
// Killed before the exchange, the process leaves the new file at ".palquin-swap-<inode>" named
// after itself; the first GiveName over a file in that folder in a process removes every such file
// that no process holds open.
void GiveName(NewFile& file, std::string const& name, FileIdentity const& input = {},
              NameHolds holds = NameHolds::AnotherFile) noexcept;

// Closes a file that is not to be named; it vanishes. Touches no pending error.
void DiscardNewFile(NewFile& file) noexcept;

// The temporary names that could not be removed since the last call, each "name: reason" (an
// append-only folder, say), and forgets them: what a failed step left for the user to remove.
std::vector<std::string> TakeLeftBehind();

// A span in which a file named is owed its report (a status line saying it is done): a signal that
// would end the process once a file has got its name in the span waits until the span ends, so
// that the process never ends between replacing a file and saying so. Before the naming, and
// outside any span, signals end the process as GiveName says. One span at a time, on any thread.
class ReportOwed {
public:
    ReportOwed() noexcept;
    // Ends the process by the signal that waited, if one did.
    ~ReportOwed();
    ReportOwed(ReportOwed const&) = delete;
    ReportOwed& operator=(ReportOwed const&) = delete;
};

} // namespace platform
