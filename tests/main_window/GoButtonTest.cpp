#include "tests/main_window/WindowTestSupport.h"
#include "tests/support/ProgramRun.h"

#include <QApplication>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QCheckBox>
#include <QTest>
#include <QWindow>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include <gtest/gtest.h>

namespace {

// Records what the status line showed each time it was painted, and the cursor over GO then.
// The window goes on painting while the job runs, so one text may be painted more than once
// (forced, and again for the update its change asked for); such repeats are recorded once.
class StatusPaints : public QObject {
public:
    explicit StatusPaints(TMainForm& form) : Form(form) { Form.Label1->installEventFilter(this); }
    ~StatusPaints() override { Form.Label1->removeEventFilter(this); }

    std::vector<std::pair<std::string, Qt::CursorShape>> Painted;
    std::function<void()> OnPaint;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        std::pair<std::string, Qt::CursorShape> seen{ Form.Label1->text().toStdString(), Form.GoBut->cursor().shape() };
        if (Painted.empty() || Painted.back() != seen)
            Painted.push_back(seen);
        if (OnPaint)
            OnPaint();
        return false;
    }

private:
    TMainForm& Form;
};

struct CursorShapes {
    Qt::CursorShape Form, LoadBut, GoBut, Edit1, Edit2, PlaySrcBut, PlayOutBut;
    bool operator==(CursorShapes const&) const = default;
};

CursorShapes CursorsOf(TMainForm const& form)
{
    return { form.cursor().shape(),  form.LoadBut->cursor().shape(),    form.GoBut->cursor().shape(),
             form.Edit1->cursor().shape(), form.Edit2->cursor().shape(), form.PlaySrcBut->cursor().shape(),
             form.PlayOutBut->cursor().shape() };
}

void PrintTo(CursorShapes const& c, std::ostream* out)
{
    *out << c.Form << ' ' << c.LoadBut << ' ' << c.GoBut << ' ' << c.Edit1 << ' ' << c.Edit2 << ' '
         << c.PlaySrcBut << ' ' << c.PlayOutBut;
}

CursorShapes const IdleCursors{ Qt::ArrowCursor, Qt::ArrowCursor, Qt::ArrowCursor, Qt::IBeamCursor,
                                Qt::IBeamCursor, Qt::ArrowCursor, Qt::ArrowCursor };

void TypeCounts(TMainForm& form, char const* start, char const* end)
{
    form.Edit1->setText(start);
    form.Edit2->setText(end);
}

} // namespace

TEST(GoButClick, TrimsTheChosenFileAndShowsProgress)
{
    ScratchFolder folder;
    // Three markers near each end; the start count 2 cuts at the third from the start, the end
    // count 1 at the second from the end.
    std::string const input = WriteInput(folder, 300000, { 1000, 2000, 3000, 290000, 295000, 299000 });
    std::string const before = ReadWholeFile(input);
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    // Markers alone make no stream.
    ASSERT_TRUE(WaitForStatus(*form, "no MPEG audio frames"));
    TypeCounts(*form, "2", "1");
    StatusPaints paints(*form);
    // Asked first, since markers alone are no stream, and told to go on.
    TrimAnyway anyway;
    QTest::mouseClick(form->GoBut, Qt::LeftButton);
    EXPECT_EQ(anyway.Asked(), 1);

    // Both progress texts were painted, in order, under the busy cursor; the final text may have
    // been painted before the job ended too.
    std::vector<std::pair<std::string, Qt::CursorShape>> const expectedPaints{
        { "processing", Qt::WaitCursor }, { "writing", Qt::WaitCursor } };
    std::vector<std::pair<std::string, Qt::CursorShape>> progress = paints.Painted;
    if (!progress.empty() && progress.back().first == "done")
        progress.pop_back();
    EXPECT_EQ(progress, expectedPaints);
    EXPECT_EQ(form->Label1->text().toStdString(), "done");
    EXPECT_EQ(CursorsOf(*form), IdleCursors);
    EXPECT_EQ(TrimmedFileName, folder / "input (trimmed).mp3");
    EXPECT_EQ(ReadWholeFile(TrimmedFileName), before.substr(3000, 295000 - 3000));
    EXPECT_EQ(ReadWholeFile(input), before);
}

TEST(GoButClick, TooManyFramesWarnsUnderBusyCursor)
{
    ScratchFolder folder;
    std::string const input = WriteInput(folder, 300000, { 1000, 290000 });
    std::string const before = ReadWholeFile(input);
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    // Markers alone make no stream.
    ASSERT_TRUE(WaitForStatus(*form, "no MPEG audio frames"));
    TypeCounts(*form, "0", "5");
    std::string statusWhileUp;
    CursorShapes cursorsWhileUp{};
    std::vector<SeenBox> const boxes = RunClosingBoxes([&] { QTest::mouseClick(form->GoBut, Qt::LeftButton); },
                                                       [&] {
                                                           statusWhileUp = form->Label1->text().toStdString();
                                                           cursorsWhileUp = CursorsOf(*form);
                                                       });
    std::vector<SeenBox> const expected{
        NoFramesQuestion, { "Warning", "Not that many frames found in the second half of the file.", QMessageBox::Warning } };
    EXPECT_EQ(boxes, expected);
    // The status comes first, and the busy cursor stays until the box is closed.
    EXPECT_EQ(statusWhileUp, "too many frames");
    EXPECT_EQ(cursorsWhileUp, (CursorShapes{ Qt::WaitCursor, Qt::WaitCursor, Qt::WaitCursor, Qt::WaitCursor,
                                             Qt::WaitCursor, Qt::WaitCursor, Qt::WaitCursor }));
    EXPECT_EQ(form->Label1->text().toStdString(), "too many frames");
    EXPECT_EQ(CursorsOf(*form), IdleCursors);
    EXPECT_EQ(ReadWholeFile(input), before);
}

TEST(GoButClick, WithoutFileSaysSoAndNothingElse)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    StatusPaints paints(*form);
    std::vector<SeenBox> const boxes = RunClosingBoxes([&] { QTest::mouseClick(form->GoBut, Qt::LeftButton); });
    EXPECT_TRUE(boxes.empty());
    // "processing" was never shown, and the cursor never changed.
    for (auto const& [text, cursor] : paints.Painted) {
        EXPECT_EQ(text, "no file chosen");
        EXPECT_EQ(cursor, Qt::ArrowCursor);
    }
    EXPECT_EQ(form->Label1->text().toStdString(), "no file chosen");
    EXPECT_EQ(CursorsOf(*form), IdleCursors);
}

TEST(GoButClick, CloseDuringTrimStopsItThenCloses)
{
    ScratchFolder folder;
    ScopedEnvironment home("HOME", folder / "home");
    std::string const input = WriteInput(folder, 300000, { 1000, 2000, 3000, 290000, 295000, 299000 });
    std::string const output = folder / "input (trimmed).mp3";
    WriteWholeFile(output, "an earlier output");
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    ASSERT_TRUE(WaitForStatus(*form, "no MPEG audio frames"));
    TypeCounts(*form, "2", "1");
    StatusPaints paints(*form);
    // The user closes the window while "processing" shows, before the search, and closes it again.
    std::optional<bool> closedAtOnce;
    std::optional<bool> closedAgain;
    std::string statusAtClose;
    paints.OnPaint = [&] {
        if (!closedAtOnce && form->Label1->text() == "processing") {
            closedAtOnce = form->close();
            statusAtClose = form->Label1->text().toStdString();
            closedAgain = form->close();
        }
    };
    TrimAnyway anyway;
    QTest::mouseClick(form->GoBut, Qt::LeftButton);
    ASSERT_TRUE(closedAtOnce.has_value());
    EXPECT_FALSE(*closedAtOnce);
    EXPECT_FALSE(*closedAgain);
    // The status line said at once that the close was taken; the trim stopped as a read error.
    EXPECT_EQ(statusAtClose, "processing, then closing");
    std::vector<std::string> painted;
    for (auto const& [text, cursor] : paints.Painted)
        painted.push_back(text);
    std::vector<std::string> const expected{ "processing", "processing, then closing",
                                             "read error (sharing? moved?), then closing" };
    EXPECT_EQ(painted, expected);
    // Then the window closed, once, and saved its settings; the output's name holds what it held.
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ReadWholeFile(output), "an earlier output");
    EXPECT_EQ(ReadWholeFile(folder / "palquin.cfg").size(), 10u + (folder / "home/").size());
}

TEST(GoButClick, InputDuringTrimIsDroppedNotKeptForLater)
{
    ScratchFolder folder;
    std::string const input = WriteInput(folder, 300000, { 1000, 2000, 3000, 290000, 295000, 299000 });
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    // Markers alone make no stream.
    ASSERT_TRUE(WaitForStatus(*form, "no MPEG audio frames"));
    TypeCounts(*form, "2", "1");
    form->Edit1->setFocus();
    StatusPaints paints(*form);
    // While "processing" shows, the user clicks GO and About, presses Alt+G, A and Enter, and types
    // a digit into the start count, each through the window system as a real one would come.
    bool given = false;
    paints.OnPaint = [&] {
        if (given || form->Label1->text() != "processing")
            return;
        given = true;
        QMetaObject::invokeMethod(
            form.get(),
            [&] {
                QWindow* const window = form->windowHandle();
                QTest::mouseClick(window, Qt::LeftButton, {}, form->GoBut->geometry().center());
                QTest::mouseClick(window, Qt::LeftButton, {}, form->AbLab->geometry().center());
                QTest::keyClick(window, Qt::Key_G, Qt::AltModifier);
                QTest::keyClick(window, Qt::Key_A);
                QTest::keyClick(window, Qt::Key_7);
                QTest::keyClick(window, Qt::Key_Return);
            },
            Qt::QueuedConnection);
    };
    std::vector<SeenBox> const boxes = RunClosingBoxes([&] {
        // Alt+G leaves the focus in the start count; its button lets go 100 ms after the press, and
        // the trim runs then. Nothing may come of the dropped shortcut's press afterwards either.
        QTest::keyClick(form->windowHandle(), Qt::Key_G, Qt::AltModifier);
        QTest::qWait(500);
    });
    EXPECT_TRUE(given);
    // One trim, asked of once, and no About box, neither during it nor after.
    EXPECT_EQ(boxes, std::vector<SeenBox>{ NoFramesQuestion });
    std::vector<std::string> painted;
    for (auto const& [text, cursor] : paints.Painted)
        painted.push_back(text);
    std::vector<std::string> const expected{ "processing", "writing", "done" };
    EXPECT_EQ(painted, expected);
    EXPECT_EQ(form->Edit1->text().toStdString(), "2");
    EXPECT_EQ(QApplication::focusWidget(), form->Edit1);
    EXPECT_EQ(ReadWholeFile(TrimmedFileName), ReadRange(input, 3000, 295000));

    // Once the trim is over, the window takes input again.
    QTest::keyClick(form->windowHandle(), Qt::Key_5);
    EXPECT_EQ(form->Edit1->text().toStdString(), "25");
}

TEST(GoButClick, KeptTagsAreWhatPalquinTrimKeepsByteForByte)
{
    ScratchFolder folder;
    std::string const wave = folder / "tone.wav";
    std::string const input = folder / "tagged.mp3";
    ASSERT_EQ(RunProgram({ "sox", "-q", "-n", "-r", "44100", "-c", "2", wave, "synth", "40", "sine", "300-3000" },
                         folder.Path()).Status, 0);
    ASSERT_EQ(RunProgram({ "lame", "--quiet", "-b", "128", "--add-id3v2", "--tt", "Title", "--ta", "Artist", wave, input },
                         folder.Path()).Status, 0);
    std::filesystem::remove(wave);
    std::string const before = ReadWholeFile(input);
    // lame wrote both tags: ID3v2 in front, the 128 bytes of ID3v1 at the end. 40 s make more than
    // the smallest file a marker trim takes.
    ASSERT_TRUE(before.starts_with("ID3"));
    ASSERT_EQ(before.substr(before.size() - 128, 3), "TAG");
    std::string const reference = folder / "reference";
    std::filesystem::create_directory(reference);

    struct Case {
        int Clicks; // on the unit label, from pframes
        bool Keep;
        char const* Start;
        char const* End;
        std::vector<std::string> Options; // palquin-trim's for the same trim
    };
    Case const cases[] = {
        { 0, true, "5", "5", { "--keep-tags", "--start", "5", "--end", "5" } },
        { 0, false, "5", "5", { "--start", "5", "--end", "5" } },
        { 1, true, "10", "20", { "--gapless", "--keep-tags", "--start", "10", "--end", "20" } },
        { 2, true, "2.5", "0:10", { "--gapless", "--keep-tags", "--start", "2.5s", "--end", "0:10" } },
        { 2, false, "2.5", "0:01", { "--gapless", "--start", "2.5s", "--end", "0:01" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Clicks << " clicks, keep " << c.Keep << ", " << c.Start << " / " << c.End);
        std::string const output = folder / "tagged (trimmed).mp3";
        std::string const expected = reference + "/tagged (trimmed).mp3";
        std::filesystem::remove(output);
        std::filesystem::remove(expected);
        {
            auto form = MakeForm(folder, input);
            ShowAndActivate(*form);
            for (int click = 0; click < c.Clicks; ++click)
                QTest::mouseClick(form->Label4, Qt::LeftButton);
            if (form->KeepTags->isChecked() != c.Keep)
                QTest::mouseClick(form->KeepTags, Qt::LeftButton);
            ASSERT_EQ(form->KeepTags->isChecked(), c.Keep);
            TypeCounts(*form, c.Start, c.End);
            // A pframes cut inside a frame is warned of; that warning is not what this test is about.
            RunClosingBoxes([&] { QTest::mouseClick(form->GoBut, Qt::LeftButton); });
            EXPECT_EQ(form->Label1->text().toStdString(), "done");
        }
        std::vector<std::string> command{ PALQUIN_TRIM_PATH };
        command.insert(command.end(), c.Options.begin(), c.Options.end());
        command.insert(command.end(), { "--quiet", "--output-dir", reference, input });
        ASSERT_EQ(RunProgram(command, folder.Path()).Status, 0);
        std::string const made = ReadWholeFile(output);
        EXPECT_TRUE(made == ReadWholeFile(expected)) << made.size() << " bytes against " << ReadWholeFile(expected).size();
        EXPECT_EQ(made.starts_with(before.substr(0, 10)), c.Keep);
        EXPECT_EQ(made.ends_with(before.substr(before.size() - 128)), c.Keep);
        EXPECT_LT(made.size(), before.size());
    }
    EXPECT_TRUE(ReadWholeFile(input) == before) << "the input changed";
}

TEST(GoButClick, AFileWithoutMpegFramesIsTrimmedByMarkersOnlyWhenTheUserSaysSo)
{
    enum class Kind { Wave, RandomBytes };
    enum class Facts { ReadBefore, NotYetRead };
    struct Case {
        char const* What;
        Kind File;
        Facts Known;
        std::function<void(QMessageBox&)> Answer;
        bool Written;
    };
    auto const keys = [](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        return [key, modifiers](QMessageBox& box) { QTest::keyClick(box.windowHandle(), key, modifiers); };
    };
    Case const cases[] = {
        // Enter takes the default, Cancel; so do Escape and a click on Cancel.
        { "a WAV, Enter", Kind::Wave, Facts::ReadBefore, keys(Qt::Key_Return, {}), false },
        { "a WAV, Escape", Kind::Wave, Facts::ReadBefore, keys(Qt::Key_Escape, {}), false },
        { "a WAV not read yet, Enter", Kind::Wave, Facts::NotYetRead, keys(Qt::Key_Return, {}), false },
        { "random bytes, Cancel clicked", Kind::RandomBytes, Facts::ReadBefore,
          [](QMessageBox& box) { box.button(QMessageBox::Cancel)->click(); }, false },
        { "random bytes, box closed", Kind::RandomBytes, Facts::ReadBefore, [](QMessageBox& box) { box.close(); },
          false },
        // Alt+T on purpose trims, as palquin-trim does.
        { "random bytes, Alt+T", Kind::RandomBytes, Facts::ReadBefore, keys(Qt::Key_T, Qt::AltModifier), true },
        { "random bytes not read yet, Alt+T", Kind::RandomBytes, Facts::NotYetRead, keys(Qt::Key_T, Qt::AltModifier),
          true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string input;
        if (c.File == Kind::Wave) {
            input = folder / "tone.wav";
            ASSERT_EQ(RunProgram({ "sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", input, "synth", "3", "sine",
                                   "300-3000" },
                                 folder.Path()).Status, 0);
        } else {
            // A fixed seed: 2 MiB of these bytes hold some 30 chance markers, 1 and 1 among them.
            input = folder / "noise.bin";
            std::mt19937 bytes(28);
            std::string noise(2 << 20, '\0');
            for (char& byte : noise)
                byte = static_cast<char>(bytes() & 0xFF);
            WriteWholeFile(input, noise);
        }
        std::string const before = ReadWholeFile(input);
        std::string const output = c.File == Kind::Wave ? folder / "tone (trimmed).wav" : folder / "noise (trimmed).bin";
        auto form = MakeForm(folder, c.Known == Facts::ReadBefore ? input : std::string());
        ShowAndActivate(*form);
        if (c.Known == Facts::ReadBefore) {
            ASSERT_TRUE(WaitForStatus(*form, "no MPEG audio frames"));
        } else {
            // Chosen, and pressed at once: the facts being read are dropped, and GO reads its own.
            QMimeData data;
            data.setUrls({ QUrl::fromLocalFile(QString::fromStdString(input)) });
            QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(form.get(), &enter);
            QApplication::sendEvent(form.get(), &drop);
            ASSERT_EQ(form->Label1->text().toStdString(), "");
        }
        TypeCounts(*form, "1", "1");
        std::vector<SeenBox> seen;
        bool writtenWhileAsked = true;
        // A key's click may come a moment later, the box still up meanwhile: each box is answered once.
        QPointer<QMessageBox> answered;
        ModalHandler answer([&](QWidget& modal) {
            auto* const box = qobject_cast<QMessageBox*>(&modal);
            ASSERT_NE(box, nullptr);
            if (box == answered)
                return;
            answered = box;
            seen.push_back({ box->windowTitle().toStdString(), box->text().toStdString(), box->icon() });
            if (box->text().toStdString() != NoFramesQuestion.Text) {
                box->button(QMessageBox::Ok)->click();
                return;
            }
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
            writtenWhileAsked = std::filesystem::exists(output);
            c.Answer(*box);
        });
        form->GoButClick();
        // Asked once, before anything was written, and nothing else.
        EXPECT_EQ(seen, std::vector<SeenBox>{ NoFramesQuestion });
        EXPECT_FALSE(writtenWhileAsked);
        EXPECT_EQ(std::filesystem::exists(output), c.Written);
        if (c.Written) {
            EXPECT_EQ(form->Label1->text().toStdString(), "done");
            EXPECT_EQ(TrimmedFileName, output);
        } else {
            // The line says again why nothing was written; the output button has nothing new.
            EXPECT_EQ(form->Label1->text().toStdString(), "no MPEG audio frames");
            EXPECT_EQ(TrimmedFileName, "");
        }
        EXPECT_TRUE(ReadWholeFile(input) == before) << "the input changed";
    }
}

TEST(GoButClick, AFileWithoutMpegFramesIsNotAskedOfInFramesOrTime)
{
    // Real frames are walked there, and a file without any ends "too many frames" with its warning,
    // in m:s told as a time.
    for (int clicks : { 1, 2 }) {
        SCOPED_TRACE(clicks);
        ScratchFolder folder;
        std::string const input = folder / "tone.wav";
        ASSERT_EQ(RunProgram({ "sox", "-q", "-n", "-r", "44100", "-c", "2", input, "synth", "3", "sine", "300-3000" },
                             folder.Path()).Status, 0);
        std::string const before = ReadWholeFile(input);
        auto form = MakeForm(folder, input);
        ShowAndActivate(*form);
        for (int click = 0; click < clicks; ++click)
            QTest::mouseClick(form->Label4, Qt::LeftButton);
        TypeCounts(*form, "1", "1");
        std::vector<SeenBox> const boxes = RunClosingBoxes([&] { form->GoButClick(); });
        EXPECT_EQ(boxes, (std::vector<SeenBox>{ { "Warning", "No MPEG audio frames found in the file.", QMessageBox::Warning } }));
        EXPECT_EQ(form->Label1->text().toStdString(), clicks == 1 ? "too many frames" : "cut too long: no audio");
        EXPECT_FALSE(std::filesystem::exists(folder / "tone (trimmed).wav"));
        EXPECT_TRUE(ReadWholeFile(input) == before);
    }
}
