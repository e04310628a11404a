/*
 * Gives tests a disposable folder and helpers that move whole files through strings in memory.
 * Setup, reading and writing throw on failure, so a broken fixture stops the test, while cleanup
 * ignores the errors it gets.
 */
#include "tests/support/ScratchFolder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "palquin-test-XXXXXX").string();
    // mkdtemp replaces the six X's inside pattern itself, so Root can be set only after it
    // succeeds.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder");
    Root = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // Folders a test made read-only must be writable again before they can be emptied.
    for (auto const& entry : std::filesystem::recursive_directory_iterator(Root, ignored)) {
        // The iterator enters a folder only when it next advances, so the rights are added just in
        // time.
        if (entry.is_directory(ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(Root, ignored);
}

std::string WriteInput(ScratchFolder const& folder, std::int64_t size,
                       std::initializer_list<std::int64_t> markers, std::string const& name)
{
    std::string const fileName = folder / name;
    std::string content(static_cast<std::size_t>(size), '\0');
    for (std::int64_t position : markers) {
        // Only two bytes are written, as the 00 comes from the zero fill; position + 1 must be
        // below size.
        content[static_cast<std::size_t>(position)] = '\xFF';
        content[static_cast<std::size_t>(position) + 1] = '\xFB';
    }
    WriteWholeFile(fileName, content);
    return fileName;
}

std::string ReadWholeFile(std::string const& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + fileName);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(std::string const& fileName, std::string const& content)
{
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + fileName);
}

std::string ReadRange(std::string const& fileName, std::int64_t begin, std::int64_t end)
{
    // substr cuts short an end past the file's size, but throws when begin is past it.
    return ReadWholeFile(fileName).substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

testing::AssertionResult SameBytes(std::string const& actual, std::string const& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    // When one string is a prefix of the other, the offset is the shorter length: "abc" against
    // "abcd" gives 3.
    std::size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at offset " << at;
}
