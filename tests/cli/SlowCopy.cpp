// palquin-trim with a slow disk under it, so that a trim of a few MiB runs for seconds: each write
// of the file services, each kernel copy and each splice waits 20 ms and moves at most 64 KiB.
// Wrapped at link time (-Wl,--wrap) in this program only; the C++ library's own writes, which
// carry the terminal's lines, are not among them.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <sys/types.h>
#include <thread>

extern "C" {
ssize_t __real_write(int descriptor, void const* buffer, size_t count);
ssize_t __real_copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags);
ssize_t __real_splice(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags);

ssize_t __wrap_write(int descriptor, void const* buffer, size_t count);
ssize_t __wrap_copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags);
ssize_t __wrap_splice(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags);
}

namespace {

constexpr std::size_t MostMoved = 64 << 10;

std::size_t HeldUp(std::size_t count)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::min(count, MostMoved);
}

} // namespace

ssize_t __wrap_write(int descriptor, void const* buffer, size_t count)
{
    return __real_write(descriptor, buffer, HeldUp(count));
}

ssize_t __wrap_copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags)
{
    return __real_copy_file_range(in, inOffset, out, outOffset, HeldUp(count), flags);
}

ssize_t __wrap_splice(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t count, unsigned flags)
{
    return __real_splice(in, inOffset, out, outOffset, HeldUp(count), flags);
}
