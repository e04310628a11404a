#include "platform/BlockFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// One pending code per thread, as the run-time file services keep it: each thread of a trim
// tests the results of its own operations, and passes on what another thread must know.
thread_local int PendingIoError = 0;

bool CheckOpen(BlockFile const& file) noexcept
{
    if (file.IsOpen())
        return true;
    RecordIoError(NotOpenError);
    return false;
}

// The result of close is dropped, so an error already pending survives the destructor or a
// reopening. The -1 keeps a later call from closing a number the system may have given to another
// file.
void ReleaseDescriptor(BlockFile& file) noexcept
{
    if (file.IsOpen()) {
        // close is not retried on EINTR: on Linux the descriptor is gone either way.
        ::close(file.Descriptor);
        file.Descriptor = -1;
    }
}

// O_CLOEXEC keeps the descriptor out of programs this process starts. The mode matters only when
// flags hold O_CREAT.
int OpenDescriptor(std::string const& name, int flags, mode_t mode) noexcept
{
    int descriptor;
    do {
        descriptor = ::open(name.c_str(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR); // interrupted before opening: try again
    return descriptor;
}

void OpenWithFlags(BlockFile& file, std::string const& name, int flags, mode_t mode) noexcept
{
    // The old file is closed before the new one is tried, so after a failed opening the object is
    // closed and does not still refer to the old file.
    ReleaseDescriptor(file);
    int const descriptor = OpenDescriptor(name, flags, mode);
    if (descriptor < 0) {
        RecordIoError(errno);
        return;
    }
    file.Descriptor = descriptor;
}

// Reads at the position when offset is -1, else at offset without moving the position.
std::size_t ReadInto(BlockFile& file, void* buffer, std::size_t count, std::int64_t offset) noexcept
{
    if (!CheckOpen(file))
        return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // One call may move fewer bytes than asked before the end, so only a result of 0 counts as the
    // end. With count 10 and 4 bytes left, the first pass gets 4 and the second 0:
    // ReadPastEndError is recorded and 4 returned. A count of 0 skips the loop and succeeds.
    while (done < count) {
        ssize_t const got = offset < 0 ? ::read(file.Descriptor, bytes + done, count - done)
                                       : ::pread(file.Descriptor, bytes + done, count - done,
                                                 static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) // interrupted before any byte moved: try again
                continue;
            RecordIoError(errno);
            return done;
        }
        if (got == 0) { // the end of the file came first
            RecordIoError(ReadPastEndError);
            return done;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// 0 for a regular file, else the error OpenForReading refuses it with.
int NotRegularFileError(int descriptor) noexcept
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return errno;
    if (S_ISREG(status.st_mode))
        return 0;
    return S_ISDIR(status.st_mode) ? EISDIR : ENXIO;
}

} // namespace

BlockFile::~BlockFile()
{
    ReleaseDescriptor(*this);
}

void OpenForReading(BlockFile& file, std::string const& name, Links links, Kinds kinds) noexcept
{
    // O_NONBLOCK only for the opening: a FIFO would otherwise wait for a writer forever.
    OpenWithFlags(file, name, O_RDONLY | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0), 0);
    if (!file.IsOpen())
        return;
    // Told by what was opened, not by the name, which may lead elsewhere by now.
    if (int const error = kinds == Kinds::RegularFileOnly ? NotRegularFileError(file.Descriptor) : 0; error != 0) {
        RecordIoError(error);
        ReleaseDescriptor(file);
        return;
    }
    int const flags = ::fcntl(file.Descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(file.Descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        RecordIoError(errno);
        ReleaseDescriptor(file);
    }
}

void CreateForWriting(BlockFile& file, std::string const& name) noexcept
{
    // O_RDWR lets the caller read back what it wrote. The process's umask narrows 0666 for a new
    // file; an existing one keeps its permissions.
    OpenWithFlags(file, name, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

void SeekTo(BlockFile& file, std::int64_t offset) noexcept
{
    if (!CheckOpen(file))
        return;
    if (offset < 0) {
        RecordIoError(NegativeSeekError);
        return;
    }
    if (::lseek(file.Descriptor, static_cast<off_t>(offset), SEEK_SET) < 0)
        RecordIoError(errno);
}

std::size_t ReadBlock(BlockFile& file, void* buffer, std::size_t count) noexcept
{
    return ReadInto(file, buffer, count, -1);
}

std::size_t ReadBlockAt(BlockFile& file, void* buffer, std::size_t count, std::int64_t offset) noexcept
{
    // This must be stopped here: ReadInto takes a negative offset as the sign to read at the
    // position, and would move it.
    if (offset < 0) {
        RecordIoError(NegativeSeekError);
        return 0;
    }
    return ReadInto(file, buffer, count, offset);
}

std::size_t WriteBlock(BlockFile& file, void const* buffer, std::size_t count) noexcept
{
    if (!CheckOpen(file))
        return 0;
    auto const* bytes = static_cast<unsigned char const*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t const put = ::write(file.Descriptor, bytes + done, count - done);
        if (put < 0 && errno == EINTR) // interrupted before any byte moved: try again
            continue;
        // errno has a meaning only when put is negative, hence the fixed code for 0. Bytes moved
        // by earlier passes stay written and counted: if 5 of 8 went out before the disk filled, 5
        // is returned with ENOSPC pending.
        if (put <= 0) {
            // The system's reason when it gave one (a full disk, the file size limit).
            RecordIoError(put == 0 ? ShortWriteError : errno);
            return done;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

bool AtEndOfFile(BlockFile& file) noexcept
{
    // Failures answer true, here and below, so a loop that reads until the end stops instead of
    // running on.
    if (!CheckOpen(file))
        return true;
    // Moving by 0 from the current position only asks where it is.
    off_t const position = ::lseek(file.Descriptor, 0, SEEK_CUR);
    struct stat status {};
    if (position < 0 || ::fstat(file.Descriptor, &status) != 0) {
        RecordIoError(errno);
        return true;
    }
    return position >= status.st_size;
}

std::int64_t FileLength(BlockFile& file) noexcept
{
    // Size is -1 in the default identity that IdentityOf returns on failure, which gives the
    // failure value here.
    return IdentityOf(file).Size;
}

void TruncateAtPosition(BlockFile& file) noexcept
{
    if (!CheckOpen(file))
        return;
    // ftruncate takes a length and knows nothing of the position, so that is asked for first.
    off_t const position = ::lseek(file.Descriptor, 0, SEEK_CUR);
    if (position < 0) {
        RecordIoError(errno);
        return;
    }
    int result;
    do {
        result = ::ftruncate(file.Descriptor, position);
    } while (result != 0 && errno == EINTR); // interrupted: the size is unchanged, try again
    if (result != 0)
        RecordIoError(errno);
}

void CloseBlockFile(BlockFile& file) noexcept
{
    if (!CheckOpen(file))
        return;
    // close is not retried on EINTR: on Linux the descriptor is released either way.
    int const result = ::close(file.Descriptor);
    // Cleared whatever close returned, so the destructor does not close the number again. Unlike
    // ReleaseDescriptor, this records a failure, as some write errors show only at close.
    file.Descriptor = -1;
    if (result != 0 && errno != EINTR)
        RecordIoError(errno);
}

int TakeIoError() noexcept
{
    int const code = PendingIoError;
    PendingIoError = 0;
    return code;
}

bool IoErrorPending() noexcept
{
    return PendingIoError != 0;
}

void RecordIoError(int code) noexcept
{
    PendingIoError = code;
}

FileIdentity IdentityOf(BlockFile& file) noexcept
{
    struct stat status {};
    if (!CheckOpen(file))
        return {};
    if (::fstat(file.Descriptor, &status) != 0) {
        RecordIoError(errno);
        return {};
    }
    // fstat succeeds on a folder too, so without this test its size would pass for a file's
    // length.
    if (S_ISDIR(status.st_mode)) {
        RecordIoError(EISDIR);
        return {};
    }
    return IdentityOf(status);
}

FileIdentity IdentityOf(struct stat const& status) noexcept
{
    // Seconds are widened to 64 bits before the multiplication: 2 s and 5 ns become 2,000,000,005.
    // The mask drops the file type from the mode, so 0100644 is kept as 0644.
    return { static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
             static_cast<std::int64_t>(status.st_size),
             static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
             static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec,
             static_cast<unsigned>(status.st_mode & 07777) };
}

std::string IoErrorText(int code)
{
    switch (code) {
    case ReadPastEndError:
        return "the file ended early";
    case ShortWriteError:
        return "a write moved nothing";
    case NotOpenError:
        return "the file is not open";
    case NegativeSeekError:
        return "a position before the start of the file";
    case InputChangedError:
        return "the input changed or was replaced during the trim";
    case OutputIsInputError:
        return "the output's name leads to the input";
    case InputIsLinkError:
        return "the name is a symbolic link: give the name of the file it leads to";
    case AttributesNotKeptError:
        return "the trimmed file could not keep the input's owner, group, permissions, ACL, extended attributes or flags";
    case InputInUseError:
        return "in use by another program";
    default:
        return std::strerror(code);
    }
}

void OpenSecondHandle(BlockFile const& file, BlockFile& second) noexcept
{
    // Released before file is checked, so second is closed after any failure.
    ReleaseDescriptor(second);
    if (!CheckOpen(file))
        return;
    // The duplicate refers to the same open file, so a seek or ReadBlock through one handle moves
    // the other; threads reading at once need ReadBlockAt. Each handle is closed on its own, and
    // closing one leaves the other open.
    int const descriptor = ::fcntl(file.Descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        RecordIoError(errno);
        return;
    }
    second.Descriptor = descriptor;
}

} // namespace platform
