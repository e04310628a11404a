// The trim as first designed, kept word for word so the benchmark shows what the engine gained:
// a per-offset marker test in 64 KiB blocks, then a copy from StartCut to the input's end in
// whole blocks, cut to EndCut - StartCut at the end. Standard C++ and POSIX only, no engine.
//
//     literal_trim [--print-cuts] START_COUNT END_COUNT INPUT OUTPUT
//
// Prints "StartCut EndCut" with --print-cuts; exits 1 on any failure, as the trim would report it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr std::int64_t BlockSize = 65536;
std::array<unsigned char, BlockSize + 2> BlockBuffer;

bool IsFrameMarkerAt(std::int64_t offset)
{
    std::uint16_t word;
    std::memcpy(&word, BlockBuffer.data() + offset, sizeof word);
    return word == 0xFBFF && BlockBuffer[static_cast<std::size_t>(offset) + 2] != 0xFF;
}

void ReadBlockAt(int file, std::int64_t position)
{
    ::lseek(file, position, SEEK_SET);
    std::int64_t done = 0;
    while (done < BlockSize) {
        ssize_t const got = ::read(file, BlockBuffer.data() + done, static_cast<std::size_t>(BlockSize - done));
        if (got <= 0)
            return;
        done += got;
    }
}

bool FindEndCut(int file, std::int64_t size, std::int32_t remaining, std::int64_t& endCut)
{
    std::int64_t const half = size / 2;
    for (std::int64_t position = size - BlockSize; position > half - (BlockSize - 1); position -= BlockSize) {
        ReadBlockAt(file, position);
        for (std::int64_t offset = BlockSize - 2; offset >= 1; --offset) {
            if (!IsFrameMarkerAt(offset))
                continue;
            if (remaining == 0) {
                endCut = position + offset;
                return true;
            }
            --remaining;
        }
    }
    return false;
}

bool FindStartCut(int file, std::int64_t size, std::int32_t remaining, std::int64_t& startCut)
{
    std::int64_t const half = size / 2;
    for (std::int64_t position = 0; position < half + (BlockSize - 1); position += BlockSize) {
        ReadBlockAt(file, position);
        for (std::int64_t offset = 0; offset < BlockSize; ++offset) {
            if (!IsFrameMarkerAt(offset))
                continue;
            if (remaining == 0) {
                startCut = position + offset;
                return true;
            }
            --remaining;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    bool const printCuts = argc > 1 && std::string(argv[1]) == "--print-cuts";
    int const first = printCuts ? 2 : 1;
    if (argc - first != 4) {
        std::fprintf(stderr, "usage: literal_trim [--print-cuts] START_COUNT END_COUNT INPUT OUTPUT\n");
        return 2;
    }
    auto const startCount = static_cast<std::int32_t>(std::atol(argv[first]));
    auto const endCount = static_cast<std::int32_t>(std::atol(argv[first + 1]));
    BlockBuffer.fill(0xFF);

    int const input = ::open(argv[first + 2], O_RDONLY);
    if (input < 0)
        return 1;
    std::int64_t const size = ::lseek(input, 0, SEEK_END);
    std::int64_t startCut = 0;
    std::int64_t endCut = size;
    if (size < 4 * BlockSize + 8 || (endCount != 0 && !FindEndCut(input, size, endCount, endCut))
        || (startCount != 0 && !FindStartCut(input, size, startCount, startCut)))
        return 1;
    if (printCuts)
        std::printf("%lld %lld\n", static_cast<long long>(startCut), static_cast<long long>(endCut));

    int const output = ::open(argv[first + 3], O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (output < 0)
        return 1;
    ::lseek(input, startCut, SEEK_SET);
    for (;;) {
        std::int64_t got = 0;
        while (got < BlockSize) {
            ssize_t const n = ::read(input, BlockBuffer.data() + got, static_cast<std::size_t>(BlockSize - got));
            if (n <= 0)
                break;
            got += n;
        }
        // Always the whole block, also after a short read: the cut below removes the surplus.
        if (::write(output, BlockBuffer.data(), BlockSize) != BlockSize)
            return 1;
        if (got < BlockSize || ::lseek(input, 0, SEEK_CUR) >= size)
            break;
    }
    bool const cut = endCut >= startCut && ::ftruncate(output, endCut - startCut) == 0;
    ::close(input);
    return ::close(output) == 0 && cut ? 0 : 1;
}
