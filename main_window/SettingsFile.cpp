#include "main_window/SettingsFile.h"

#include "main_window/MainUnit.h"
#include "platform/BlockFile.h"
#include "platform/OutputFile.h"
#include "platform/Paths.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

constexpr std::size_t LongestFolder = 65535;
// The user's settings are a few short lines; a file longer than this is none of ours.
constexpr std::size_t LongestUserSettings = 4096;
constexpr char KeepTagsLine[] = "keep-tags=yes";
constexpr char DropTagsLine[] = "keep-tags=no";
// The sound view: open or closed, and the window's client size while open ("640x460"). Written
// only once the user has opened the view, so a file of a user who never has keeps its one line.
constexpr char ViewOpenLine[] = "sound-view=open";
constexpr char ViewClosedLine[] = "sound-view=closed";
constexpr char ViewSizeKey[] = "sound-view-size=";
// A size beyond this is no window's; the line is passed over.
constexpr int LargestViewSide = 32767;

std::optional<QSize> ReadViewSize(std::string const& value)
{
    std::size_t const by = value.find('x');
    if (by == std::string::npos || by == 0 || by + 1 == value.size() || value.size() > 11)
        return std::nullopt;
    int sides[2] = { 0, 0 };
    std::string const parts[2] = { value.substr(0, by), value.substr(by + 1) };
    for (int index = 0; index < 2; ++index) {
        for (char digit : parts[index]) {
            if (digit < '0' || digit > '9')
                return std::nullopt;
            sides[index] = sides[index] * 10 + (digit - '0');
            if (sides[index] > LargestViewSide)
                return std::nullopt;
        }
    }
    if (sides[0] == 0 || sides[1] == 0)
        return std::nullopt;
    return QSize(sides[0], sides[1]);
}

// Whether the position came from the defaults rather than the settings file.
bool PositionIsDefault = false;
// The stored position before any clamp: each placement pulls it onto the screen afresh, by the
// frame known at that time.
std::int32_t StoredLeft = 0;
std::int32_t StoredTop = 0;

// The whole primary screen, not its work area: a window may stand over a panel.
QSize ScreenSize()
{
    return QGuiApplication::primaryScreen()->geometry().size();
}

// The shown window as the window system has it. A QWidget learns of the frame a window manager
// put around it only with the next move reported to it, which may never come; its QWindow knows
// at once.
QWindow* ShownWindow()
{
    QWindow* const window = MainForm->windowHandle();
    return window != nullptr && window->isVisible() ? window : nullptr;
}

// The frame around the client area, as far as the window system knows it yet: none before the
// window system's window is made; on X11 none before a window manager has framed the shown
// window, and none at all without a window manager.
QMargins FrameMargins()
{
    if (QWindow const* const window = MainForm->windowHandle())
        return window->frameMargins();
    return QMargins();
}

// Where the client area stands now.
QPoint ClientPosition()
{
    if (QWindow const* const window = ShownWindow())
        return window->position();
    return MainForm->geometry().topLeft();
}

std::uint32_t FromLittleEndian(unsigned char const* bytes, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t index = count; index > 0; --index)
        value = value << 8 | bytes[index - 1];
    return value;
}

void ToLittleEndian(std::uint32_t value, unsigned char* bytes, std::size_t count)
{
    for (std::size_t index = 0; index < count; ++index, value >>= 8)
        bytes[index] = static_cast<unsigned char>(value & 0xFF);
}

std::string SettingsPath(platform::FolderUse use)
{
    return platform::SettingsFolder(ExeDir, SettingsFileName, use) + SettingsFileName;
}

// Beside palquin.cfg, wherever that goes.
std::string UserSettingsPath(platform::FolderUse use)
{
    return platform::SettingsFolder(ExeDir, SettingsFileName, use) + UserSettingsFileName;
}

// Centres the window, frame wide around its client area, on the screen.
void CentreByWindowSize(QMargins frame)
{
    QSize const window = MainForm->size().grownBy(frame);
    // Integer division truncates toward zero: a difference of -5 gives -2.
    SavedLeft = (ScreenSize().width() - window.width()) / 2;
    SavedTop = (ScreenSize().height() - window.height()) / 2;
    PositionIsDefault = true;
}

// Pulls SavedLeft and SavedTop onto the screen by the window's outer size, frame wide around its
// client area, and moves the window there.
void PlaceByFrame(QMargins frame)
{
    QPoint const client = PlacedClientPosition(SavedLeft, SavedTop, MainForm->size(), frame, ScreenSize());
    // Always by the client area: a position that includes the frame is read differently by each
    // window manager (openbox takes it for the client area's), and one that excludes it asks them
    // all for the same thing, static gravity.
    if (QWindow* const window = ShownWindow())
        window->setPosition(client);
    else
        MainForm->setGeometry(QRect(client, MainForm->size()));
}

} // namespace

void ApplyDefaultSettings()
{
    LastFolder = platform::HomeFolder();
    CentreByWindowSize(FrameMargins());
}

void LoadSettings()
{
    platform::BlockFile settingsFile;
    unsigned char left[4] = {};
    unsigned char top[4] = {};
    unsigned char length[2] = {};
    // Each step runs even after a failure; the one test at the end sees every failure. A symbolic
    // link at the name is refused like a missing file: the settings are read only as themselves,
    // never from wherever a link planted there leads. So is anything but a regular file, unread:
    // a FIFO's read would hold the window's start until its writer wrote or went, and a device
    // gives whatever it makes.
    platform::OpenForReading(settingsFile, SettingsPath(platform::FolderUse::Reading), platform::Links::Refuse,
                             platform::Kinds::RegularFileOnly);
    platform::ReadBlock(settingsFile, left, sizeof left);
    platform::ReadBlock(settingsFile, top, sizeof top);
    platform::ReadBlock(settingsFile, length, sizeof length);
    std::string folder(FromLittleEndian(length, sizeof length), '\0');
    if (!folder.empty())
        platform::ReadBlock(settingsFile, folder.data(), folder.size());
    platform::CloseBlockFile(settingsFile);
    if (platform::TakeIoError() != 0) {
        ApplyDefaultSettings();
        return;
    }
    SavedLeft = static_cast<std::int32_t>(FromLittleEndian(left, sizeof left));
    SavedTop = static_cast<std::int32_t>(FromLittleEndian(top, sizeof top));
    StoredLeft = SavedLeft;
    StoredTop = SavedTop;
    LastFolder = std::move(folder);
    PositionIsDefault = false;
}

QPoint PlacedClientPosition(std::int32_t& left, std::int32_t& top, QSize clientSize, QMargins frame, QSize screen)
{
    QSize const window = clientSize.grownBy(frame);
    // 64-bit sums, so a stored edge near the 32-bit limit is pulled back like any other.
    if (screen.height() < std::int64_t{ top } + window.height())
        top = screen.height() - window.height();
    if (screen.width() < std::int64_t{ left } + window.width())
        left = screen.width() - window.width();
    if (top < 0)
        top = 0;
    if (left < 0)
        left = 0;
    return QPoint(left + frame.left(), top + frame.top());
}

QPoint SavedFramePosition(QPoint clientPosition, QMargins frame)
{
    return clientPosition - QPoint(frame.left(), frame.top());
}

void PlaceMainWindow()
{
    PlaceByFrame(FrameMargins());
}

QMargins PlaceMainWindowByFrame()
{
    QMargins const frame = FrameMargins();
    if (!PositionIsDefault) {
        SavedLeft = StoredLeft;
        SavedTop = StoredTop;
    } else if (!frame.isNull()) {
        // Without a frame the default stays where creation centred it, by the designed size.
        CentreByWindowSize(frame);
    }
    PlaceByFrame(frame);
    return frame;
}

void SaveSettings()
{
    std::string const name = SettingsPath(platform::FolderUse::Writing);
    // Written to a new file beside the old one and named only once whole, in one step that
    // replaces the file or symbolic link at the name: a save cut short leaves the old file as it
    // was, and a link there is never written through.
    platform::NewFile settingsFile;
    // A file kept private stays so; a new one is made as any file is.
    platform::CreateNewFileBeside(settingsFile, name, platform::PermissionsAt(name, 0666));
    if (platform::TakeIoError() != 0)
        return; // nothing was made, and the old file, if any, keeps its contents
    QPoint const saved = SavedFramePosition(ClientPosition(), FrameMargins());
    SavedLeft = saved.x();
    SavedTop = saved.y();
    unsigned char position[4];
    ToLittleEndian(static_cast<std::uint32_t>(SavedLeft), position, sizeof position);
    platform::WriteBlock(settingsFile.File, position, sizeof position);
    ToLittleEndian(static_cast<std::uint32_t>(SavedTop), position, sizeof position);
    platform::WriteBlock(settingsFile.File, position, sizeof position);
    if (LastFolder.size() > LongestFolder)
        LastFolder = platform::HomeFolder();
    unsigned char length[2];
    ToLittleEndian(static_cast<std::uint32_t>(LastFolder.size()), length, sizeof length);
    platform::WriteBlock(settingsFile.File, length, sizeof length);
    platform::WriteBlock(settingsFile.File, LastFolder.data(), LastFolder.size());
    // A failed write is not reported: the new file is dropped and the old one stays.
    if (platform::TakeIoError() != 0)
        return;
    platform::GiveName(settingsFile, name);
    platform::TakeIoError();
}

void LoadUserSettings()
{
    platform::BlockFile settingsFile;
    // Refused unread, as palquin.cfg is: a link, a FIFO or a device.
    platform::OpenForReading(settingsFile, UserSettingsPath(platform::FolderUse::Reading), platform::Links::Refuse,
                             platform::Kinds::RegularFileOnly);
    std::string text(LongestUserSettings + 1, '\0');
    std::size_t const read = platform::ReadBlock(settingsFile, text.data(), text.size());
    bool const whole = platform::AtEndOfFile(settingsFile);
    platform::CloseBlockFile(settingsFile);
    // A file shorter than the buffer ends the read early, which is no failure here.
    int const failure = platform::TakeIoError();
    bool keep = false;
    std::optional<bool> viewOpen;
    std::optional<QSize> viewSize;
    if ((failure == 0 || failure == platform::ReadPastEndError) && whole && read <= LongestUserSettings) {
        text.resize(read);
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string const line = text.substr(at, end - at);
            if (line == KeepTagsLine)
                keep = true;
            else if (line == DropTagsLine)
                keep = false;
            else if (line == ViewOpenLine)
                viewOpen = true;
            else if (line == ViewClosedLine)
                viewOpen = false;
            else if (line.starts_with(ViewSizeKey)) {
                if (std::optional<QSize> const size = ReadViewSize(line.substr(sizeof ViewSizeKey - 1)))
                    viewSize = size;
            }
            at = end + 1;
        }
    }
    MainForm->KeepTags->setChecked(keep);
    MainForm->SoundViewOpen = viewOpen.value_or(false);
    // Known once a line told of the view: the next save keeps telling of it.
    MainForm->SoundViewSize = viewSize ? *viewSize : viewOpen ? QSize(0, 0) : QSize();
}

void SaveUserSettings()
{
    std::string const name = UserSettingsPath(platform::FolderUse::Writing);
    platform::NewFile settingsFile;
    platform::CreateNewFileBeside(settingsFile, name, platform::PermissionsAt(name, 0666));
    if (platform::TakeIoError() != 0)
        return;
    std::string text = std::string(MainForm->KeepTags->isChecked() ? KeepTagsLine : DropTagsLine) + "\n";
    // A size of 0 x 0 is a view told of but never opened at a size.
    QSize const view = MainForm->SoundViewSize;
    if (view.isValid() || MainForm->SoundViewOpen) {
        text += MainForm->SoundViewOpen ? ViewOpenLine : ViewClosedLine;
        text += '\n';
        if (view.width() > 0 && view.height() > 0) {
            text += ViewSizeKey;
            text += std::to_string(view.width());
            text += 'x';
            text += std::to_string(view.height());
            text += '\n';
        }
    }
    platform::WriteBlock(settingsFile.File, text.data(), text.size());
    if (platform::TakeIoError() != 0)
        return;
    platform::GiveName(settingsFile, name);
    platform::TakeIoError();
}
