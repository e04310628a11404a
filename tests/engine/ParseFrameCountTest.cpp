/*
 * Checks how a typed frame count becomes a number: blanks and NULs are dropped, decimal and
 * hexadecimal forms are read, and text that is malformed, negative or above 2147483647 gives no
 * value.
 */
#include "engine/CutAmount.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(ParseFrameCount, ReadsCountTexts)
{
    using namespace std::string_literals;
    struct Case { std::string Text; std::optional<std::int32_t> Count; };
    // An empty {} means no count. The s suffix keeps what follows a NUL, and the literals are
    // split there because "\02" would be read as one octal escape.
    Case const cases[] = {
        { "0", 0 }, { "007", 7 }, { "1 2", 12 }, { "+5", 5 }, { "-0", 0 }, { " 4 2 ", 42 },
        { "-5", {} }, { "", {} }, { "   ", {} }, { "+", {} }, { "-", {} },
        { "2147483647", 2147483647 }, { "0002147483647", 2147483647 }, { "2147483648", {} },
        { "-2147483648", {} }, { "99999999999999999999", {} },
        { "$1F", 31 }, { "$1f", 31 }, { "x10", 16 }, { "X10", 16 }, { "0x10", 16 }, { "0X10", 16 },
        { "$", {} }, { "0x", {} }, { "x", {} }, { "-$10", {} }, { "+0x10", {} }, { "-0x0", {} },
        { "$7FFFFFFF", 2147483647 }, { "$80000000", {} }, { "$FFFFFFFF", {} }, { "$100000000", {} },
        { "$0000000001", 1 }, { "0x1G", {} }, { "$ 1 0", 16 }, { "0 x10", 16 },
        { "1.5", {} }, { "12a", {} }, { "\t1", {} }, { "1\t", {} }, { "1e3", {} },
        { "1\0" "2"s, 12 }, { "\0\0" "7"s, 7 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.Text << '"');
        EXPECT_EQ(ParseFrameCount(c.Text), c.Count);
    }
}

// The cut comes before blanks are dropped; otherwise 254 blanks and "12" would give 12.
TEST(ParseFrameCount, IgnoresEverythingPastThe255thCharacter)
{
    // The 255th character is the 1; the 2 after it is never read.
    EXPECT_EQ(ParseFrameCount(std::string(254, ' ') + "12"), 1);
    EXPECT_EQ(ParseFrameCount(std::string(255, ' ') + "12"), std::nullopt);
}

TEST(StripBlanks, DropsSpacesAndNulsOnly)
{
    using namespace std::string_literals;
    // The tab stays, which is why ParseFrameCount refuses "\t1".
    EXPECT_EQ(StripBlanks(" a\0b c\t"s), "abc\t");
    EXPECT_EQ(StripBlanks(std::string(300, 'z')).size(), 255u);
    EXPECT_EQ(StripBlanks(std::string(300, ' ')), "");
}
