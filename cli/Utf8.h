#pragma once

#include <cstddef>
#include <string_view>

// The length of the UTF-8 sequence that starts text, 0 when none does: a stray continuation byte,
// an overlong form, a surrogate, a code point past U+10FFFF, or a sequence cut short.
std::size_t Utf8SequenceLength(std::string_view text);

// Whether the whole text is UTF-8 by that rule.
bool IsUtf8(std::string_view text);
