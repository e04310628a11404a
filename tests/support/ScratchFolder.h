#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(ScratchFolder const&) = delete;
    ScratchFolder& operator=(ScratchFolder const&) = delete;

    std::filesystem::path const& Path() const { return Root; }
    // The full name of an entry of the folder.
    std::string operator/(std::string const& name) const { return (Root / name).string(); }

private:
    std::filesystem::path Root;
};

// Writes size zero bytes with a marker FF FB 00 at each position; returns the file's name.
std::string WriteInput(ScratchFolder const& folder, std::int64_t size,
                       std::initializer_list<std::int64_t> markers, std::string const& name = "input.mp3");

std::string ReadWholeFile(std::string const& fileName);
void WriteWholeFile(std::string const& fileName, std::string const& content);
// Bytes [begin, end) of a file.
std::string ReadRange(std::string const& fileName, std::int64_t begin, std::int64_t end);

#include <gtest/gtest.h>

// Compares file contents without printing megabytes: says the sizes and the first differing offset.
testing::AssertionResult SameBytes(std::string const& actual, std::string const& expected);
