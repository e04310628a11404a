#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Files read and written in bytes at absolute positions. Failures are not returned: each failing
// operation sets the one pending error code (overwriting an earlier one), a success leaves it
// alone, and no operation skips its work because an error is pending. Only TakeIoError reads
// the code and resets it, so a caller runs a sequence of operations and then tests once.
//
// Codes: the errno value of the failing call, or one of the fixed codes below.
namespace platform {

inline constexpr int ReadPastEndError = 100; // a read came up short or started at or past the end
inline constexpr int ShortWriteError = 101;  // a write stopped part-way
inline constexpr int NotOpenError = 103;     // the file is not open
inline constexpr int NegativeSeekError = 131;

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

// Opens an existing file read-only. A FIFO or device opens without waiting for a peer.
// On failure the file stays closed and the error is pending.
void OpenForReading(BlockFile& file, std::string const& name) noexcept;
// Creates the file, or empties an existing one, for reading and writing.
void CreateForWriting(BlockFile& file, std::string const& name) noexcept;
// Opens the file of that name to be rewritten from its start, for reading and writing, without
// emptying it: the caller cuts it at the end of what it wrote. Emptying a file that held data
// makes the file system force the new data out to disk, which costs far more than the copy.
// A symbolic link at the name, or a file that other names share, is removed and a new file made
// in its place, so nothing is ever written through a link. No file of that name: a new one.
// Anything else at the name (a FIFO, a device) is refused with ENXIO.
void OpenForReplacing(BlockFile& file, std::string const& name) noexcept;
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
// written; fewer than count leave an error pending. A count of 0 writes nothing and succeeds.
std::size_t WriteBlock(BlockFile& file, void const* buffer, std::size_t count) noexcept;
// Whether the position is at or past the size. True, with NotOpenError, on a closed file.
bool AtEndOfFile(BlockFile& file) noexcept;
// The size in bytes; -1 with an error pending when it cannot be read.
std::int64_t FileLength(BlockFile& file) noexcept;
// The file ends at the position; a position past the end lengthens it with zeros.
void TruncateAtPosition(BlockFile& file) noexcept;
// Closes the file; on a file that is not open it only records NotOpenError.
void CloseBlockFile(BlockFile& file) noexcept;
// The pending error code, 0 when none; resets it to 0.
int TakeIoError() noexcept;
// Sets the pending error code: for the other file services of this folder.
void RecordIoError(int code) noexcept;

// Opens a second descriptor of an open file, for another thread; the two share one position.
void OpenSecondHandle(BlockFile const& file, BlockFile& second) noexcept;
// Whether nothing at all is at the name, not even a dangling link. Touches no pending error.
bool NameIsFree(std::string const& name) noexcept;
// Creates a file for reading and writing that has no name yet, in the folder of the given name.
// It vanishes when closed, unless GiveName names it first.
void CreateUnnamedBeside(BlockFile& file, std::string const& name) noexcept;
// Names a file made by CreateUnnamedBeside; fails with EEXIST when anything is at the name.
void GiveName(BlockFile& file, std::string const& name) noexcept;

// Whether both names lead to one and the same file (the same device and inode),
// following links. False when either cannot be looked up. Touches no pending error.
bool IsSameFile(std::string const& firstName, std::string const& secondName) noexcept;

} // namespace platform
