#pragma once

#include <string>

// Where the program, its argument, its user and its settings live. Names are 8-bit texts as the
// file system holds them; folders always end in '/'.
namespace platform {

// The full name of the running program's file; "" when it cannot be read.
std::string ExecutablePath();

// The text up to and including its last '/'; "" when there is none.
std::string FolderOf(std::string const& path);

// The first of the program's arguments after its own name, byte for byte as given (a relative
// name stays relative, a name that is not UTF-8 keeps its bytes); "" when there is none. Every
// argument is the user's: one that looks like a toolkit option (-reverse, -style) is a name too.
std::string FirstArgument(int argc, char const* const* argv);

// Whether an entry of that name exists and is not a folder, following links.
bool FileIsPresent(std::string const& name);

// The user's home folder, where a file dialog starts when no other folder is remembered.
std::string HomeFolder();

enum class FolderUse { Reading, Writing };

// Whether the program in programFolder is an installed one: its folder is a PREFIX/bin whose
// PREFIX/share/applications holds the program's desktop entry, as `make install` and the package
// lay it out. Such a folder belongs to every user of the machine.
bool IsInstalledProgram(std::string const& programFolder);

// The folder that keeps the settings file fileName. For an installed program, always the user's
// configuration folder $XDG_CONFIG_HOME/palquin/ (~/.config/palquin/ when that variable is unset,
// empty or relative), so one user's run (root's above all) never decides for the others. For any
// other copy, programFolder when it already holds that file or can be written, so a program kept
// in a folder of its own keeps its settings beside it; otherwise the user's configuration folder.
// For Writing that folder is created when missing; a failure to create it is left for the file
// operations that follow to meet.
std::string SettingsFolder(std::string const& programFolder, std::string const& fileName, FolderUse use);

} // namespace platform
