#pragma once

#include <cstdint>
#include <string>

// Frames and tags built byte by byte, for streams no encoder on the machine makes (Layer I and II,
// damaged streams) and for tags it does not write (APEv2, Lyrics3v2).

// One frame: the four header bytes, then zeros up to length bytes (zero side information and
// main data decode as silence and hold no 0xFF).
std::string Frame(std::uint32_t header, std::size_t length);
// count frames of one header, all of that length.
std::string Frames(std::uint32_t header, std::size_t length, int count);

// An info frame of MPEG-1 Layer III at 128 kbit/s and 44.1 kHz (FF FB 90 64, 417 bytes), as the
// encoder writes one: name ("Xing" or "Info") at 36, all four fields (1000 frames, 417001 bytes, a
// seek table of 0, 2, 4 ... 198, quality 80), then a LAME tag at 156, "LAME3.100", with a delay of
// 576 and a padding of 1000 samples (24 03 E8), music length and CRCs still zero.
std::string XingFrame(std::string const& name = "Xing");

// An ID3v2.4 tag of the given total length (at least 20 with a footer, 10 without).
std::string Id3v2Tag(std::size_t length, bool footer);
// An ID3v1 tag: "TAG" and 125 bytes of title, artist and the rest.
std::string Id3v1Tag();
// An APEv2 tag with one item, with a header or without.
std::string ApeTag(bool header);
// A Lyrics3v2 tag with one field.
std::string Lyrics3Tag();
