#pragma once

#include "platform/BlockFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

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

enum class TagKind { Id3v2, Ape, Id3v1, Lyrics3v2 };

// One tag around the audio.
struct AudioTag {
    TagKind Kind = TagKind::Id3v2;
    std::int64_t Position = 0; // its first byte
    std::int64_t Length = 0;   // header, footer and everything between
    std::int32_t Version = 0;  // ID3v2: the major version (2, 3 or 4); APE: 1000 or 2000; else 0
};

// No more tags than this are listed; a file that chains more is no ordinary file.
inline constexpr std::size_t MostListedTags = 64;

// FindAudioTags, listing the tags it passed over in file order in found, at most MostListedTags.
TagOutcome FindAudioTags(platform::BlockFile& input, std::int64_t size, AudioTags& tags,
                         std::vector<AudioTag>& found) noexcept;
