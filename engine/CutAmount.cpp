#include "engine/CutAmount.h"

#include "engine/TrimJob.h"

#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;
constexpr std::int64_t LongestSeconds = 1'000'000'000;
constexpr std::size_t MostDecimals = 9;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One or more digits, as a number no larger than LongestSeconds; std::nullopt otherwise.
std::optional<std::int64_t> ReadDigits(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (!IsDigit(c))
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

bool IsTimeText(std::string_view text)
{
    std::string const kept = StripBlanks(text.substr(0, 255));
    return kept.find(':') != std::string::npos || (!kept.empty() && kept.back() == 's');
}

std::optional<std::int64_t> ParseTimeText(std::string_view text)
{
    std::string const kept = StripBlanks(text.substr(0, 255));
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
