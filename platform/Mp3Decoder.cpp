#include "platform/Mp3Decoder.h"

#include <mpg123.h>

#include <new>

struct platform::Mp3Decoder::Handle {
    mpg123_handle* Library = nullptr;
    std::int32_t Channels = 0;
    std::int32_t SampleRate = 0;
    ~Handle()
    {
        if (Library != nullptr)
            mpg123_delete(Library);
    }
};

platform::Mp3Decoder::Mp3Decoder() noexcept
{
    // Since libmpg123 1.27 the library needs no global setup, and a handle is one thread's.
    int error = MPG123_OK;
    mpg123_handle* const library = mpg123_new(nullptr, &error);
    if (library == nullptr)
        return;
    Decoder.reset(new (std::nothrow) Handle);
    if (!Decoder) {
        mpg123_delete(library);
        return;
    }
    Decoder->Library = library;
    // Gapless decoding off and the info frame not read: the samples of the frames as they are,
    // the n-th frame fed giving the n-th frame's. Float output, whatever the build prefers, so
    // that a level reads the same at any precision; no messages on standard error.
    bool const set = mpg123_param(library, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) == MPG123_OK
        && mpg123_param(library, MPG123_ADD_FLAGS, MPG123_IGNORE_INFOFRAME | MPG123_QUIET | MPG123_FORCE_FLOAT, 0) == MPG123_OK
        && mpg123_format_none(library) == MPG123_OK;
    bool formats = set;
    long const* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; formats && i < count; ++i)
        formats = mpg123_format(library, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32) == MPG123_OK;
    if (!formats || mpg123_open_feed(library) != MPG123_OK)
        Decoder.reset();
}

platform::Mp3Decoder::~Mp3Decoder() = default;

bool platform::Mp3Decoder::IsReady() const noexcept
{
    return Decoder != nullptr;
}

bool platform::Mp3Decoder::Feed(std::span<unsigned char const> bytes) noexcept
{
    return Decoder && mpg123_feed(Decoder->Library, bytes.data(), bytes.size()) == MPG123_OK;
}

platform::DecodeStep platform::Mp3Decoder::NextFrame(DecodedFrame& frame) noexcept
{
    if (!Decoder)
        return DecodeStep::Failed;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        int const result = mpg123_decode_frame(Decoder->Library, &number, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT) {
            // Told once before the first frame's samples, and again where the stream changes.
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            if (mpg123_getformat(Decoder->Library, &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32)
                return DecodeStep::Failed;
            Decoder->SampleRate = static_cast<std::int32_t>(rate);
            Decoder->Channels = channels;
            continue;
        }
        if (result == MPG123_NEED_MORE)
            return DecodeStep::NeedMore;
        if (result != MPG123_OK)
            return DecodeStep::Failed;
        frame.Position = static_cast<std::int64_t>(mpg123_framepos(Decoder->Library));
        frame.Channels = Decoder->Channels;
        frame.SampleRate = Decoder->SampleRate;
        frame.Samples = std::span(reinterpret_cast<float const*>(audio), bytes / sizeof(float));
        return DecodeStep::FrameDecoded;
    }
}
