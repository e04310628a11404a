#pragma once

// The remembered window position and open-dialog folder, kept between runs in "palquin.cfg":
// left edge (signed 32 bits), top edge (signed 32 bits), N (unsigned 16 bits), then N bytes of
// LastFolder; little-endian, no header. They act on the program state and MainForm.

inline constexpr char SettingsFileName[] = "palquin.cfg";

// LastFolder := the home folder; the position centres MainForm's outer size on the primary screen.
void ApplyDefaultSettings();
// Fills SavedLeft, SavedTop and LastFolder from the settings file, or with the defaults after
// any failure (missing, short or unreadable file, or a symbolic link, which is never followed);
// nothing read before a failure survives.
void LoadSettings();
// Pulls SavedLeft and SavedTop onto the primary screen, far edges first, so a window larger than
// the screen stands at 0, and moves MainForm there.
void PlaceMainWindow();
// Once a window manager has framed the shown window: places it again as LoadSettings and
// PlaceMainWindow did, now by its outer size, frame included, which X11 does not give before the
// first showing. A position from the defaults is centred again; a stored one is clamped again.
void PlaceMainWindowByFrame();
// Takes MainForm's position and writes the settings file whole: a new file beside it takes the
// name, replacing the file or symbolic link there, only once it is complete. Failures are silent
// and leave the file at the name as it was. Leaves no file error pending.
void SaveSettings();
