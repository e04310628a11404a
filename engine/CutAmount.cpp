#include "engine/CutAmount.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex digits give all 32 bits, read back as a signed number.
std::optional<std::int32_t> ReadHex(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (char c : digits) {
        int const digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        if (value != 0 || digit != 0)
            ++significant;
        if (significant > 8)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ReadDecimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // One past the largest magnitude, so the sum cannot overflow before the range test.
    constexpr std::int64_t Limit = std::int64_t{ std::numeric_limits<std::int32_t>::max() } + 2;
    std::int64_t magnitude = 0;
    for (char c : text) {
        if (!IsDecimalDigit(c))
            return std::nullopt;
        magnitude = std::min<std::int64_t>(magnitude * 10 + (c - '0'), Limit);
    }
    std::int64_t const value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ReadNumber(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X"))
        return ReadHex(text.substr(2));
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        return ReadHex(text.substr(1));
    return ReadDecimal(text);
}

constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t LongestSeconds = 1'000'000'000;
constexpr std::size_t MostDecimals = 9;

// One or more digits, as a number no larger than LongestSeconds; std::nullopt otherwise.
std::optional<std::int64_t> ReadDigits(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (!IsDecimalDigit(c))
            return std::nullopt;
        value = std::min(value * 10 + (c - '0'), LongestSeconds);
    }
    return value;
}

std::vector<std::string_view> SplitFields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t from = 0;
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', from)) {
        fields.push_back(text.substr(from, colon - from));
        from = colon + 1;
    }
    fields.push_back(text.substr(from));
    return fields;
}

} // namespace

std::string StripBlanks(std::string_view text)
{
    std::string kept;
    kept.reserve(std::min(text.size(), MaximumTextLength));
    for (char c : text) {
        if (c != ' ' && c != '\0')
            kept.push_back(c);
    }
    if (kept.size() > MaximumTextLength)
        kept.resize(MaximumTextLength);
    return kept;
}

std::optional<std::int32_t> ParseFrameCount(std::string_view text)
{
    std::optional<std::int32_t> const value = ReadNumber(StripBlanks(text.substr(0, MaximumTextLength)));
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

std::optional<CutAmount> ParseFrameAmount(std::string_view text)
{
    std::optional<std::int32_t> const frames = ParseFrameCount(text);
    if (!frames)
        return std::nullopt;
    return CutAmount{ *frames, std::nullopt };
}

bool IsTimeText(std::string_view text)
{
    std::string const kept = StripBlanks(text.substr(0, MaximumTextLength));
    return kept.find(':') != std::string::npos || (!kept.empty() && kept.back() == 's');
}

std::optional<std::int64_t> ParseTimeText(std::string_view text)
{
    std::string const kept = StripBlanks(text.substr(0, MaximumTextLength));
    std::string_view body = kept;
    bool const seconds = body.ends_with('s');
    if (seconds)
        body.remove_suffix(1);
    std::vector<std::string_view> fields = SplitFields(body);
    // Either seconds with an 's', or two or three fields without one.
    if (seconds ? fields.size() != 1 : fields.size() < 2 || fields.size() > 3)
        return std::nullopt;

    std::string_view last = fields.back();
    std::int64_t fraction = 0;
    if (std::size_t const point = last.find('.'); point != std::string_view::npos) {
        std::string_view const decimals = last.substr(point + 1);
        if (decimals.empty() || decimals.size() > MostDecimals)
            return std::nullopt;
        std::optional<std::int64_t> const value = ReadDigits(decimals);
        if (!value)
            return std::nullopt;
        fraction = *value;
        for (std::size_t i = decimals.size(); i < MostDecimals; ++i)
            fraction *= 10;
        fields.back() = last.substr(0, point);
    }
    std::int64_t total = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::optional<std::int64_t> const value = ReadDigits(fields[i]);
        if (!value)
            return std::nullopt;
        // Minutes and seconds after a ':' stay below 60.
        if (i > 0 && (fields[i].size() > 2 || *value >= 60))
            return std::nullopt;
        total = std::min(total * 60 + *value, LongestSeconds);
    }
    if (total >= LongestSeconds)
        return std::nullopt;
    return total * NanosecondsPerSecond + fraction;
}

std::optional<CutAmount> ParseCutAmount(std::string_view text)
{
    if (IsTimeText(text)) {
        std::optional<std::int64_t> const time = ParseTimeText(text);
        if (!time)
            return std::nullopt;
        return CutAmount{ 0, time };
    }
    std::optional<std::int32_t> const count = ParseFrameCount(text);
    if (!count)
        return std::nullopt;
    return CutAmount{ *count, std::nullopt };
}

std::int32_t FramesBeforeTime(std::int64_t nanoseconds, std::int32_t samples, std::int32_t sampleRate) noexcept
{
    // Frame i begins at i * samples / sampleRate seconds: the count is the time in samples divided by
    // samples, rounded up. Split at whole seconds, so that no product outgrows 64 bits.
    std::int64_t const wholeSamples = nanoseconds / NanosecondsPerSecond * sampleRate;
    std::int64_t const fractionSamples = nanoseconds % NanosecondsPerSecond * sampleRate; // in billionths
    std::int64_t const whole = wholeSamples / samples;
    std::int64_t const rest = wholeSamples % samples * NanosecondsPerSecond + fractionSamples;
    std::int64_t const perFrame = std::int64_t{ samples } * NanosecondsPerSecond;
    std::int64_t const frames = whole + (rest + perFrame - 1) / perFrame;
    return static_cast<std::int32_t>(std::min<std::int64_t>(frames, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t SampleAtTime(std::int64_t nanoseconds, std::int32_t sampleRate) noexcept
{
    // Split at whole seconds, so that no product outgrows 64 bits.
    std::int64_t const whole = nanoseconds / NanosecondsPerSecond * sampleRate;
    std::int64_t const fraction = nanoseconds % NanosecondsPerSecond * sampleRate; // in billionths
    return whole + (fraction + NanosecondsPerSecond / 2) / NanosecondsPerSecond;
}
