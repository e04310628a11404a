#include "engine/TrimJob.h"
#include "main_window/CountUnit.h"
#include "main_window/TrimJobThread.h"
#include "tests/main_window/WindowTestSupport.h"
#include "tests/support/StreamFixtures.h"

#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t Layer3 = 0xFFFB9064; // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes, FF FB

// What assistive technology is told while it lives: the status line's accessible name and
// description at each of their changes, and the window's activations and focus events.
class Told {
public:
    explicit Told(TMainForm& form) : Form(form)
    {
        Current = this;
        // Instead of the accessibility bridge, which is active: the test runs on an accessibility
        // bus, as with a screen reader.
        QAccessible::installUpdateHandler(&Record);
    }
    ~Told()
    {
        QAccessible::installUpdateHandler(nullptr);
        Current = nullptr;
    }
    Told(Told const&) = delete;
    Told& operator=(Told const&) = delete;

    std::vector<std::string> Names;
    std::vector<std::string> Descriptions;
    int Activations = 0;
    std::vector<std::string> Focused; // the object names of the controls given the focus

private:
    static void Record(QAccessibleEvent* event)
    {
        Told& told = *Current;
        QAccessibleInterface* const accessible = event->accessibleInterface();
        if (accessible == nullptr)
            return;
        if (event->object() == told.Form.Label1 && event->type() == QAccessible::NameChanged)
            told.Names.push_back(accessible->text(QAccessible::Name).toStdString());
        else if (event->object() == told.Form.Label1 && event->type() == QAccessible::DescriptionChanged)
            told.Descriptions.push_back(accessible->text(QAccessible::Description).toStdString());
        else if (event->object() == &told.Form && event->type() == QAccessible::StateChanged &&
                 static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().active && accessible->state().active)
            ++told.Activations;
        else if (event->type() == QAccessible::Focus)
            told.Focused.push_back(event->object()->objectName().toStdString());
    }

    static inline Told* Current = nullptr;
    TMainForm& Form;
};

// The status line as the user sees it and as assistive technology has it.
struct StatusLine {
    std::string Text, Tooltip, Name, Description;
    bool operator==(StatusLine const&) const = default;
};

void PrintTo(StatusLine const& line, std::ostream* out)
{
    *out << "{\"" << line.Text << "\" tip \"" << line.Tooltip << "\" name \"" << line.Name << "\" description \""
         << line.Description << "\"}";
}

StatusLine StatusOf(TMainForm& form)
{
    QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(form.Label1);
    return { form.Label1->text().toStdString(), form.Label1->toolTip().toStdString(),
             accessible->text(QAccessible::Name).toStdString(), accessible->text(QAccessible::Description).toStdString() };
}

std::string const DefinedTip = "The chosen file's stream, then the outcome of the latest trim";

void ChooseUnit(TMainForm& form, CountUnit unit)
{
    while (form.Label4->text() != CountUnitName(unit))
        QTest::mouseClick(form.Label4, Qt::LeftButton);
}

} // namespace

TEST(TMainFormSpeech, TheStatusLineIsAStatusBarThatTellsEachStatusOnce)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    QAccessibleInterface* const status = QAccessible::queryAccessibleInterface(form->Label1);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    Told told(*form);
    // The same outcome twice is told twice: the user pressed GO again.
    QTest::mouseClick(form->GoBut, Qt::LeftButton);
    QTest::mouseClick(form->GoBut, Qt::LeftButton);
    EXPECT_EQ(told.Names, (std::vector<std::string>{ "no file chosen", "no file chosen" }));
    EXPECT_EQ(StatusOf(*form), (StatusLine{ "no file chosen", DefinedTip, "no file chosen", "" }));
}

// After a trim, the tooltip and the description tell what it cut and kept, or how long the file
// is, in the unit in force; the status line says it in words of that unit, and speech says both,
// once the trim is over. 700 frames of 1152 samples at 44.1 kHz play 18.286 s.
TEST(TMainFormSpeech, ATrimTellsWhatItCutAndKeptInTheUnitInForce)
{
    std::string const stream = Frames(Layer3, 417, 700);
    std::string const tagged = Id3v2Tag(1000, false) + stream;
    struct Case {
        char const* What;
        std::string Content;
        CountUnit Unit;
        char const* Start;
        char const* End;
        std::string Status;
        std::string Details; // "" for the definition's tooltip
        std::vector<std::string> Warnings;
    };
    Case const cases[] = {
        // Markers at every frame: the end count 1 cuts before the second marker from the end,
        // frames 2 to 697 stay, 696 x 1152 samples, 18.181 s; 4 frames, 0.104 s, are cut.
        { "pframes, done", stream, CountUnit::PFrames, "2", "1", "done", "cut 2 + 1 pframes = 0.1 s, kept 18.2 s", {} },
        // 670 frames' worth of samples are heard, 17.502 s; the output holds more, which the decoder
        // needs and the info frame the trim writes leaves unheard.
        { "frames, done", stream, CountUnit::Frames, "10", "20", "done", "cut 10 + 20 frames, kept 670 frames, 17.5 s", {} },
        // 18.286 - 1.5 s = 16.786 s.
        { "m:s, done", stream, CountUnit::MinutesSeconds, "0.5", "0:01", "done", "cut 0.5 s + 1.0 s, kept 16.8 s", {} },
        // The tag is no audio: 18.286 - 1.25 s = 17.036 s.
        { "m:s, a time to the hundredth", tagged, CountUnit::MinutesSeconds, "0.25", "1", "done",
          "cut 0.25 s + 1.0 s, kept 17.0 s", {} },
        { "pframes, too many", stream, CountUnit::PFrames, "800", "1", "too many frames",
          "the file has 700 frame markers", { "Not that many frames found in the first half of the file." } },
        { "frames, too many", stream, CountUnit::Frames, "400", "400", "too many frames",
          "the file holds 700 frames, 18.3 s", { "The stream holds only 700 frames." } },
        { "m:s, too long", stream, CountUnit::MinutesSeconds, "10", "9", "cut too long: file 18.3 s", "",
          { "The stream plays only 18.3 s." } },
        { "pframes, invalid start", stream, CountUnit::PFrames, "1x", "1", "invalid number of frames (start)", "", {} },
        { "frames, invalid end", stream, CountUnit::Frames, "1", "2:99", "invalid number of frames (end)", "", {} },
        { "m:s, invalid start", stream, CountUnit::MinutesSeconds, "1:75", "1", "invalid time (start)", "", {} },
        { "m:s, invalid end", stream, CountUnit::MinutesSeconds, "1", "2:99", "invalid time (end)", "", {} },
        { "m:s, both zero", stream, CountUnit::MinutesSeconds, "0", "0:00", "both numbers are zero", "", {} },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = folder / "clip.mp3";
        WriteWholeFile(input, c.Content);
        auto form = MakeForm(folder, input);
        ShowAndActivate(*form);
        ChooseUnit(*form, c.Unit);
        form->Edit1->setText(c.Start);
        form->Edit2->setText(c.End);
        Told told(*form);
        std::vector<SeenBox> const boxes = RunClosingBoxes([&] { QTest::mouseClick(form->GoBut, Qt::LeftButton); });
        std::vector<std::string> warnings;
        for (SeenBox const& box : boxes)
            warnings.push_back(box.Text);
        EXPECT_EQ(warnings, c.Warnings);
        std::string const spoken = c.Details.empty() ? c.Status : c.Status + ", " + c.Details;
        EXPECT_EQ(StatusOf(*form), (StatusLine{ c.Status, c.Details.empty() ? DefinedTip : c.Details, spoken, c.Details }));
        // The trim's last text is told once, at its end: never before what it cut is known.
        ASSERT_FALSE(told.Names.empty());
        EXPECT_EQ(told.Names.back(), spoken);
        EXPECT_EQ(std::count(told.Names.begin(), told.Names.end(), spoken), 1);
        EXPECT_EQ(ReadWholeFile(input), c.Content);
    }
}

TEST(TMainFormSpeech, AFileWithoutAudioFramesTellsTheBytesKept)
{
    ScratchFolder folder;
    // Markers alone, no stream: the cuts at the third from the start and the second from the end.
    std::string const input = WriteInput(folder, 300000, { 1000, 2000, 3000, 290000, 295000, 299000 });
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    ASSERT_TRUE(WaitForStatus(*form, "no MPEG audio frames"));
    form->Edit1->setText("2");
    form->Edit2->setText("1");
    RunClosingBoxes([&] { QTest::mouseClick(form->GoBut, Qt::LeftButton); });
    EXPECT_EQ(StatusOf(*form), (StatusLine{ "done", "cut 2 + 1 pframes, kept 292,000 bytes",
                                            "done, cut 2 + 1 pframes, kept 292,000 bytes",
                                            "cut 2 + 1 pframes, kept 292,000 bytes" }));
}

TEST(TMainFormSpeech, AChangedCountOrUnitTakesTheOutcomeAway)
{
    ScratchFolder folder;
    std::string const input = folder / "clip.mp3";
    WriteWholeFile(input, Frames(Layer3, 417, 700));
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    // Which facts line fits depends on the face; the lines themselves are checked with the facts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Label1->text().isEmpty(); }));
    std::string const shown = form->Label1->text().toStdString();
    ASSERT_TRUE(shown.ends_with("700 fr \xC2\xB7 0:18")) << shown;
    form->Edit1->setText("2");
    form->Edit2->setText("1");
    QTest::mouseClick(form->GoBut, Qt::LeftButton);
    ASSERT_EQ(form->Label1->text().toStdString(), "done");

    // A count the program sets leaves it; one the user types takes it away.
    form->Edit2->setText("5");
    EXPECT_EQ(form->Label1->text().toStdString(), "done");
    Told told(*form);
    form->Edit1->setFocus();
    QTest::keyClick(form->windowHandle(), Qt::Key_3);
    EXPECT_EQ(form->Edit1->text().toStdString(), "23");
    EXPECT_EQ(StatusOf(*form), (StatusLine{ shown, DefinedTip, shown, "" }));
    EXPECT_EQ(told.Names, (std::vector<std::string>{ shown }));
    EXPECT_EQ(told.Descriptions, (std::vector<std::string>{ "" }));

    // So does a unit change, which is told first.
    QTest::mouseClick(form->GoBut, Qt::LeftButton);
    ASSERT_EQ(form->Label1->text().toStdString(), "done");
    told.Names.clear();
    QTest::mouseClick(form->Label4, Qt::LeftButton);
    EXPECT_EQ(form->Label1->text().toStdString(), shown);
    EXPECT_EQ(told.Names, (std::vector<std::string>{ "counting in frames, " + shown }));
    QTest::keyClick(form->windowHandle(), Qt::Key_M);
    QTest::keyClick(form->windowHandle(), Qt::Key_M);
    EXPECT_EQ(told.Names, (std::vector<std::string>{ "counting in frames, " + shown, "counting in minutes and seconds, " + shown,
                                                     "counting in frame markers, " + shown }));
}

namespace {

// The status line's names told while a copy of 1000 bytes runs, step by step: the bytes written at
// each step, and the pause after it.
std::vector<std::string> ToldDuring(std::vector<std::pair<std::int64_t, int>> const& steps)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    Told told(*form);
    RunBeside(*form, [&](TrimJobWindow& display) {
        display.SetStatusText("writing");
        auto progress = std::make_shared<CopyProgress>();
        progress->Total = 1000;
        display.WatchCopy(progress);
        for (auto const& [written, pause] : steps) {
            progress->Written = written;
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    });
    return told.Names;
}

} // namespace

TEST(TMainFormSpeech, ProgressIsToldAtEachQuarter)
{
    // Shown past half a second: 45%, then 60%, 74%, 75% and 100%; told: the quarter each reached.
    EXPECT_EQ(ToldDuring({ { 100, 700 }, { 450, 400 }, { 600, 400 }, { 740, 400 }, { 750, 400 }, { 1000, 400 } }),
              (std::vector<std::string>{ "writing", "writing 25%", "writing 50%", "writing 75%", "writing 100%" }));
    // Below a quarter, the percent shown is not told.
    EXPECT_EQ(ToldDuring({ { 100, 700 }, { 200, 400 } }), (std::vector<std::string>{ "writing" }));
}

TEST(TMainFormSpeech, TheWindowIsActiveAgainAfterTheOpenDialog)
{
    ScratchFolder folder;
    ScopedEnvironment home("HOME", folder / "home");
    std::filesystem::create_directories(folder / "home");
    std::string const chosen = folder / "chosen.mp3";
    WriteWholeFile(chosen, Frames(Layer3, 417, 10));
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    for (bool accept : { true, false }) {
        SCOPED_TRACE(accept ? "accepted" : "cancelled");
        Told told(*form);
        ModalHandler handler([&](QWidget& modal) {
            auto& dialog = dynamic_cast<QFileDialog&>(modal);
            if (accept) {
                dialog.selectFile(QString::fromStdString(chosen));
                static_cast<QDialog&>(dialog).accept();
            } else {
                dialog.reject();
            }
        });
        QTest::mouseClick(form->LoadBut, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.Activations > 0; }));
        EXPECT_TRUE(form->isActiveWindow());
        // The focus is told again with it, so a screen reader reads where the user is.
        ASSERT_FALSE(told.Focused.empty());
        EXPECT_EQ(told.Focused.back(), "LoadBut");
    }
}

TEST(TMainFormSpeech, TimeTextsFitTheStatusLineUnderTheFontInForce)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    form->Label1->ensurePolished();
    for (char const* text : { "invalid time (start)", "invalid time (end)", "cut too long: file 1:02:03.5",
                              "cut too long: no audio", "invalid number of frames (start)" }) {
        SCOPED_TRACE(text);
        EXPECT_LE(form->Label1->fontMetrics().horizontalAdvance(text), form->Label1->contentsRect().width());
    }
}
