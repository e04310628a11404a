// Writes a stream of silent MPEG-1 Layer III frames, so that a sample needs no encoder.
// usage: make_sample_stream FILE FRAMES
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

// FF FB 90 64: MPEG-1 Layer III, no CRC, 128 kbit/s, 44.1 kHz, no padding, joint stereo.
constexpr unsigned char FrameHeader[] = { 0xFF, 0xFB, 0x90, 0x64 };
// 144 * 128000 / 44100, rounded down: the length that header implies.
constexpr std::size_t FrameLength = 417;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_sample_stream FILE FRAMES\n";
        return 2;
    }
    char* end = nullptr;
    long const frames = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || frames < 1) {
        std::cerr << "make_sample_stream: FRAMES must be a positive number\n";
        return 2;
    }
    // Zero side information and main data decode as silence and hold no FF byte.
    std::vector<char> frame(FrameLength, 0);
    std::copy(std::begin(FrameHeader), std::end(FrameHeader), frame.begin());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (long i = 0; i < frames && out; ++i)
        out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
    out.close();
    if (!out) {
        std::cerr << "make_sample_stream: cannot write " << argv[1] << '\n';
        return 1;
    }
    std::cout << argv[1] << ": " << frames << " frames of " << FrameLength << " bytes\n";
    return 0;
}
