#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The pieces of palquin-trim --json: one object a line, UTF-8 with nothing but ASCII escaped.

// The text as a JSON string. A byte that is not part of UTF-8 becomes U+FFFD, so that every line
// is valid JSON for every reader; JsonName keeps such a text whole beside it.
std::string JsonString(std::string_view text);
// The bytes in base64 (RFC 4648, with padding).
std::string Base64(std::string_view bytes);
// A whole number, or null below 0, which stands for "not known".
std::string JsonCount(std::int64_t value);
// Seconds with six decimals, or null below 0.
std::string JsonSeconds(double seconds);

// A JSON object, its members in the order added, each value already JSON.
class JsonObject {
public:
    JsonObject& Add(std::string_view key, std::string value);
    // A file name: key as a JSON string, and key_base64 holding its bytes in base64 when they are
    // not UTF-8 (so that the string had to replace some), else null.
    JsonObject& AddName(std::string_view key, std::string_view name);
    std::string Text() const;

private:
    std::vector<std::pair<std::string, std::string>> Members;
};

// The values as a JSON array.
std::string JsonArray(std::vector<std::string> const& values);
