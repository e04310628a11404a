/*
 * Builds JSON as plain text, from escaped strings up to objects and arrays. JsonObject escapes its
 * keys but takes values as they are, so a text must pass through JsonString, and a number through
 * a function such as JsonCount, before it is added. Nested objects and arrays go in as the
 * finished text of the inner one.
 */
#include "cli/JsonLine.h"

#include "cli/Utf8.h"

#include <cstdio>

std::string JsonString(std::string_view text)
{
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t const length = Utf8SequenceLength(text.substr(at));
        // Length 0 marks a byte that starts no valid sequence. Each such byte gets its own
        // replacement character, and stepping by one lets the next valid character be found.
        if (length == 0) {
            json += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        char const c = text[at];
        if (length == 1 && (c == '"' || c == '\\')) {
            json += '\\';
            json += c;
        } else if (length == 1 && static_cast<unsigned char>(c) < 0x20) {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            json += escaped;
        } else {
            json.append(text.substr(at, length));
        }
        at += length;
    }
    return json + "\"";
}

// Each three bytes form a 24-bit group, written as four digits of six bits. A last group of one
// byte gives two digits and "==", so "M" becomes "TQ==".
std::string Base64(std::string_view bytes)
{
    static char const digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::size_t const left = bytes.size() - at;
        // The cast to unsigned char comes first, since a negative char would spread its sign over
        // the upper bits of the group.
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
        if (left > 1)
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
        if (left > 2)
            group |= static_cast<unsigned char>(bytes[at + 2]);
        encoded += digits[(group >> 18) & 63];
        encoded += digits[(group >> 12) & 63];
        encoded += left > 1 ? digits[(group >> 6) & 63] : '=';
        encoded += left > 2 ? digits[group & 63] : '=';
    }
    return encoded;
}

std::string JsonCount(std::int64_t value)
{
    return value < 0 ? "null" : std::to_string(value);
}

std::string JsonSeconds(double seconds)
{
    if (seconds < 0)
        return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

JsonObject& JsonObject::Add(std::string_view key, std::string value)
{
    Members.emplace_back(JsonString(key), std::move(value));
    return *this;
}

JsonObject& JsonObject::AddName(std::string_view key, std::string_view name)
{
    Add(key, JsonString(name));
    return Add(std::string(key) + "_base64", IsUtf8(name) ? "null" : JsonString(Base64(name)));
}

std::string JsonObject::Text() const
{
    std::string text = "{";
    for (auto const& [key, value] : Members) {
        // The opening brace is one character, so a greater size means that a member is already
        // there and a comma is due.
        if (text.size() > 1)
            text += ',';
        text += key + ':' + value;
    }
    return text + "}";
}

std::string JsonArray(std::vector<std::string> const& values)
{
    std::string text = "[";
    for (std::string const& value : values) {
        if (text.size() > 1)
            text += ',';
        text += value;
    }
    return text + "]";
}
