#pragma once

#include "platform/BlockFile.h"

#include <cstdint>

// Where the audio lies between the tags of an MPEG audio file: after a leading ID3v2 tag (its
// footer included) and before the trailing ID3v1, APEv2 and Lyrics3v2 tags, in any order and
// number. A file without tags has them all empty.
struct AudioTags {
    std::int64_t AudioBegin = 0; // the first byte after the leading tags
    std::int64_t AudioEnd = 0;   // the first byte of the trailing tags, or the size of the file
};

// Whether an output gets the input's leading and trailing tags too.
enum class TagKeeping { DropTags, KeepTags };

enum class TagOutcome {
    TagsFound,       // tags holds where the audio lies
    InputUnreadable, // a read failed or came up short
};

// Reads the tags' headers and footers of the open input, of the given size. A tag whose stated
// size does not fit the file is not taken for one: its bytes stay with the audio.
TagOutcome FindAudioTags(platform::BlockFile& input, std::int64_t size, AudioTags& tags) noexcept;
