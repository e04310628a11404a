#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

// Files read and written in bytes at absolute positions. Failures are not returned: each failing
// operation sets the one pending error code (overwriting an earlier one), a success leaves it
// alone, and no operation skips its work because an error is pending. Only TakeIoError resets
// the code, so a caller runs a sequence of operations and then tests once.
//
// Codes: the errno value of the failing call, or one of the fixed codes below.
namespace platform {

inline constexpr int ReadPastEndError = 100; // a read came up short or started at or past the end
inline constexpr int ShortWriteError = 101;  // a write moved nothing, and the system gave no reason
inline constexpr int NotOpenError = 103;     // the file is not open
inline constexpr int NegativeSeekError = 131;
// The codes below are this program's own, above every errno.
inline constexpr int InputChangedError = 1001;  // the input is not the file that was scanned, or has changed since
inline constexpr int OutputIsInputError = 1002; // the output's name leads to the input
inline constexpr int InputIsLinkError = 1003;   // the input, to be replaced in place, was named through a link
inline constexpr int AttributesNotKeptError = 1004; // the input's replacement could not take over all it had
inline constexpr int InputInUseError = 1005;        // the input, to be replaced in place, is open for writing elsewhere

class BlockFile {
public:
    BlockFile() = default;
    BlockFile(BlockFile const&) = delete;
    BlockFile& operator=(BlockFile const&) = delete;
    // Closes a file still open, without touching the pending error.
    ~BlockFile();

    bool IsOpen() const noexcept { return Descriptor >= 0; }

    int Descriptor = -1;
};

enum class Links { Follow, Refuse };
enum class Kinds { Any, RegularFileOnly };

// Opens an existing file read-only. A FIFO or device opens without waiting for a peer. With
// Links::Refuse a symbolic link at the name fails with ELOOP instead of being followed. With
// Kinds::RegularFileOnly anything opened that is no regular file is closed again unread, a folder
// with EISDIR, a FIFO or a device with ENXIO: nothing read from it can wait for a writer.
// On failure the file stays closed and the error is pending.
void OpenForReading(BlockFile& file, std::string const& name, Links links = Links::Follow,
                    Kinds kinds = Kinds::Any) noexcept;
// Creates the file, or empties an existing one, for reading and writing.
void CreateForWriting(BlockFile& file, std::string const& name) noexcept;
// Sets the position. Past the end is no error; a negative offset fails and leaves the position.
void SeekTo(BlockFile& file, std::int64_t offset) noexcept;
// Reads up to count bytes at the position into the start of buffer and advances the position.
// Returns the bytes read; fewer than count (at the end of the file) also sets ReadPastEndError,
// and the rest of the buffer keeps its earlier content.
std::size_t ReadBlock(BlockFile& file, void* buffer, std::size_t count) noexcept;
// ReadBlock at offset, without using or moving the position, so that threads can share a file.
// A negative offset reads nothing and fails with NegativeSeekError.
std::size_t ReadBlockAt(BlockFile& file, void* buffer, std::size_t count, std::int64_t offset) noexcept;
// Writes count bytes from the start of buffer at the position and advances it. Returns the bytes
// written; fewer than count leave the system's error pending (ENOSPC, EFBIG, ...), or
// ShortWriteError when the system moved nothing and gave no reason. A count of 0 succeeds.
std::size_t WriteBlock(BlockFile& file, void const* buffer, std::size_t count) noexcept;
// Whether the position is at or past the size. True, with NotOpenError, on a closed file.
bool AtEndOfFile(BlockFile& file) noexcept;
// The size in bytes; -1 with an error pending when it cannot be read. A folder has none (EISDIR):
// its size is that of its list of entries, which cannot be read as bytes.
std::int64_t FileLength(BlockFile& file) noexcept;
// The file ends at the position; a position past the end lengthens it with zeros.
void TruncateAtPosition(BlockFile& file) noexcept;
// Closes the file; on a file that is not open it only records NotOpenError.
void CloseBlockFile(BlockFile& file) noexcept;
// The pending error code, 0 when none; resets it to 0.
int TakeIoError() noexcept;
// Whether an error is pending, leaving it so: for a step that stops there and lets its caller take it.
bool IoErrorPending() noexcept;
// Sets the pending error code: for the other file services of this folder.
void RecordIoError(int code) noexcept;
// What an error code means, in a few words for people: the system's text for an errno, or this
// file's own for the codes above.
std::string IoErrorText(int code);

// Tells one file from another, and a file from itself after it was written to, resized or had
// its permissions changed. The change time is what no writer can put back: a tagger that rewrites
// a file in place and then restores its modification time still moves it.
struct FileIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = -1;
    std::int64_t Modified = 0;  // nanoseconds since 1970
    std::int64_t Changed = 0;   // the change time (of the bytes or of the file's record), likewise
    unsigned Permissions = 0;   // the mode's permission bits, 0777 and the set-id and sticky bits
    bool operator==(FileIdentity const&) const = default;
};

// The identity of an open file; Size -1, with the error pending, when it cannot be read or the
// file is a folder (EISDIR), as for FileLength.
FileIdentity IdentityOf(BlockFile& file) noexcept;
// The identity of the file a stat, fstat or lstat call described.
FileIdentity IdentityOf(struct stat const& status) noexcept;

// Opens a second descriptor of an open file, for another thread; the two share one position.
void OpenSecondHandle(BlockFile const& file, BlockFile& second) noexcept;

} // namespace platform
