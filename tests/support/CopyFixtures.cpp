#include "tests/support/CopyFixtures.h"

#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"

#include <gtest/gtest.h>

std::string PatternedInput(ScratchFolder const& folder, std::string const& name)
{
    std::string content(static_cast<std::size_t>(PatternedInputSize), '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7 + i / 65536) % 251);
    std::string const fileName = folder / name;
    WriteWholeFile(fileName, content);
    return fileName;
}

void ExpectBothClosed()
{
    EXPECT_FALSE(SourceFile.IsOpen());
    EXPECT_FALSE(TrimmedFile.IsOpen());
    EXPECT_EQ(platform::TakeIoError(), 0);
}
