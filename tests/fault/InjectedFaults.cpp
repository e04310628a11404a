#include "tests/fault/InjectedFaults.h"

#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Wrapping happens at link time, only for the references of the objects linked into this program,
// so the shared C++ library and the test's own file reading run untouched.
extern "C" {
int __real_open(char const* path, int flags, ...);
int __real_openat(int folder, char const* path, int flags, ...);
ssize_t __real_read(int descriptor, void* buffer, size_t count);
ssize_t __real_write(int descriptor, void const* buffer, size_t count);
off_t __real_lseek(int descriptor, off_t offset, int whence);
int __real_ftruncate(int descriptor, off_t length);
int __real_close(int descriptor);
int __real_fstat(int descriptor, struct stat* status);
int __real_stat(char const* path, struct stat* status);
int __real_fcntl(int descriptor, int command, ...);
ssize_t __real_copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags);
int __real_rename(char const* from, char const* to);
int __real_renameat(int fromFolder, char const* from, int toFolder, char const* to);
int __real_unlink(char const* path);
int __real_fsync(int descriptor);
int __real_fdatasync(int descriptor);
void* __real_mmap(void* address, size_t length, int protection, int flags, int descriptor, off_t offset);
int __real_munmap(void* address, size_t length);
}

namespace injected_faults {
namespace {

bool Logging = false;
std::vector<Call> Log;
std::size_t FaultAt = static_cast<std::size_t>(-1);
Fault ChosenFault = Fault::None;
int ChosenError = 0;
bool DiskIsFull = false;
std::map<int, std::string> OpenNames; // descriptor -> the path it was opened with

std::string NameOf(int descriptor)
{
    auto const found = OpenNames.find(descriptor);
    return found == OpenNames.end() ? std::string() : found->second;
}

// Logs the call and says what it must do; every call outside a span runs normally.
Fault Enter(char const* name, std::string fileName, std::size_t count = 0)
{
    if (!Logging)
        return Fault::None;
    Log.push_back({ name, std::move(fileName), count, 0 });
    return Log.size() - 1 == FaultAt ? ChosenFault : Fault::None;
}

void NoteMoved(ssize_t moved)
{
    if (Logging && moved > 0)
        Log.back().Moved = static_cast<std::size_t>(moved);
}

// Notes a call's failure in its log line and passes its result on.
template <typename Result>
Result Leave(Result result)
{
    if (Logging && result == static_cast<Result>(-1))
        Log.back().Failed = true;
    return result;
}

// What a failing call leaves: -1 and errno.
template <typename Result>
Result Failed(int error)
{
    errno = error;
    return Leave(static_cast<Result>(-1));
}

// A descriptor-taking call that can only fail or run: Interrupt fails with EINTR.
template <typename Run>
auto Simple(Fault fault, Run run) -> decltype(run())
{
    using Result = decltype(run());
    switch (fault) {
    case Fault::Fail:
        return Failed<Result>(ChosenError);
    case Fault::Interrupt:
        return Failed<Result>(EINTR);
    case Fault::None:
    case Fault::ShortTransfer:
    case Fault::DiskFull:
        break;
    }
    return Leave(run());
}

int Opened(int descriptor, char const* path)
{
    if (Logging && descriptor >= 0)
        OpenNames[descriptor] = path;
    return descriptor;
}

} // namespace

void StartLogging(std::size_t faultAt, Fault fault, int error)
{
    Logging = true;
    Log.clear();
    OpenNames.clear();
    FaultAt = faultAt;
    ChosenFault = fault;
    ChosenError = error;
    DiskIsFull = false;
}

std::vector<Call> StopLogging()
{
    Logging = false;
    return std::move(Log);
}

std::size_t OpenDescriptors()
{
    return OpenNames.size();
}

} // namespace injected_faults

using injected_faults::Enter;
using injected_faults::Fault;
using injected_faults::NameOf;
using injected_faults::Simple;

namespace {

// The mode argument exists only when the flags can create a file.
mode_t ModeArgument(int flags, va_list arguments)
{
    bool const creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return creates ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

int __wrap_open(char const* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t const mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Simple(Enter("open", path), [&] { return injected_faults::Opened(__real_open(path, flags, mode), path); });
}

int __wrap_openat(int folder, char const* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t const mode = ModeArgument(flags, arguments);
    va_end(arguments);
    return Simple(Enter("openat", path),
                  [&] { return injected_faults::Opened(__real_openat(folder, path, flags, mode), path); });
}

ssize_t __wrap_read(int descriptor, void* buffer, size_t count)
{
    Fault const fault = Enter("read", NameOf(descriptor), count);
    if (fault == Fault::ShortTransfer && count > 1)
        count /= 2;
    ssize_t const moved = Simple(fault, [&] { return __real_read(descriptor, buffer, count); });
    injected_faults::NoteMoved(moved);
    return moved;
}

ssize_t __wrap_write(int descriptor, void const* buffer, size_t count)
{
    Fault const fault = Enter("write", NameOf(descriptor), count);
    if (injected_faults::DiskIsFull)
        return injected_faults::Failed<ssize_t>(ENOSPC);
    if (fault == Fault::DiskFull) {
        injected_faults::DiskIsFull = true;
        count /= 2;
    }
    ssize_t const moved = Simple(fault, [&] { return __real_write(descriptor, buffer, count); });
    injected_faults::NoteMoved(moved);
    return moved;
}

off_t __wrap_lseek(int descriptor, off_t offset, int whence)
{
    return Simple(Enter("lseek", NameOf(descriptor)), [&] { return __real_lseek(descriptor, offset, whence); });
}

int __wrap_ftruncate(int descriptor, off_t length)
{
    return Simple(Enter("ftruncate", NameOf(descriptor)), [&] { return __real_ftruncate(descriptor, length); });
}

int __wrap_close(int descriptor)
{
    Fault const fault = Enter("close", NameOf(descriptor));
    injected_faults::OpenNames.erase(descriptor);
    int const result = __real_close(descriptor);
    // Linux releases the descriptor even when close reports an error.
    if (fault == Fault::Fail)
        return injected_faults::Failed<int>(injected_faults::ChosenError);
    if (fault == Fault::Interrupt)
        return injected_faults::Failed<int>(EINTR);
    return injected_faults::Leave(result);
}

int __wrap_fstat(int descriptor, struct stat* status)
{
    return Simple(Enter("fstat", NameOf(descriptor)), [&] { return __real_fstat(descriptor, status); });
}

int __wrap_stat(char const* path, struct stat* status)
{
    return Simple(Enter("stat", path), [&] { return __real_stat(path, status); });
}

int __wrap_fcntl(int descriptor, int command, ...)
{
    // Passed on as glibc itself reads it: one pointer-sized argument, whatever the command.
    va_list arguments;
    va_start(arguments, command);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    return Simple(Enter("fcntl", NameOf(descriptor)), [&] { return __real_fcntl(descriptor, command, argument); });
}

ssize_t __wrap_copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags)
{
    Fault const fault = Enter("copy_file_range", NameOf(out), count);
    if (injected_faults::DiskIsFull)
        return injected_faults::Failed<ssize_t>(ENOSPC);
    if (fault == Fault::DiskFull) {
        injected_faults::DiskIsFull = true;
        count /= 2;
    }
    ssize_t const moved = Simple(fault, [&] { return __real_copy_file_range(in, inOffset, out, outOffset, count, flags); });
    injected_faults::NoteMoved(moved);
    return moved;
}

int __wrap_rename(char const* from, char const* to)
{
    return Simple(Enter("rename", to), [&] { return __real_rename(from, to); });
}

int __wrap_renameat(int fromFolder, char const* from, int toFolder, char const* to)
{
    return Simple(Enter("renameat", to), [&] { return __real_renameat(fromFolder, from, toFolder, to); });
}

int __wrap_unlink(char const* path)
{
    return Simple(Enter("unlink", path), [&] { return __real_unlink(path); });
}

int __wrap_fsync(int descriptor)
{
    return Simple(Enter("fsync", NameOf(descriptor)), [&] { return __real_fsync(descriptor); });
}

int __wrap_fdatasync(int descriptor)
{
    return Simple(Enter("fdatasync", NameOf(descriptor)), [&] { return __real_fdatasync(descriptor); });
}

void* __wrap_mmap(void* address, size_t length, int protection, int flags, int descriptor, off_t offset)
{
    Fault const fault = Enter("mmap", NameOf(descriptor), length);
    if (fault == Fault::Fail || fault == Fault::Interrupt) {
        errno = fault == Fault::Fail ? injected_faults::ChosenError : EINTR;
        injected_faults::Log.back().Failed = true;
        return MAP_FAILED;
    }
    void* const mapped = __real_mmap(address, length, protection, flags, descriptor, offset);
    if (injected_faults::Logging && mapped == MAP_FAILED)
        injected_faults::Log.back().Failed = true;
    return mapped;
}

int __wrap_munmap(void* address, size_t length)
{
    return Simple(Enter("munmap", ""), [&] { return __real_munmap(address, length); });
}

} // extern "C"
