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
constexpr std::size_t NanosecondDecimals = 9;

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

namespace {

// A time text read whole: the nanoseconds at or below it, and its decimals past the ninth.
std::optional<CutAmount> ReadTime(std::string_view text)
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

    CutAmount time;
    std::string_view last = fields.back();
    std::int64_t fraction = 0;
    if (std::size_t const point = last.find('.'); point != std::string_view::npos) {
        std::string_view decimals = last.substr(point + 1);
        if (decimals.empty() || decimals.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        if (decimals.size() > NanosecondDecimals) {
            std::string_view const finer = decimals.substr(NanosecondDecimals);
            std::size_t const lastSignificant = finer.find_last_not_of('0');
            if (lastSignificant != std::string_view::npos)
                time.FinerDecimals = finer.substr(0, lastSignificant + 1);
            decimals = decimals.substr(0, NanosecondDecimals);
        }
        fraction = *ReadDigits(decimals);
        for (std::size_t i = decimals.size(); i < NanosecondDecimals; ++i)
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
    time.Nanoseconds = total * NanosecondsPerSecond + fraction;
    return time;
}

} // namespace

std::optional<std::int64_t> ParseTimeText(std::string_view text)
{
    std::optional<CutAmount> const time = ReadTime(text);
    if (!time)
        return std::nullopt;
    return time->Nanoseconds;
}

std::optional<CutAmount> ParseCutAmount(std::string_view text)
{
    if (IsTimeText(text))
        return ReadTime(text);
    std::optional<std::int32_t> const count = ParseFrameCount(text);
    if (!count)
        return std::nullopt;
    return CutAmount{ *count, std::nullopt };
}

namespace {

// A time in samples at sampleRate, exactly: the whole samples, and the first decimal of what is
// left of a sample, and whether anything is left at all.
struct TimeInSamples {
    std::int64_t Whole = 0;
    int FirstDecimal = 0;
    bool PartOfASample = false;
};

TimeInSamples InSamples(std::int64_t nanoseconds, std::int32_t sampleRate, std::string_view finerDecimals) noexcept
{
    // The fraction of a second is multiplied out digit by digit, the last first, so that no
    // decimal is lost and no product outgrows 64 bits.
    char digits[NanosecondDecimals];
    std::int64_t fraction = nanoseconds % NanosecondsPerSecond;
    for (std::size_t i = NanosecondDecimals; i-- > 0; fraction /= 10)
        digits[i] = static_cast<char>('0' + fraction % 10);
    TimeInSamples time;
    std::int64_t carry = 0;
    auto const multiply = [&](char digit) {
        std::int64_t const product = (digit - '0') * std::int64_t{ sampleRate } + carry;
        time.FirstDecimal = static_cast<int>(product % 10);
        time.PartOfASample = time.PartOfASample || product % 10 != 0;
        carry = product / 10;
    };
    for (std::size_t i = finerDecimals.size(); i-- > 0;)
        multiply(finerDecimals[i]);
    for (std::size_t i = NanosecondDecimals; i-- > 0;)
        multiply(digits[i]);
    time.Whole = nanoseconds / NanosecondsPerSecond * sampleRate + carry;
    return time;
}

} // namespace

std::int32_t FramesBeforeTime(std::int64_t nanoseconds, std::int32_t samples, std::int32_t sampleRate,
                              std::string_view finerDecimals) noexcept
{
    // Frame i begins at i * samples / sampleRate seconds, before the time T when i * samples is
    // below T * sampleRate: the count is the samples that begin before T, ceil(T * sampleRate),
    // divided by samples and rounded up.
    TimeInSamples const time = InSamples(nanoseconds, sampleRate, finerDecimals);
    std::int64_t const before = time.Whole + (time.PartOfASample ? 1 : 0);
    std::int64_t const frames = (before + samples - 1) / samples;
    return static_cast<std::int32_t>(std::min<std::int64_t>(frames, std::numeric_limits<std::int32_t>::max()));
}

std::int64_t SampleAtTime(std::int64_t nanoseconds, std::int32_t sampleRate, std::string_view finerDecimals) noexcept
{
    TimeInSamples const time = InSamples(nanoseconds, sampleRate, finerDecimals);
    return time.Whole + (time.FirstDecimal >= 5 ? 1 : 0);
}
