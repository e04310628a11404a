// ParseFrameCount on any bytes, against a plain restatement of the number rules.
#include "engine/CutAmount.h"
#include "tests/fuzz/FuzzCheck.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The count the rules give for a text already cut to 255 characters and stripped of blanks.
std::optional<std::int32_t> ExpectedCount(std::string_view text)
{
    constexpr std::int64_t Largest = std::numeric_limits<std::int32_t>::max();
    std::string_view digits = text;
    bool hex = false;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        hex = true;
    } else if (digits.starts_with('$') || digits.starts_with('x') || digits.starts_with('X')) {
        digits.remove_prefix(1);
        hex = true;
    }
    bool negative = false;
    if (!hex && (digits.starts_with('+') || digits.starts_with('-'))) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (!(hex ? IsHexDigit(c) : c >= '0' && c <= '9'))
            return std::nullopt;
    }
    // Leading zeros never change the value; past them, a count has at most 10 digits.
    std::size_t const significant = digits.find_first_not_of('0');
    if (significant == std::string_view::npos)
        return 0;
    digits.remove_prefix(significant);
    if (digits.size() > (hex ? 8u : 10u))
        return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // Hex gives 32 bits read as signed, so 80000000 and above are negative; so is any decimal after '-'.
    if (negative || value > Largest)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    std::optional<std::int32_t> const count = ParseFrameCount(text);
    if (count) {
        Check(*count >= 0, "an accepted count is 0 or more");
        Check(ParseFrameCount(std::to_string(*count)) == count, "a count printed in decimal reads back as itself");
    }
    std::string kept;
    for (char c : text.substr(0, 255)) {
        if (c != ' ' && c != '\0')
            kept.push_back(c);
    }
    Check(count == ExpectedCount(kept), "the count is what the number rules give");
    return 0;
}
