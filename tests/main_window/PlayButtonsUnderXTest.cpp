// Run on a real X server by RunUnderXvfb.py: only a desktop platform hands files to an opener.
#include "tests/main_window/WindowTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fake "xdg-open", alone on PATH, that writes its argument count and its arguments, each
// ended by a NUL, into a FIFO, and then ends with exitStatus, as xdg-open's own tell what became
// of the file. Reading the FIFO waits for the opener without a clock.
class FakeOpener {
public:
    explicit FakeOpener(ScratchFolder const& folder, int exitStatus = 0)
        : Bin(folder / "bin"), Record(folder / "opened.fifo"), Path("PATH", Bin)
    {
        std::filesystem::create_directory(Bin);
        if (::mkfifo(Record.c_str(), 0600) != 0)
            throw std::runtime_error("cannot make " + Record);
        WriteWholeFile(Bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\0' \"$#\" \"$@\" > '" + Record + "'\nexit " +
                                              std::to_string(exitStatus) + "\n");
        std::filesystem::permissions(Bin + "/xdg-open", std::filesystem::perms::owner_all);
    }

    // What the opener was given: its argument count, then each argument.
    std::vector<std::string> Arguments() const
    {
        int const descriptor = ::open(Record.c_str(), O_RDONLY);
        std::string content;
        char buffer[4096];
        for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;)
            content.append(buffer, static_cast<std::size_t>(got));
        ::close(descriptor);
        std::vector<std::string> arguments;
        for (std::size_t start = 0, end; (end = content.find('\0', start)) != std::string::npos; start = end + 1)
            arguments.push_back(content.substr(start, end - start));
        return arguments;
    }

private:
    std::string Bin;
    std::string Record;
    ScopedEnvironment Path;
};

// Lets the event loop run until every opener has ended and the window has heard of it: this test
// program starts no other child, so no child left at all means each end was seen and reaped.
void WaitForOpenersToEnd()
{
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD)
            return;
        QTest::qWait(5);
    }
}

// Runs the rest of a test in another working folder.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(std::filesystem::path const& folder) : Previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingFolder() { std::filesystem::current_path(Previous); }

private:
    std::filesystem::path Previous;
};

} // namespace

TEST(PlayButtons, HandTheOpenerOneFileUrl)
{
    struct Case {
        char const* Button;
        std::string Source;  // SourceFileName, as the command line or the dialog gave it
        std::string Trimmed; // TrimmedFileName
        std::string Url;     // after "file://" and the scratch folder
    };
    ScratchFolder folder;
    std::string const odd = "-a b \"q\" 'x' $HOME;#%.mp3";
    WriteWholeFile(folder / odd, "sound");
    WriteWholeFile(folder / "caf\xE9 [1].mp3", "sound");
    WriteWholeFile(folder / "rel name.mp3", "sound");
    WriteWholeFile(folder / "x (trimmed).mp3", "sound");
    Case const cases[] = {
        { "PlaySrcBut", folder / odd, "", "/-a%20b%20%22q%22%20'x'%20$HOME;%23%25.mp3" },
        // A relative name is resolved against our working folder before it leaves.
        { "PlaySrcBut", "rel name.mp3", "", "/rel%20name.mp3" },
        // Bytes that are not UTF-8 reach the opener as they are, percent-encoded.
        { "PlaySrcBut", folder / "caf\xE9 [1].mp3", "", "/caf%E9%20%5B1%5D.mp3" },
        { "PlayOutBut", "", folder / "x (trimmed).mp3", "/x%20(trimmed).mp3" },
    };
    FakeOpener opener(folder);
    ScopedWorkingFolder workingFolder(folder.Path());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Button + (" with \"" + c.Source + c.Trimmed + '"'));
        auto form = MakeForm(folder, c.Source);
        TrimmedFileName = c.Trimmed;
        std::vector<std::string> arguments;
        std::vector<SeenBox> const boxes = RunClosingBoxes([&] {
            QTest::mouseClick(form->findChild<QPushButton*>(c.Button), Qt::LeftButton);
            arguments = opener.Arguments();
            WaitForOpenersToEnd();
        });
        EXPECT_TRUE(boxes.empty());
        std::vector<std::string> const expected{ "1", "file://" + folder.Path().string() + c.Url };
        EXPECT_EQ(arguments, expected);
    }
}

TEST(PlayButtons, OpenerThatOpenedNothingWarnsOnce)
{
    struct Case {
        int ExitStatus; // xdg-open's
        char const* What;
        bool Warned;
    };
    Case const cases[] = {
        { 0, "opened", false },
        { 1, "a wrong call", true },
        { 2, "no such file", true },
        { 3, "no application for the type", true },
        // Without a desktop environment, xdg-open waits for the player and says 4 when it fails.
        { 4, "the application ran and failed", false },
        { 5, "the file may not be read", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = folder / "in.mp3";
        WriteWholeFile(input, "sound");
        FakeOpener opener(folder, c.ExitStatus);
        auto form = MakeForm(folder, input);
        ASSERT_TRUE(WaitForStatus(*form, "no MPEG audio frames"));
        form->Label1->setText("done");
        std::vector<SeenBox> const boxes = RunClosingBoxes([&] {
            QTest::mouseClick(form->PlaySrcBut, Qt::LeftButton);
            opener.Arguments();
            WaitForOpenersToEnd();
        });
        std::vector<SeenBox> const expected =
            c.Warned ? std::vector<SeenBox>{ { "Warning", "System error!", QMessageBox::Warning } } : std::vector<SeenBox>{};
        EXPECT_EQ(boxes, expected);
        EXPECT_EQ(SourceFileName, input);
        EXPECT_EQ(form->Label1->text().toStdString(), "done");
    }
}

TEST(PlayButtons, MissingOpenerWarnsOnce)
{
    ScratchFolder folder;
    std::string const input = folder / "in.mp3";
    WriteWholeFile(input, "sound");
    std::filesystem::create_directory(folder / "empty");
    // No opener anywhere on PATH; one found by an earlier test is gone with that test's folder.
    ScopedEnvironment path("PATH", folder / "empty");
    auto form = MakeForm(folder, input);
    ASSERT_TRUE(WaitForStatus(*form, "no MPEG audio frames"));
    form->Label1->setText("done");
    std::vector<SeenBox> const boxes =
        RunClosingBoxes([&] { QTest::mouseClick(form->PlaySrcBut, Qt::LeftButton); });
    std::vector<SeenBox> const expected{ { "Warning", "System error!", QMessageBox::Warning } };
    EXPECT_EQ(boxes, expected);
    EXPECT_EQ(SourceFileName, input);
    EXPECT_EQ(form->FileLabel->text().toStdString(), input);
    EXPECT_EQ(form->Label1->text().toStdString(), "done");
}
