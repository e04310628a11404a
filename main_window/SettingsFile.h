#pragma once

// The remembered window position and open-dialog folder, kept between runs in "palquin.cfg":
// left edge (signed 32 bits), top edge (signed 32 bits), N (unsigned 16 bits), then N bytes of
// LastFolder; little-endian, no header. They act on the program state and MainForm.

#include <QMargins>
#include <QPoint>
#include <QSize>

#include <cstdint>

inline constexpr char SettingsFileName[] = "palquin.cfg";
// The user's choices in the window, in a file of their own in palquin.cfg's folder, so that
// palquin.cfg keeps its layout for every program that reads it. Lines of NAME=VALUE text; a line
// the program does not know is passed over, so a later program's choices do no harm. The one
// choices are the tags: "keep-tags=yes" keeps them, any other value or none drops them; and, once the
// user has opened the sound view, whether it is open ("sound-view=open" or "sound-view=closed") and
// the window's client size while it is ("sound-view-size=640x460").
inline constexpr char UserSettingsFileName[] = "palquin-user.cfg";

// The stored position is the window's outer top-left, frame included, as the user sees where the
// window stands; without a window manager there is no frame, and it is the client area's. Placing
// and saving both go through these two, so a window that was not moved comes back where it was.
//
// Where the client area goes so that the frame, frame wide around a client area of clientSize,
// stands at (left, top) pulled onto a screen of screenSize: far edges first, then near edges, so a
// frame larger than the screen stands at 0 and overhangs the far edge. left and top become the
// frame's position so pulled.
QPoint PlacedClientPosition(std::int32_t& left, std::int32_t& top, QSize clientSize, QMargins frame, QSize screen);
// The frame's top-left, the position stored, for a client area at clientPosition.
QPoint SavedFramePosition(QPoint clientPosition, QMargins frame);

// LastFolder := the home folder; the position centres MainForm's outer size on the primary screen.
void ApplyDefaultSettings();
// Fills SavedLeft, SavedTop and LastFolder from the settings file, or with the defaults after
// any failure (missing, short or unreadable file, a symbolic link, which is never followed, or
// anything but a regular file, a FIFO, device or folder, which is never read); nothing read
// before a failure survives.
void LoadSettings();
// Pulls SavedLeft and SavedTop onto the primary screen by the window's outer size, far edges first,
// so a window larger than the screen stands at 0, and moves MainForm's frame there.
void PlaceMainWindow();
// Once a window manager has framed the shown window: places it again as LoadSettings and
// PlaceMainWindow did, now by its outer size, frame included, which X11 does not give before the
// first showing. A position from the defaults is centred again; a stored one is clamped again.
// Returns the frame it placed by.
QMargins PlaceMainWindowByFrame();
// Takes MainForm's outer position and writes the settings file whole: a new file beside it takes the
// name, replacing the file or symbolic link there, only once it is complete; a FIFO, device or
// folder there is left as it is, never opened, and nothing is saved. Failures are silent and
// leave the file at the name as it was. Leaves no file error pending.
void SaveSettings();

// Sets MainForm's KeepTags, SoundViewOpen and SoundViewSize from the user's settings file (the view
// closed, and its size unknown, without their lines): KeepTags checked for "keep-tags=yes", else
// unchecked (missing, unreadable or longer than 4096 bytes, a symbolic link, which is never
// followed, or anything but a regular file, which is never read).
void LoadUserSettings();
// Writes the user's settings file whole from MainForm's KeepTags (and the view's state, once it is
// known), in the one step SaveSettings
// takes: the file at the name keeps its contents until the new one is complete, a FIFO, device or
// folder there is left unopened, and failures are silent. Leaves no file error pending.
void SaveUserSettings();
