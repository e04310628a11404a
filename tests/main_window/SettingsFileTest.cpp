#include "main_window/SettingsFile.h"
#include "tests/main_window/WindowTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Left 100, top 50, folder "c:\".
std::string const Example = Bytes({ 0x64, 0, 0, 0, 0x32, 0, 0, 0, 3, 0, 'c', ':', '\\' });

// Each test gets a home folder of its own, the default LastFolder.
class SettingsTest : public testing::Test {
protected:
    ScratchFolder Folder;
    ScopedEnvironment Home{ "HOME", Folder / "home" };
    ScopedEnvironment ConfigHome{ "XDG_CONFIG_HOME", std::nullopt };
    std::string const HomeFolder = Folder / "home/";
    std::string const SettingsFile = Folder / "palquin.cfg";

    // With something other than a regular file at the settings name: a load gives the defaults
    // and a save leaves that thing as it was, nothing beside it, each ending without waiting on
    // it. release must free a load or save stuck at the name. Needs a form.
    void ExpectNeitherReadNorReplaced(std::function<void()> const& release);
};

// A descriptor the test holds, closed at the end of its scope.
class HeldDescriptor {
public:
    explicit HeldDescriptor(int descriptor = -1) : Descriptor(descriptor) {}
    ~HeldDescriptor() { Close(); }
    HeldDescriptor(HeldDescriptor const&) = delete;
    HeldDescriptor& operator=(HeldDescriptor const&) = delete;
    void Close()
    {
        if (Descriptor >= 0)
            ::close(Descriptor);
        Descriptor = -1;
    }
    int Descriptor;
};

// Runs action on a thread of its own and waits for its end, for a minute at most, so that an
// action stuck on a FIFO fails the test instead of holding it for ever: one still running then is
// freed by release. Whether the action had ended within the minute.
bool EndsInTime(std::function<void()> const& action, std::function<void()> const& release)
{
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::thread thread([&] {
        action();
        ended.set_value();
    });
    bool const inTime = end.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    if (!inTime)
        release();
    thread.join();
    return inTime;
}

void SettingsTest::ExpectNeitherReadNorReplaced(std::function<void()> const& release)
{
    struct stat before {};
    ASSERT_EQ(::lstat(SettingsFile.c_str(), &before), 0);
    SavedLeft = 1;
    SavedTop = 2;
    LastFolder = "/music/";
    EXPECT_TRUE(EndsInTime(LoadSettings, release)) << "the load was still waiting after a minute";
    // The defaults: (800 - 207) / 2 and (800 - 227) / 2.
    EXPECT_EQ(Current(), (Settings{ 296, 286, HomeFolder }));
    LastFolder = "/music/";
    EXPECT_TRUE(EndsInTime(SaveSettings, release)) << "the save was still waiting after a minute";
    struct stat after {};
    ASSERT_EQ(::lstat(SettingsFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(Folder.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{ "palquin.cfg" });
}

} // namespace

TEST_F(SettingsTest, CreationTakesStoredPositionAndFolder)
{
    WriteWholeFile(SettingsFile, Example);
    auto form = MakeForm(Folder);
    EXPECT_EQ(Current(), (Settings{ 100, 50, "c:\\" }));
    EXPECT_EQ(form->pos(), QPoint(100, 50));
}

TEST_F(SettingsTest, AnyReadFailureGivesDefaultsForAll)
{
    struct Case {
        char const* What;
        std::optional<std::string> Content; // nullopt: palquin.cfg is a folder
    };
    Case const cases[] = {
        { "no file", "" }, // removed below
        { "9 bytes", Example.substr(0, 9) },
        { "N beyond the end", Bytes({ 0x64, 0, 0, 0, 0x32, 0, 0, 0, 5, 0, 'c', ':', '\\' }) },
        { "a folder", std::nullopt },
    };
    QSize const screen = QApplication::primaryScreen()->geometry().size();
    ASSERT_EQ(screen, QSize(800, 800)); // the offscreen screen the centres below assume
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove_all(SettingsFile);
        if (!c.Content)
            std::filesystem::create_directory(SettingsFile);
        else if (std::string(c.What) != "no file")
            WriteWholeFile(SettingsFile, *c.Content);
        auto form = MakeForm(Folder);
        // (800 - 207) / 2 and (800 - 227) / 2; the whole position read before the failure is lost.
        EXPECT_EQ(Current(), (Settings{ 296, 286, HomeFolder }));
        EXPECT_EQ(form->pos(), QPoint(296, 286));
    }
}

TEST_F(SettingsTest, OnlyARegularFileIsReadOrReplaced)
{
    struct Case {
        char const* What;
        bool Fifo;           // else a folder
        bool Writer;         // the test holds the FIFO open for writing
        std::string Written; // what that writer put into it
    };
    Case const cases[] = {
        // Read, it holds the load until its writer writes or goes, and the window's start with it.
        { "a FIFO whose writer never writes", true, true, "" },
        // Read, its bytes would be taken for settings: a regular file's are the only ones taken.
        { "a FIFO holding the bytes of a settings file", true, true, Example },
        { "a FIFO with no writer", true, false, "" },
        { "a folder", false, false, "" },
    };
    auto form = MakeForm(Folder);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove_all(SettingsFile);
        if (c.Fifo) {
            ASSERT_EQ(::mkfifo(SettingsFile.c_str(), 0600), 0);
        } else {
            std::filesystem::create_directory(SettingsFile);
        }
        // Read and write at once: opens without waiting for a reader, and holds the FIFO open as
        // a writer does.
        HeldDescriptor writer(c.Writer ? ::open(SettingsFile.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1);
        ASSERT_EQ(writer.Descriptor >= 0, c.Writer);
        if (!c.Written.empty()) {
            ASSERT_EQ(::write(writer.Descriptor, c.Written.data(), c.Written.size()),
                      static_cast<ssize_t>(c.Written.size()));
        }
        // A load stuck reading sees the end once the writer goes; a save stuck opening the FIFO to
        // write is let through by a reader, which stays until the save is joined.
        HeldDescriptor reader;
        auto const release = [&] {
            writer.Close();
            if (c.Fifo && reader.Descriptor < 0)
                reader.Descriptor = ::open(SettingsFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        };
        ExpectNeitherReadNorReplaced(release);
        // The FIFO holds what its writer put into it, no byte taken and none added.
        if (c.Writer && writer.Descriptor >= 0) {
            char bytes[64];
            ssize_t const got = ::read(writer.Descriptor, bytes, sizeof bytes);
            EXPECT_EQ(got < 0 ? std::string() : std::string(bytes, static_cast<std::size_t>(got)), c.Written);
        }
    }
}

TEST_F(SettingsTest, DeviceIsNeitherReadNorReplaced)
{
    auto form = MakeForm(Folder);
    // A device like /dev/zero, which reads as a whole settings file of zeros.
    if (::mknod(SettingsFile.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0)
        GTEST_SKIP() << "this process may not make a device: " << std::strerror(errno);
    ExpectNeitherReadNorReplaced([] {});
}

TEST_F(SettingsTest, TenBytesGiveEmptyFolder)
{
    WriteWholeFile(SettingsFile, Example.substr(0, 8) + Bytes({ 0, 0 }));
    auto form = MakeForm(Folder);
    EXPECT_EQ(Current(), (Settings{ 100, 50, "" }));
}

TEST_F(SettingsTest, ClosingRewritesFileWithoutTrailingBytes)
{
    WriteWholeFile(SettingsFile, Example + "junk");
    auto form = MakeForm(Folder);
    EXPECT_EQ(Current(), (Settings{ 100, 50, "c:\\" }));
    ShowAndActivate(*form);
    std::vector<SeenBox> const boxes = RunClosingBoxes([&] { form->close(); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ReadWholeFile(SettingsFile), Example);
}

TEST_F(SettingsTest, ASavedFileKeepsThePermissionsOfTheOneItReplaces)
{
    using std::filesystem::perms;
    WriteWholeFile(SettingsFile, Example);
    std::filesystem::permissions(SettingsFile, perms::owner_read | perms::owner_write);
    auto form = MakeForm(Folder);
    ShowAndActivate(*form);
    RunClosingBoxes([&] { form->close(); });
    EXPECT_EQ(std::filesystem::status(SettingsFile).permissions(), perms::owner_read | perms::owner_write);
}

TEST_F(SettingsTest, SavingWritesPositionAndFolder)
{
    struct Case {
        QPoint Position;
        std::string Folder;
        std::string File;
    };
    Case const cases[] = {
        { { -8, 33 }, "", Bytes({ 0xF8, 0xFF, 0xFF, 0xFF, 0x21, 0, 0, 0, 0, 0 }) },
        { { 300, 70000 }, "/a b/\xC3\xBC/", Bytes({ 0x2C, 1, 0, 0, 0x70, 0x11, 1, 0, 8, 0 }) + "/a b/\xC3\xBC/" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("folder \"" + c.Folder + '"');
        auto form = MakeForm(Folder);
        form->move(c.Position);
        LastFolder = c.Folder;
        SaveSettings();
        EXPECT_EQ(ReadWholeFile(SettingsFile), c.File);
        LoadSettings();
        EXPECT_EQ(Current(), (Settings{ c.Position.x(), c.Position.y(), c.Folder }));
    }
}

TEST_F(SettingsTest, OverLongFolderIsSavedAsHome)
{
    struct Case {
        std::size_t Length;
        bool Kept;
    };
    Case const cases[] = { { 65535, true }, { 65536, false } };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Length << " characters");
        auto form = MakeForm(Folder);
        form->move(1, 2);
        std::string const folder(c.Length, 'x');
        LastFolder = folder;
        SaveSettings();
        std::string const expectedFolder = c.Kept ? folder : HomeFolder;
        EXPECT_EQ(LastFolder, expectedFolder);
        std::string const length = Bytes({ static_cast<int>(expectedFolder.size() & 0xFF),
                                           static_cast<int>(expectedFolder.size() >> 8) });
        EXPECT_EQ(ReadWholeFile(SettingsFile), Bytes({ 1, 0, 0, 0, 2, 0, 0, 0 }) + length + expectedFolder);
    }
}

TEST_F(SettingsTest, PlacementPullsWindowOntoScreen)
{
    struct Case {
        std::int32_t Left, Top;
        QSize Window;
        QPoint Placed;
    };
    // The offscreen screen is 800 x 800.
    Case const cases[] = {
        { 100, 50, { 207, 227 }, { 100, 50 } },
        { -300, -40, { 207, 227 }, { 0, 0 } },
        { 593, 573, { 207, 227 }, { 593, 573 } }, // right and bottom edges on the screen's
        { 594, 574, { 207, 227 }, { 593, 573 } },
        { 2000, 2147483647, { 207, 227 }, { 593, 573 } },
        { 2147483647, -2147483647 - 1, { 207, 227 }, { 593, 0 } },
        { 10, 20, { 900, 227 }, { 0, 20 } }, // wider than the screen: at 0, over the right edge
        { 10, 20, { 207, 900 }, { 10, 0 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.Left << ", " << c.Top);
        auto form = MakeForm(Folder);
        form->setFixedSize(c.Window);
        SavedLeft = c.Left;
        SavedTop = c.Top;
        PlaceMainWindow();
        EXPECT_EQ(QPoint(SavedLeft, SavedTop), c.Placed);
        EXPECT_EQ(form->pos(), c.Placed);
    }
}

TEST_F(SettingsTest, DefaultsCentreTruncatingTowardZero)
{
    auto form = MakeForm(Folder);
    form->setFixedSize(901, 805);
    ApplyDefaultSettings();
    // (800 - 901) / 2 = -50.5 and (800 - 805) / 2 = -2.5, both cut toward zero.
    EXPECT_EQ(Current(), (Settings{ -50, -2, HomeFolder }));
    PlaceMainWindow();
    EXPECT_EQ(form->pos(), QPoint(0, 0));
}

TEST_F(SettingsTest, UnwritableSettingsCloseSilently)
{
    // Even root cannot create a file where a folder of that name stands.
    std::filesystem::create_directory(SettingsFile);
    auto form = MakeForm(Folder);
    ShowAndActivate(*form);
    std::vector<SeenBox> const boxes = RunClosingBoxes([&] { EXPECT_TRUE(form->close()); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(std::filesystem::is_directory(SettingsFile));
    EXPECT_FALSE(std::filesystem::exists(Folder / "home"));
}

TEST_F(SettingsTest, UnwritableProgramFolderUsesUserConfiguration)
{
    struct Case {
        std::optional<std::string> ConfigHome;
        std::string Expected; // under the scratch folder
    };
    Case const cases[] = {
        { Folder / "config", "config/palquin/palquin.cfg" },
        { std::nullopt, "home/.config/palquin/palquin.cfg" },
        { "", "home/.config/palquin/palquin.cfg" },
        { "relative", "home/.config/palquin/palquin.cfg" }, // only an absolute path counts
    };
    // A program folder that cannot be written: its name runs through a plain file.
    WriteWholeFile(Folder / "program", "");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Expected);
        ScopedEnvironment configHome("XDG_CONFIG_HOME", c.ConfigHome);
        std::filesystem::remove_all(Folder / "config");
        std::filesystem::remove_all(Folder / "home");
        {
            TMainForm form(ProgramStart{ Folder / "program/palquin", "" });
            form.move(12, 34);
            LastFolder = "/music/";
            form.close();
        }
        EXPECT_EQ(ReadWholeFile(Folder / c.Expected),
                  Bytes({ 12, 0, 0, 0, 34, 0, 0, 0, 7, 0 }) + "/music/");
        TMainForm again(ProgramStart{ Folder / "program/palquin", "" });
        EXPECT_EQ(Current(), (Settings{ 12, 34, "/music/" }));
    }
}

TEST_F(SettingsTest, InstalledProgramKeepsSettingsPerUser)
{
    struct Case {
        char const* What;
        bool DesktopEntry; // PREFIX/share/applications holds the program's entry
        std::string Written; // under the scratch folder
    };
    Case const cases[] = {
        { "installed", true, "home/.config/palquin/palquin.cfg" },
        { "a copy in a folder of its own", false, "prefix/bin/palquin.cfg" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove_all(Folder / "prefix");
        std::filesystem::remove_all(Folder / "home");
        std::filesystem::create_directories(Folder / "prefix/bin");
        std::filesystem::create_directories(Folder / "prefix/share/applications");
        if (c.DesktopEntry)
            WriteWholeFile(Folder / "prefix/share/applications/org.palquin.Palquin.desktop", "");
        // What a run as root left in the writable program folder: an installed program ignores it.
        WriteWholeFile(Folder / "prefix/bin/palquin.cfg", Example);
        {
            TMainForm form(ProgramStart{ Folder / "prefix/bin/palquin", "" });
            EXPECT_EQ(Current(), c.DesktopEntry ? (Settings{ 296, 286, HomeFolder }) : (Settings{ 100, 50, "c:\\" }));
            form.move(12, 34);
            LastFolder = "/music/";
            form.close();
        }
        std::string const saved = Bytes({ 12, 0, 0, 0, 34, 0, 0, 0, 7, 0 }) + "/music/";
        EXPECT_EQ(ReadWholeFile(Folder / c.Written), saved);
        if (c.DesktopEntry) {
            EXPECT_EQ(ReadWholeFile(Folder / "prefix/bin/palquin.cfg"), Example);
        }
        TMainForm again(ProgramStart{ Folder / "prefix/bin/palquin", "" });
        EXPECT_EQ(Current(), (Settings{ 12, 34, "/music/" }));
    }
}

TEST_F(SettingsTest, LinkAtSettingsNameIsNeitherFollowedNorWrittenThrough)
{
    struct Case {
        char const* What;
        std::optional<std::string> Target; // what the link leads to; nullopt: nothing, a dangling link
    };
    Case const cases[] = { { "a link to another file", Example }, { "a dangling link", std::nullopt } };
    std::string const target = Folder / "elsewhere/private";
    std::filesystem::create_directories(Folder / "elsewhere");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(SettingsFile);
        std::filesystem::remove(target);
        if (c.Target)
            WriteWholeFile(target, *c.Target);
        std::filesystem::create_symlink(target, SettingsFile);
        {
            auto form = MakeForm(Folder);
            // Read as no settings at all, whatever the link leads to.
            EXPECT_EQ(Current(), (Settings{ 296, 286, HomeFolder }));
            form->move(12, 34);
            LastFolder = "/music/";
            form->close();
        }
        // The link was replaced by the settings; where it led is as it was.
        EXPECT_FALSE(std::filesystem::is_symlink(SettingsFile));
        EXPECT_EQ(ReadWholeFile(SettingsFile), Bytes({ 12, 0, 0, 0, 34, 0, 0, 0, 7, 0 }) + "/music/");
        if (c.Target) {
            EXPECT_EQ(ReadWholeFile(target), *c.Target);
        } else {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
        }
        // Nothing else was left beside them.
        std::vector<std::string> names;
        for (auto const& entry : std::filesystem::directory_iterator(Folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{ "elsewhere", "palquin-user.cfg", "palquin.cfg" }));
    }
}

TEST(PlacedClientPosition, KeepsTheWholeFrameOnTheScreen)
{
    struct Case {
        char const* What;
        std::int32_t Left, Top; // as stored
        QMargins Frame;
        QPoint FrameAt;  // where the frame's top-left is to stand: left and top afterwards
        QPoint ClientAt; // where the client area goes for that
    };
    // The fitted client area is 209 x 230 on a 1024 x 768 screen. openbox's frame is 1 pixel wide
    // with a 20-pixel title bar: 211 x 251 outside.
    QSize const client(209, 230);
    QSize const screen(1024, 768);
    QMargins const none;
    QMargins const openbox(1, 20, 1, 1);
    Case const cases[] = {
        { "no frame, on the screen", 100, 50, none, { 100, 50 }, { 100, 50 } },
        { "framed, on the screen", 100, 50, openbox, { 100, 50 }, { 101, 70 } },
        { "no frame, above and left", -300, -40, none, { 0, 0 }, { 0, 0 } },
        // The title bar stays on the screen: the client area goes 20 pixels below its top.
        { "framed, above and left", -300, -40, openbox, { 0, 0 }, { 1, 20 } },
        { "no frame, right and below", 5000, 2147483647, none, { 815, 538 }, { 815, 538 } },
        { "framed, right and below", 5000, 2147483647, openbox, { 813, 517 }, { 814, 537 } },
        { "framed, edges on the screen's", 813, 517, openbox, { 813, 517 }, { 814, 537 } },
        { "framed, one past the edges", 814, 518, openbox, { 813, 517 }, { 814, 537 } },
        { "framed, the far ends of 32 bits", 2147483647, -2147483647 - 1, openbox, { 813, 0 }, { 814, 20 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::int32_t left = c.Left;
        std::int32_t top = c.Top;
        EXPECT_EQ(PlacedClientPosition(left, top, client, c.Frame, screen), c.ClientAt);
        EXPECT_EQ(QPoint(left, top), c.FrameAt);
        // Saved by the same measure, a window that was not moved is stored where it was placed:
        // a mix of the two measures moves it by the frame's offset every run.
        EXPECT_EQ(SavedFramePosition(c.ClientAt, c.Frame), c.FrameAt);
    }
}

TEST(PlacedClientPosition, WindowLargerThanScreenStandsAtItsTopLeft)
{
    struct Case {
        char const* What;
        QMargins Frame;
        QPoint ClientAt;
    };
    Case const cases[] = { { "no frame", {}, { 0, 0 } }, { "framed", { 1, 20, 1, 1 }, { 1, 20 } } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::int32_t left = 10;
        std::int32_t top = 20;
        // Both ways larger: at 0, over the right and bottom edges.
        EXPECT_EQ(PlacedClientPosition(left, top, QSize(209, 230), c.Frame, QSize(200, 200)), c.ClientAt);
        EXPECT_EQ(QPoint(left, top), QPoint(0, 0));
    }
}

TEST_F(SettingsTest, WindowThatWasNotMovedComesBackWhereItWas)
{
    // The offscreen platform frames a shown window, as a window manager does.
    WriteWholeFile(SettingsFile, Example);
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        auto form = MakeForm(Folder);
        ShowAndActivate(*form);
        QMargins const frame = form->windowHandle()->frameMargins();
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(form->windowHandle()->framePosition(), QPoint(100, 50));
        EXPECT_EQ(form->windowHandle()->position(), QPoint(100 + frame.left(), 50 + frame.top()));
        RunClosingBoxes([&] { form->close(); });
        EXPECT_EQ(ReadWholeFile(SettingsFile), Example);
    }
}

TEST_F(SettingsTest, TheTagsChoiceIsKeptBesidePalquinCfgWhichKeepsItsBytes)
{
    std::string const userFile = Folder / "palquin-user.cfg";
    // A first run keeps no tags, as before the choice existed.
    {
        auto form = MakeForm(Folder);
        EXPECT_FALSE(form->KeepTags->isChecked());
    }
    // Chosen with Alt+K, kept over the next run; palquin.cfg holds exactly what it held without it.
    struct Case {
        bool Toggle;       // Alt+K pressed in this run
        bool CheckedAfter; // the box at the run's end
        char const* UserFile;
    };
    Case const cases[] = { { true, true, "keep-tags=yes\n" }, { false, true, "keep-tags=yes\n" },
                           { true, false, "keep-tags=no\n" } };
    bool checked = false;
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "toggled " << c.Toggle << ", checked " << c.CheckedAfter);
        {
            auto form = MakeForm(Folder);
            ShowAndActivate(*form);
            EXPECT_EQ(form->KeepTags->isChecked(), checked);
            // A shortcut clicks its button a moment after the key, in Qt's own time.
            if (c.Toggle)
                QTest::keyClick(form->windowHandle(), Qt::Key_K, Qt::AltModifier);
            EXPECT_TRUE(QTest::qWaitFor([&] { return form->KeepTags->isChecked() == c.CheckedAfter; }));
            form->move(12, 34);
            LastFolder = "/music/";
            form->close();
        }
        checked = c.CheckedAfter;
        EXPECT_EQ(ReadWholeFile(userFile), c.UserFile);
        EXPECT_EQ(ReadWholeFile(SettingsFile), Bytes({ 12, 0, 0, 0, 34, 0, 0, 0, 7, 0 }) + "/music/");
    }
}

TEST_F(SettingsTest, AnUnreadableOrForeignUserFileKeepsNoTags)
{
    std::string const userFile = Folder / "palquin-user.cfg";
    struct Case {
        char const* What;
        std::optional<std::string> Content; // nullopt: a symbolic link to a file that keeps them
        bool Checked;
    };
    Case const cases[] = {
        { "the choice", "keep-tags=yes\n", true },
        { "without a line end", "keep-tags=yes", true },
        { "among lines of another program", "volume=3\nkeep-tags=yes\n\nx\n", true },
        { "the last line decides", "keep-tags=yes\nkeep-tags=no\n", false },
        { "another value", "keep-tags=YES\n", false },
        { "a blank inside", "keep-tags = yes\n", false },
        { "empty", "", false },
        { "too long to be ours", "keep-tags=yes\n" + std::string(4096, '#'), false },
        { "a symbolic link", std::nullopt, false },
    };
    std::string const elsewhere = Folder / "elsewhere.cfg";
    WriteWholeFile(elsewhere, "keep-tags=yes\n");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(userFile);
        if (c.Content)
            WriteWholeFile(userFile, *c.Content);
        else
            std::filesystem::create_symlink(elsewhere, userFile);
        auto form = MakeForm(Folder);
        EXPECT_EQ(form->KeepTags->isChecked(), c.Checked);
    }
    // A FIFO there is neither read nor waited on, and the save leaves it as it is.
    std::filesystem::remove(userFile);
    ASSERT_EQ(::mkfifo(userFile.c_str(), 0600), 0);
    {
        // The window is made on its own thread: a wait here would hold the test until its timeout.
        auto form = MakeForm(Folder);
        EXPECT_FALSE(form->KeepTags->isChecked());
        form->KeepTags->setChecked(true);
        form->close();
    }
    EXPECT_TRUE(std::filesystem::is_fifo(userFile));
    EXPECT_EQ(ReadWholeFile(elsewhere), "keep-tags=yes\n");
}
