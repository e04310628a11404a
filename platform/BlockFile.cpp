#include "platform/BlockFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// One pending code per thread, as the run-time file services keep it.
thread_local int PendingIoError = 0;

void SetIoError(int code) noexcept
{
    PendingIoError = code;
}

bool CheckOpen(BlockFile const& file) noexcept
{
    if (file.IsOpen())
        return true;
    SetIoError(NotOpenError);
    return false;
}

void ReleaseDescriptor(BlockFile& file) noexcept
{
    if (file.IsOpen()) {
        // close is not retried on EINTR: on Linux the descriptor is gone either way.
        ::close(file.Descriptor);
        file.Descriptor = -1;
    }
}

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
    ReleaseDescriptor(file);
    int const descriptor = OpenDescriptor(name, flags, mode);
    if (descriptor < 0) {
        SetIoError(errno);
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
    while (done < count) {
        ssize_t const got = offset < 0 ? ::read(file.Descriptor, bytes + done, count - done)
                                       : ::pread(file.Descriptor, bytes + done, count - done,
                                                 static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) // interrupted before any byte moved: try again
                continue;
            SetIoError(errno);
            return done;
        }
        if (got == 0) { // the end of the file came first
            SetIoError(ReadPastEndError);
            return done;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace

BlockFile::~BlockFile()
{
    ReleaseDescriptor(*this);
}

void OpenForReading(BlockFile& file, std::string const& name) noexcept
{
    // O_NONBLOCK only for the opening: a FIFO would otherwise wait for a writer forever.
    OpenWithFlags(file, name, O_RDONLY | O_NONBLOCK, 0);
    if (!file.IsOpen())
        return;
    int const flags = ::fcntl(file.Descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(file.Descriptor, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        SetIoError(errno);
        ReleaseDescriptor(file);
    }
}

void CreateForWriting(BlockFile& file, std::string const& name) noexcept
{
    OpenWithFlags(file, name, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

void OpenForReplacing(BlockFile& file, std::string const& name) noexcept
{
    ReleaseDescriptor(file);
    // O_NOFOLLOW: a symbolic link at the name fails with ELOOP instead of being followed.
    int descriptor = OpenDescriptor(name, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
    bool replace = descriptor < 0 && errno == ELOOP;
    if (descriptor >= 0) {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            SetIoError(errno);
            ::close(descriptor);
            return;
        }
        // A FIFO or a device would take the output, or wait for a reader, instead of keeping it.
        if (!S_ISREG(status.st_mode)) {
            SetIoError(ENXIO);
            ::close(descriptor);
            return;
        }
        // Rewriting a file with other names in place would change it under those names too.
        if (status.st_nlink > 1) {
            ::close(descriptor);
            descriptor = -1;
            replace = true;
        }
    }
    if (replace) {
        if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
            SetIoError(errno);
            return;
        }
        // O_EXCL: whatever appeared at the name meanwhile is not written through either.
        descriptor = OpenDescriptor(name, O_RDWR | O_CREAT | O_EXCL, 0666);
    }
    if (descriptor < 0) {
        SetIoError(errno);
        return;
    }
    file.Descriptor = descriptor;
}

void SeekTo(BlockFile& file, std::int64_t offset) noexcept
{
    if (!CheckOpen(file))
        return;
    if (offset < 0) {
        SetIoError(NegativeSeekError);
        return;
    }
    if (::lseek(file.Descriptor, static_cast<off_t>(offset), SEEK_SET) < 0)
        SetIoError(errno);
}

std::size_t ReadBlock(BlockFile& file, void* buffer, std::size_t count) noexcept
{
    return ReadInto(file, buffer, count, -1);
}

std::size_t ReadBlockAt(BlockFile& file, void* buffer, std::size_t count, std::int64_t offset) noexcept
{
    if (offset < 0) {
        SetIoError(NegativeSeekError);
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
        if (put <= 0) {
            // A write that stopped part-way is a short write, whatever the system said.
            SetIoError(done > 0 || put == 0 ? ShortWriteError : errno);
            return done;
        }
        done += static_cast<std::size_t>(put);
    }
    return done;
}

bool AtEndOfFile(BlockFile& file) noexcept
{
    if (!CheckOpen(file))
        return true;
    off_t const position = ::lseek(file.Descriptor, 0, SEEK_CUR);
    struct stat status {};
    if (position < 0 || ::fstat(file.Descriptor, &status) != 0) {
        SetIoError(errno);
        return true;
    }
    return position >= status.st_size;
}

std::int64_t FileLength(BlockFile& file) noexcept
{
    if (!CheckOpen(file))
        return -1;
    struct stat status {};
    if (::fstat(file.Descriptor, &status) != 0) {
        SetIoError(errno);
        return -1;
    }
    return static_cast<std::int64_t>(status.st_size);
}

void TruncateAtPosition(BlockFile& file) noexcept
{
    if (!CheckOpen(file))
        return;
    off_t const position = ::lseek(file.Descriptor, 0, SEEK_CUR);
    if (position < 0) {
        SetIoError(errno);
        return;
    }
    int result;
    do {
        result = ::ftruncate(file.Descriptor, position);
    } while (result != 0 && errno == EINTR); // interrupted: the size is unchanged, try again
    if (result != 0)
        SetIoError(errno);
}

void CloseBlockFile(BlockFile& file) noexcept
{
    if (!CheckOpen(file))
        return;
    // close is not retried on EINTR: on Linux the descriptor is released either way.
    int const result = ::close(file.Descriptor);
    file.Descriptor = -1;
    if (result != 0 && errno != EINTR)
        SetIoError(errno);
}

int TakeIoError() noexcept
{
    int const code = PendingIoError;
    PendingIoError = 0;
    return code;
}

void RecordIoError(int code) noexcept
{
    SetIoError(code);
}

void OpenSecondHandle(BlockFile const& file, BlockFile& second) noexcept
{
    ReleaseDescriptor(second);
    if (!CheckOpen(file))
        return;
    int const descriptor = ::fcntl(file.Descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) {
        SetIoError(errno);
        return;
    }
    second.Descriptor = descriptor;
}

bool NameIsFree(std::string const& name) noexcept
{
    struct stat status {};
    return ::lstat(name.c_str(), &status) != 0 && errno == ENOENT;
}

void CreateUnnamedBeside(BlockFile& file, std::string const& name) noexcept
{
    std::size_t const slash = name.rfind('/');
    std::string const folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    // The mode is that of a file made by name: 0666 less the umask.
    OpenWithFlags(file, folder, O_TMPFILE | O_RDWR, 0666);
}

void GiveName(BlockFile& file, std::string const& name) noexcept
{
    if (!CheckOpen(file))
        return;
    // Naming a file by its descriptor alone takes a privilege; its /proc link does not.
    std::string const link = "/proc/self/fd/" + std::to_string(file.Descriptor);
    if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        SetIoError(errno);
}

bool IsSameFile(std::string const& firstName, std::string const& secondName) noexcept
{
    struct stat first {};
    struct stat second {};
    if (::stat(firstName.c_str(), &first) != 0 || ::stat(secondName.c_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace platform
