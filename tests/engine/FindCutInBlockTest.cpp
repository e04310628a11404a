/*
 * Checks FindCutInBlock against a plain model that asks IsFrameMarkerAt at one offset after
 * another. Each test fills the shared BlockBuffer with patterns, edge placements or random bytes,
 * then ExpectSameAsModel runs both scan directions with counts around the number of markers
 * present. A count is the number of markers to skip, so the model's answer is the marker at that
 * index of its list. PrepareBlockBuffer has to run before the block is filled, because the results
 * near the block's end depend on the guard bytes behind it.
 */
#include "engine/FrameMarkerScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The model: IsFrameMarkerAt at every offset, in the order each scan takes them.
std::vector<std::size_t> LiteralMarkers(ScanDirection direction)
{
    std::vector<std::size_t> markers;
    if (direction == ScanDirection::Forward) {
        for (std::size_t offset = 0; offset < BlockSize; ++offset)
            if (IsFrameMarkerAt(offset))
                markers.push_back(offset);
    } else {
        // The backward scan leaves out offset 0 and the block's last offset. Stopping at 1 also
        // keeps the unsigned offset from wrapping below zero.
        for (std::size_t offset = BlockSize - 2; offset >= 1; --offset)
            if (IsFrameMarkerAt(offset))
                markers.push_back(offset);
    }
    return markers;
}

// Runs the search on the block in BlockBuffer for counts around every interesting number of markers
// and checks each answer and what is left of the count against the model.
void ExpectSameAsModel(std::string const& what)
{
    for (ScanDirection const direction : { ScanDirection::Forward, ScanDirection::Backward }) {
        std::vector<std::size_t> const markers = LiteralMarkers(direction);
        auto const seen = static_cast<std::int32_t>(markers.size());
        for (std::int32_t count : { 0, 1, 2, seen / 2, seen - 1, seen, seen + 1, 2147483647 }) {
            // A block without markers makes seen - 1 negative, which is not a count the search is
            // asked for.
            if (count < 0)
                continue;
            SCOPED_TRACE(testing::Message() << what << (direction == ScanDirection::Forward ? ", forward" : ", backward")
                                            << ", count " << count << " of " << seen << " markers");
            // The search counts this down, so each run gets its own copy. With 5 markers in the
            // block, a count of 7 finds no cut and leaves 2 to skip in the next block; a count of
            // 5 also finds none and leaves 0, so the next block's first marker would be the cut.
            std::int32_t remaining = count;
            std::optional<std::size_t> const cut = FindCutInBlock(BlockBuffer.data(), direction, remaining);
            if (count < seen) {
                // Stops this helper before an empty result is dereferenced below.
                ASSERT_TRUE(cut.has_value());
                EXPECT_EQ(*cut, markers[static_cast<std::size_t>(count)]);
                EXPECT_EQ(remaining, 0);
            } else {
                EXPECT_FALSE(cut.has_value());
                EXPECT_EQ(remaining, count - seen);
            }
        }
    }
}

void FillBlock(std::vector<unsigned char> const& pattern)
{
    // The loop writes the block's BlockSize bytes and no more, so the guard bytes set here stay in
    // place. The pattern must not be empty, as its size is the divisor.
    PrepareBlockBuffer();
    for (std::size_t i = 0; i < BlockSize; ++i)
        BlockBuffer[i] = pattern[i % pattern.size()];
}

void PutAt(std::size_t offset, std::vector<unsigned char> const& bytes)
{
    // Bytes that would fall past the block are dropped rather than written over the guard bytes.
    for (std::size_t i = 0; i < bytes.size() && offset + i < BlockSize; ++i)
        BlockBuffer[offset + i] = bytes[i];
}

} // namespace

TEST(FindCutInBlock, AgreesWithTheModelOnAdversarialBlocks)
{
    struct Case { char const* What; std::vector<unsigned char> Pattern; };
    Case const cases[] = {
        { "all FF", { 0xFF } },
        { "all zero", { 0x00 } },
        { "FF FB FF repeated: no marker", { 0xFF, 0xFB, 0xFF } },
        { "FF FB repeated: each third byte is FF", { 0xFF, 0xFB } },
        { "FF FF FB repeated: a marker one byte in", { 0xFF, 0xFF, 0xFB } },
        { "FF FB FB repeated", { 0xFF, 0xFB, 0xFB } },
        { "FF FB 00 repeated: markers three bytes apart", { 0xFF, 0xFB, 0x00 } },
        { "runs of FF before FB 90", { 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFB, 0x90, 0x64, 0x00 } },
        { "a frame header every 417 bytes", [] {
              // Headers land at 0, 417 and so on up to 157 * 417 = 65469, which makes 158 markers
              // forward and 157 backward, where offset 0 is left out. The filler 0x55 adds no
              // others.
              std::vector<unsigned char> frame(417, 0x55);
              frame[0] = 0xFF; frame[1] = 0xFB; frame[2] = 0x90; frame[3] = 0x64;
              return frame;
          }() },
    };
    for (auto const& c : cases) {
        FillBlock(c.Pattern);
        ExpectSameAsModel(c.What);
    }
}

TEST(FindCutInBlock, AgreesWithTheModelAtEveryEdgeOffset)
{
    // FF FB 00 just fits at 65533 and is a marker there. At 65534 its last byte is dropped, the
    // guard byte FF becomes the third byte, and there is no marker.
    std::size_t const edges[] = { 0, 1, 2, 3, 65531, 65532, 65533, 65534, 65535 };
    std::vector<unsigned char> const tails[] = { { 0xFF, 0xFB, 0x00 }, { 0xFF, 0xFB, 0xFF }, { 0xFF, 0xFF, 0xFB, 0x00 }, { 0xFF, 0xFB } };
    for (std::size_t edge : edges) {
        for (auto const& tail : tails) {
            // A lone pattern on zeros, and the same on a block that ends or starts in FF.
            for (unsigned char fill : { 0x00, 0xFB }) {
                FillBlock({ fill });
                PutAt(100, { 0xFF, 0xFB, 0x01 }); // one marker well inside, so counts of 1 mean something
                PutAt(edge, tail);
                ExpectSameAsModel(testing::PrintToString(tail.size()) + " bytes at " + std::to_string(edge)
                                  + " on " + std::to_string(fill));
            }
        }
    }
}

TEST(FindCutInBlock, AgreesWithTheModelOnRandomBlocks)
{
    std::mt19937 random(20241215); // fixed: a failure repeats
    // Bytes drawn mostly from FF, FB and one other value make markers, near-markers and runs common.
    std::vector<std::vector<unsigned char>> const alphabets = { { 0xFF, 0xFB, 0x00 }, { 0xFF, 0xFF, 0xFF, 0xFB, 0x12 }, {} };
    for (int round = 0; round < 60; ++round) {
        // The alphabets take turns, so 60 rounds give each of the three 20 blocks. The empty one
        // stands for bytes of any value.
        auto const& alphabet = alphabets[static_cast<std::size_t>(round) % alphabets.size()];
        PrepareBlockBuffer();
        for (std::size_t i = 0; i < BlockSize; ++i) {
            unsigned const draw = random();
            BlockBuffer[i] = alphabet.empty() ? static_cast<unsigned char>(draw)
                                              : alphabet[draw % alphabet.size()];
        }
        ExpectSameAsModel("random block " + std::to_string(round));
    }
}
