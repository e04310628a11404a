// LoadSettings on any file content: exactly the file's values, or all three defaults, never a
// partial load and never a pending error.
#include "main_window/MainUnit.h"
#include "main_window/SettingsFile.h"
#include "platform/BlockFile.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Folder;
std::unique_ptr<QApplication> Application;
std::unique_ptr<TMainForm> Form;
std::int32_t DefaultLeft = 0;
std::int32_t DefaultTop = 0;
std::string DefaultFolder;

std::uint32_t LittleEndian(std::uint8_t const* data, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i)
        value = value << 8 | data[i - 1];
    return value;
}

// Registered after the scratch folder's removal, so it runs before it.
void CloseWindow()
{
    Form.reset();
    Application.reset();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Folder = MakeScratchFolder();
    Check(::mkdir((Folder + "/home").c_str(), 0700) == 0, "the fuzz target can make its home folder");
    // The defaults hang on the home folder and the window's size on the offscreen screen.
    ::setenv("HOME", (Folder + "/home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps argc by reference and may take arguments out: it gets a list of its own.
    static int argc = 1;
    static char name[] = "load_settings_fuzz";
    static char* argv[] = { name, nullptr };
    Application = std::make_unique<QApplication>(argc, argv);
    // A program file in Folder, so the settings file is Folder/palquin.cfg.
    Form = std::make_unique<TMainForm>(ProgramStart{ Folder + "/palquin", "" });
    ApplyDefaultSettings();
    DefaultLeft = SavedLeft;
    DefaultTop = SavedTop;
    DefaultFolder = LastFolder;
    std::atexit(CloseWindow);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    {
        std::ofstream out(Folder + "/palquin.cfg", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
        Check(out.good(), "the fuzz target can write the settings file");
    }
    SavedLeft = 0x5A5A5A5A;
    SavedTop = -0x5A5A5A5A;
    LastFolder = "left from before";
    LoadSettings();
    Check(platform::TakeIoError() == 0, "LoadSettings leaves no error pending");
    std::size_t const folderLength = size >= 10 ? LittleEndian(data + 8, 2) : 0;
    if (size >= 10 && size >= 10 + folderLength) {
        Check(SavedLeft == static_cast<std::int32_t>(LittleEndian(data, 4)), "the left edge is the file's");
        Check(SavedTop == static_cast<std::int32_t>(LittleEndian(data + 4, 4)), "the top edge is the file's");
        Check(LastFolder == std::string(reinterpret_cast<char const*>(data) + 10, folderLength), "the folder is the file's");
    } else {
        Check(SavedLeft == DefaultLeft && SavedTop == DefaultTop && LastFolder == DefaultFolder,
              "a short file gives all three defaults");
    }
    return 0;
}
