#include "engine/CutAmount.h"
#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "main_window/CountUnit.h"
#include "main_window/TrimJobThread.h"
#include "tests/main_window/WindowTestSupport.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/StreamFixtures.h"

#include <QAccessible>
#include <QApplication>
#include <QMimeData>
#include <QTest>
#include <QToolTip>
#include <QLocale>
#include <QUrl>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t Layer3 = 0xFFFB9064;    // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes, FF FB
constexpr std::uint32_t Mpeg2Mono = 0xFFF380C4; // MPEG-2 Layer III, 64 kbit/s, 22.05 kHz, mono: 208 bytes, FF F3

struct Units {
    std::string Start, End;
    bool operator==(Units const&) const = default;
};

void PrintTo(Units const& units, std::ostream* out)
{
    *out << units.Start << " / " << units.End;
}

Units UnitsOf(TMainForm const& form)
{
    return { form.Label4->text().toStdString(), form.Label5->text().toStdString() };
}

void PressByAssistiveTechnology(QWidget* control)
{
    QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// The texts the status line showed, each once in a row, in order.
class StatusShown : public QObject {
public:
    explicit StatusShown(TMainForm& form) : Form(form) { Form.Label1->installEventFilter(this); }
    ~StatusShown() override { Form.Label1->removeEventFilter(this); }

    std::vector<std::string> Texts;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            std::string const text = Form.Label1->text().toStdString();
            if (Texts.empty() || Texts.back() != text)
                Texts.push_back(text);
        }
        return false;
    }

private:
    TMainForm& Form;
};

void Drop(TMainForm& form, std::string const& fileName)
{
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(QString::fromStdString(fileName)) });
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
}

} // namespace

TEST(CountUnit, LabelsKeyAndAssistiveTechnologyGoThroughTheUnitsTogether)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    EXPECT_EQ(UnitsOf(*form), (Units{ "pframes", "pframes" }));
    QTest::mouseClick(form->Label4, Qt::LeftButton);
    EXPECT_EQ(UnitsOf(*form), (Units{ "frames", "frames" }));
    // In a count field M is a letter the field refuses, and Alt+M moves on, never reaching the
    // field's text; outside the fields M does too.
    form->Edit1->setFocus();
    QTest::keyClick(form->windowHandle(), Qt::Key_M);
    QTest::keyClick(form->windowHandle(), Qt::Key_M, Qt::ShiftModifier);
    EXPECT_EQ(UnitsOf(*form), (Units{ "frames", "frames" }));
    QTest::keyClick(form->windowHandle(), Qt::Key_M, Qt::AltModifier);
    EXPECT_EQ(UnitsOf(*form), (Units{ "m:s", "m:s" }));
    EXPECT_EQ(form->Edit1->text().toStdString(), "0");
    form->LoadBut->setFocus();
    QTest::keyClick(form->windowHandle(), Qt::Key_M);
    EXPECT_EQ(UnitsOf(*form), (Units{ "pframes", "pframes" }));
    QTest::mouseClick(form->Label5, Qt::LeftButton);
    EXPECT_EQ(UnitsOf(*form), (Units{ "frames", "frames" }));
    // A click that ends off the label is no click.
    QTest::mousePress(form->Label5, Qt::LeftButton);
    QTest::mouseRelease(form->Label5, Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_EQ(UnitsOf(*form), (Units{ "frames", "frames" }));

    // To assistive technology each label is a button named after the unit, pressed with M.
    for (QLabel* label : { form->Label4, form->Label5 }) {
        QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Button);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "frames");
        ASSERT_NE(accessible->actionInterface(), nullptr);
        EXPECT_EQ(accessible->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                  QStringList{ "M" });
        EXPECT_TRUE(label->toolTip().contains("M for a time")) << label->toolTip().toStdString();
    }
    PressByAssistiveTechnology(form->Label5);
    EXPECT_EQ(UnitsOf(*form), (Units{ "m:s", "m:s" }));
    EXPECT_TRUE(form->Edit1->toolTip().contains("time")) << form->Edit1->toolTip().toStdString();
    PressByAssistiveTechnology(form->Label4);
    EXPECT_EQ(UnitsOf(*form), (Units{ "pframes", "pframes" }));
}

TEST(CountUnit, EachUnitsFieldsTakeItsCharacters)
{
    struct Case {
        int Clicks; // on the unit label, from pframes
        char const* Typed;
        char const* Kept;
    };
    Case const cases[] = {
        { 0, "1:2.x", "12." }, { 0, "$1 -", "$1 -" }, { 1, "1:2.x", "12." }, { 1, "$1 -", "$1 -" },
        { 2, "1:30", "1:30" }, { 2, "90.5", "90.5" }, { 2, "125:00", "125:00" }, { 2, "$1 -x", "1" },
        { 2, "1:30:007", "1:30:0" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Clicks << " clicks, typed \"" << c.Typed << '"');
        ScratchFolder folder;
        auto form = MakeForm(folder);
        ShowAndActivate(*form);
        for (int click = 0; click < c.Clicks; ++click)
            QTest::mouseClick(form->Label4, Qt::LeftButton);
        form->Edit1->setFocus();
        form->Edit1->clear();
        for (char const* key = c.Typed; *key != '\0'; ++key)
            QTest::keyClick(form->windowHandle(), *key);
        EXPECT_EQ(form->Edit1->text().toStdString(), c.Kept);
        // Backspace edits and Enter moves on in every unit.
        QTest::keyClick(form->windowHandle(), Qt::Key_Backspace);
        EXPECT_EQ(form->Edit1->text().toStdString(), std::string(c.Kept).substr(0, std::string(c.Kept).size() - 1));
        QTest::keyClick(form->windowHandle(), Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), form->Edit2);
    }
}

namespace {

// The locale the window reads its decimal point from, for the life of the object.
class ScopedLocale {
public:
    explicit ScopedLocale(QLocale const& locale) : Previous(QLocale()) { QLocale::setDefault(locale); }
    ~ScopedLocale() { QLocale::setDefault(Previous); }
    ScopedLocale(ScopedLocale const&) = delete;
    ScopedLocale& operator=(ScopedLocale const&) = delete;

private:
    QLocale Previous;
};

// What GO would cut from the start, as the trim job reads the text: "130 frames", "2.5 s" (to the
// nanosecond), or "invalid" for a text the job refuses.
std::string CutOf(TMainForm& form)
{
    std::string const text = form.GetStartCountText();
    std::optional<CutAmount> const cut =
        form.Label4->text() == "pframes" ? ParseFrameAmount(text) : ParseCutAmount(text);
    if (!cut)
        return "invalid";
    if (!cut->Nanoseconds)
        return std::to_string(cut->Frames) + " frames";
    return std::to_string(*cut->Nanoseconds / 1000000000) + "." +
           std::to_string(*cut->Nanoseconds % 1000000000 / 100000000) + " s";
}

} // namespace

TEST(CountUnit, ATypedCharacterNeverChangesTheCountUnseen)
{
    QLocale const english(QLocale::English, QLocale::UnitedStates);
    QLocale const german(QLocale::German, QLocale::Germany);
    std::string const countTakes =
        "Only a number of frames here: digits, or $ and digits in hexadecimal. Alt+M changes the unit.";
    std::string const pointTime = "Only a time here: digits, ':' and '.' (1:30, 2.5). Alt+M changes the unit.";
    std::string const commaTime = "Only a time here: digits, ':' and ',' or '.' (1:30, 2,5). Alt+M changes the unit.";
    struct Case {
        QLocale const& Locale;
        int Clicks; // on the unit label, from pframes
        char const* Typed;
        char const* Field;
        std::string const& Refusal; // the tooltip shown, or "" for none
        char const* UnitAfter;
        char const* Cut;
    };
    std::string const none;
    Case const cases[] = {
        // A decimal comma is a decimal comma where the locale writes one, and refused elsewhere.
        { german, 2, "2,5", "2,5", none, "m:s", "2.5 s" },
        { german, 2, "1:02,5", "1:02,5", none, "m:s", "62.5 s" },
        { german, 2, "2.5", "2.5", none, "m:s", "2.5 s" },
        { english, 2, "2,5", "25", pointTime, "m:s", "25.0 s" },
        { english, 2, "2.5", "2.5", none, "m:s", "2.5 s" },
        // M is a letter in a field, refused like any other, and leaves the unit as it was.
        { english, 2, "1m", "1", pointTime, "m:s", "1.0 s" },
        { german, 2, "1m", "1", commaTime, "m:s", "1.0 s" },
        { english, 0, "12m", "12", countTakes, "pframes", "12 frames" },
        { english, 1, "3M", "3", countTakes, "frames", "3 frames" },
        // No time in a frame count: the ':' is refused where it is typed.
        { english, 1, "1:30", "130", countTakes, "frames", "130 frames" },
        { german, 0, "1:30", "130", countTakes, "pframes", "130 frames" },
        { english, 1, "$64", "$64", none, "frames", "100 frames" },
        // A comma is taken in a frame count, and the trim refuses the count whole.
        { german, 0, "2,5", "2,5", none, "pframes", "invalid" },
        { english, 0, "x1", "1", countTakes, "pframes", "1 frames" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Locale.name().toStdString() << ", " << c.Clicks << " clicks, typed \""
                                        << c.Typed << '"');
        ScopedLocale locale(c.Locale);
        ScratchFolder folder;
        auto form = MakeForm(folder);
        ShowAndActivate(*form);
        for (int click = 0; click < c.Clicks; ++click)
            QTest::mouseClick(form->Label4, Qt::LeftButton);
        form->Edit1->setFocus();
        form->Edit1->clear();
        QToolTip::hideText();
        for (char const* key = c.Typed; *key != '\0'; ++key)
            QTest::keyClick(form->windowHandle(), *key);
        EXPECT_EQ(form->Edit1->text().toStdString(), c.Field);
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string(), c.Refusal);
        EXPECT_EQ(UnitsOf(*form), (Units{ c.UnitAfter, c.UnitAfter }));
        EXPECT_EQ(CutOf(*form), c.Cut);
        QToolTip::hideText();
    }
}

TEST(CountTextFor, MakesANumberAloneSecondsInMinutesAndSeconds)
{
    struct Case {
        CountUnit Unit;
        char const* Typed;
        char const* Read;
    };
    Case const cases[] = {
        { CountUnit::MinutesSeconds, "90.5", "90.5s" }, { CountUnit::MinutesSeconds, "1:30", "1:30" },
        { CountUnit::MinutesSeconds, "0", "0s" },        { CountUnit::MinutesSeconds, "", "" },
        { CountUnit::MinutesSeconds, "2s", "2s" },      { CountUnit::MinutesSeconds, " 7 ", " 7 s" },
        { CountUnit::Frames, "90", "90" },              { CountUnit::PFrames, "$10", "$10" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Typed);
        EXPECT_EQ(CountTextFor(c.Unit, c.Typed), c.Read);
    }
    // Where the decimal point is a comma, a comma in a time is that point; in a count it stays.
    struct CommaCase {
        CountUnit Unit;
        char const* Typed;
        char const* Read;
    };
    CommaCase const commaCases[] = {
        { CountUnit::MinutesSeconds, "2,5", "2.5s" },     { CountUnit::MinutesSeconds, "1:02,5", "1:02.5" },
        { CountUnit::MinutesSeconds, "2.5", "2.5s" },     { CountUnit::Frames, "2,5", "2,5" },
        { CountUnit::PFrames, "2,5", "2,5" },
    };
    for (auto const& c : commaCases) {
        SCOPED_TRACE(std::string("comma: ") + c.Typed);
        EXPECT_EQ(CountTextFor(c.Unit, c.Typed, U','), c.Read);
    }
    // Elsewhere it is left for the job, which refuses it.
    EXPECT_EQ(CountTextFor(CountUnit::MinutesSeconds, "2,5", U'.'), "2,5s");
}

TEST(FactsLines, TellTheStreamInFewerWordsEachTime)
{
    auto facts = [](std::uint32_t header, std::int64_t frames, std::int64_t playedSamples) {
        StreamFacts read;
        unsigned char const bytes[4] = { static_cast<unsigned char>(header >> 24), static_cast<unsigned char>(header >> 16),
                                         static_cast<unsigned char>(header >> 8), static_cast<unsigned char>(header) };
        read.First = ReadFrameHeader(bytes);
        read.Frames = frames;
        read.PlayedSamples = playedSamples;
        return read;
    };
    // 60.5 s less a sample, 1:02:03.5 and 59.5 s less a sample.
    StreamFacts const mpeg2 = facts(Mpeg2Mono, 2299, 22050 * 60 + 11024);
    StreamFacts const mpeg1 = facts(Layer3, 1234567, 44100 * 3723 + 22050);
    StreamFacts const protectedMpeg1 = facts(0xFFFA9064, 999, 44100 * 59 + 22049);
    std::string const dot = " \xC2\xB7 ";
    struct Case {
        char const* What;
        FactsOutcome Outcome;
        StreamFacts Facts;
        CountUnit Unit;
        std::vector<std::string> Lines;
    };
    Case const cases[] = {
        { "MPEG-2 in frames", FactsOutcome::FactsRead, mpeg2, CountUnit::Frames,
          { "MPEG-2 L3 22.05 kHz" + dot + "2,299 fr" + dot + "1:00", "L3 22.05 kHz" + dot + "2,299 fr" + dot + "1:00",
            "L3" + dot + "2,299 fr" + dot + "1:00", "2,299 fr" + dot + "1:00" } },
        { "MPEG-2 in m:s", FactsOutcome::FactsRead, mpeg2, CountUnit::MinutesSeconds,
          { "MPEG-2 L3 22.05 kHz" + dot + "2,299 fr" + dot + "1:00", "L3 22.05 kHz" + dot + "2,299 fr" + dot + "1:00",
            "L3" + dot + "2,299 fr" + dot + "1:00", "2,299 fr" + dot + "1:00" } },
        { "MPEG-2 in pframes", FactsOutcome::FactsRead, mpeg2, CountUnit::PFrames,
          { "MPEG-2 L3: no FF FB, use frames", "no FF FB: use frames" } },
        { "MPEG-1 in pframes, over an hour", FactsOutcome::FactsRead, mpeg1, CountUnit::PFrames,
          { "MPEG-1 L3 44.1 kHz" + dot + "1,234,567 fr" + dot + "1:02:04", "L3 44.1 kHz" + dot + "1,234,567 fr" + dot + "1:02:04",
            "L3" + dot + "1,234,567 fr" + dot + "1:02:04", "1,234,567 fr" + dot + "1:02:04" } },
        { "MPEG-1 with CRCs in pframes", FactsOutcome::FactsRead, protectedMpeg1, CountUnit::PFrames,
          { "MPEG-1 L3: no FF FB, use frames", "no FF FB: use frames" } },
        { "MPEG-1 with CRCs in frames", FactsOutcome::FactsRead, protectedMpeg1, CountUnit::Frames,
          { "MPEG-1 L3 44.1 kHz" + dot + "999 fr" + dot + "0:59", "L3 44.1 kHz" + dot + "999 fr" + dot + "0:59",
            "L3" + dot + "999 fr" + dot + "0:59", "999 fr" + dot + "0:59" } },
        { "no frames", FactsOutcome::FactsRead, StreamFacts{}, CountUnit::PFrames, { "no MPEG audio frames" } },
        { "unreadable", FactsOutcome::InputUnreadable, StreamFacts{}, CountUnit::Frames, { "" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(FactsLines(c.Outcome, c.Facts, c.Unit), c.Lines);
    }
}

namespace {

// The facts line the window is to show of lines: the fullest its status line holds whole.
std::string FullestFitting(TMainForm& form, std::vector<std::string> const& lines)
{
    for (std::string const& line : lines) {
        if (form.Label1->fontMetrics().horizontalAdvance(QString::fromStdString(line)) <= form.Label1->width())
            return line;
    }
    return lines.back();
}

} // namespace

TEST(TMainFormFacts, ShowForEveryWayOfChoosingAndFollowTheUnit)
{
    ScratchFolder folder;
    // 100 frames of 576 samples at 22.05 kHz: 2.6 s.
    std::string const mpeg2 = folder / "mpeg2.mp3";
    WriteWholeFile(mpeg2, Frames(Mpeg2Mono, 208, 100));
    std::string const mpeg1 = folder / "mpeg1.mp3";
    WriteWholeFile(mpeg1, Id3v2Tag(300, false) + Frames(Layer3, 417, 2000));
    std::string const dot = " \xC2\xB7 ";
    std::vector<std::string> const lines2{ "MPEG-2 L3 22.05 kHz" + dot + "100 fr" + dot + "0:03",
                                           "L3 22.05 kHz" + dot + "100 fr" + dot + "0:03" };
    std::vector<std::string> const lines1{ "MPEG-1 L3 44.1 kHz" + dot + "2,000 fr" + dot + "0:52",
                                           "L3 44.1 kHz" + dot + "2,000 fr" + dot + "0:52" };

    auto form = MakeForm(folder, mpeg2);
    ShowAndActivate(*form);
    EXPECT_TRUE(WaitForStatus(*form, "MPEG-2 L3: no FF FB, use frames"));
    std::string const line2 = FullestFitting(*form, lines2);
    QTest::mouseClick(form->Label4, Qt::LeftButton);
    EXPECT_EQ(form->Label1->text().toStdString(), line2);
    QTest::mouseClick(form->Label4, Qt::LeftButton);
    EXPECT_EQ(form->Label1->text().toStdString(), line2);
    QTest::mouseClick(form->Label4, Qt::LeftButton);
    EXPECT_EQ(form->Label1->text().toStdString(), "MPEG-2 L3: no FF FB, use frames");

    Drop(*form, mpeg1);
    EXPECT_EQ(form->Label1->text().toStdString(), "");
    EXPECT_TRUE(WaitForStatus(*form, FullestFitting(*form, lines1)));
    // A trim's outcome goes when the unit changes, and the facts come back, in the new unit.
    form->Edit1->setText("1");
    QTest::mouseClick(form->GoBut, Qt::LeftButton);
    EXPECT_EQ(form->Label1->text().toStdString(), "done");
    QTest::mouseClick(form->Label4, Qt::LeftButton);
    EXPECT_EQ(form->Label1->text().toStdString(), FullestFitting(*form, lines1));
}

TEST(TMainFormFacts, ALaterChoiceNeverShowsAnEarlierFilesFacts)
{
    ScratchFolder folder;
    // Holes read as zeros: facts that take a while to read, of no frames.
    std::string const large = folder / "large.mp3";
    {
        WriteWholeFile(large, "");
        std::filesystem::resize_file(large, std::int64_t{ 1 } << 30);
    }
    std::string const small = folder / "small.mp3";
    WriteWholeFile(small, Frames(Mpeg2Mono, 208, 100));
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    QTest::mouseClick(form->Label4, Qt::LeftButton);
    StatusShown shown(*form);
    Drop(*form, large);
    Drop(*form, small);
    std::string const dot = " \xC2\xB7 ";
    std::string const line = FullestFitting(*form, { "MPEG-2 L3 22.05 kHz" + dot + "100 fr" + dot + "0:03",
                                                     "L3 22.05 kHz" + dot + "100 fr" + dot + "0:03" });
    EXPECT_TRUE(WaitForStatus(*form, line));
    QTest::qWait(200);
    EXPECT_EQ(form->Label1->text().toStdString(), line);
    for (std::string const& text : shown.Texts)
        EXPECT_NE(text, "no MPEG audio frames");
}

namespace {

// A copy the test makes slowly, step by step, as the job makes it: what the status line is set to,
// the progress it is given, and how far the copy is after each pause.
struct CopyStep {
    char const* Status;     // set first, when given
    bool NewCopy;           // a new progress is handed over
    std::int64_t Written;   // the bytes written, out of 1000
    int PauseMilliseconds;  // before the next step
};

std::vector<std::string> ShownDuring(std::vector<CopyStep> const& steps)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    StatusShown shown(*form);
    RunBeside(*form, [&](TrimJobWindow& display) {
        std::shared_ptr<CopyProgress> progress;
        for (CopyStep const& step : steps) {
            if (step.Status != nullptr)
                display.SetStatusText(step.Status);
            if (step.NewCopy) {
                progress = std::make_shared<CopyProgress>();
                progress->Total = 1000;
                progress->Written = step.Written;
                display.WatchCopy(progress);
            }
            progress->Written = step.Written;
            std::this_thread::sleep_for(std::chrono::milliseconds(step.PauseMilliseconds));
        }
        display.SetStatusText("done");
    });
    return shown.Texts;
}

} // namespace

TEST(TMainFormProgress, AWritingCopyShowsItsPercentOnceItRunsPastHalfASecond)
{
    // 10% is never shown: the copy has not run half a second yet.
    EXPECT_EQ(ShownDuring({ { "writing", true, 100, 150 }, { nullptr, false, 450, 1000 }, { nullptr, false, 1000, 500 } }),
              (std::vector<std::string>{ "writing", "writing 45%", "writing 100%", "done" }));
    // A copy over in less than half a second shows none.
    EXPECT_EQ(ShownDuring({ { "writing", true, 300, 100 }, { nullptr, false, 1000, 100 } }),
              (std::vector<std::string>{ "writing", "done" }));
    // Without an extension the trim shows no "writing", and the window no progress.
    EXPECT_EQ(ShownDuring({ { "processing", true, 450, 1000 } }), (std::vector<std::string>{ "processing", "done" }));
    // A copy made anew, the plan having laid the output out otherwise: its own half second first.
    EXPECT_EQ(ShownDuring({ { "writing", true, 700, 800 }, { "writing", true, 0, 150 }, { nullptr, false, 200, 1000 } }),
              (std::vector<std::string>{ "writing", "writing 70%", "writing", "writing 20%", "done" }));
}

TEST(TMainFormProgress, ALongTrimShowsItsCopyHonestly)
{
    ScratchFolder folder;
    // Holes read as zeros: a long copy from a file that takes no room. The markers at 1000 and 2000
    // and 3000 and 2000 bytes before the end make the output all between the second from each end.
    std::int64_t const size = std::int64_t{ 512 } << 20;
    std::string const input = folder / "long.mp3";
    WriteWholeFile(input, "");
    std::filesystem::resize_file(input, size);
    {
        std::FILE* file = std::fopen(input.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        for (std::int64_t offset : { std::int64_t{ 1000 }, std::int64_t{ 2000 }, size - 3000, size - 2000 }) {
            std::fseek(file, static_cast<long>(offset), SEEK_SET);
            std::fwrite("\xFF\xFB\x00", 1, 3, file);
        }
        std::fclose(file);
    }
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    ASSERT_TRUE(WaitForStatus(*form, "no MPEG audio frames"));
    form->Edit1->setText("1");
    form->Edit2->setText("1");
    StatusShown shown(*form);
    TrimAnyway anyway;
    auto const started = std::chrono::steady_clock::now();
    QTest::mouseClick(form->GoBut, Qt::LeftButton);
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!shown.Texts.empty() && shown.Texts.front() == "no MPEG audio frames")
        shown.Texts.erase(shown.Texts.begin());
    // "processing", "writing", then percents that only grow, then "done".
    ASSERT_GE(shown.Texts.size(), 3u);
    EXPECT_EQ(shown.Texts.front(), "processing");
    EXPECT_EQ(shown.Texts[1], "writing");
    EXPECT_EQ(shown.Texts.back(), "done");
    int last = -1;
    for (std::size_t i = 2; i + 1 < shown.Texts.size(); ++i) {
        int percent = -1;
        ASSERT_EQ(std::sscanf(shown.Texts[i].c_str(), "writing %d%%", &percent), 1) << shown.Texts[i];
        EXPECT_GT(percent, last);
        EXPECT_LE(percent, 100);
        last = percent;
    }
    // A trim that took more than a second copied for more than half of one.
    if (seconds > 1.5) {
        EXPECT_GT(shown.Texts.size(), 3u) << seconds << " s";
    }
    EXPECT_EQ(std::filesystem::file_size(folder / "long (trimmed).mp3"), static_cast<std::uintmax_t>(size - 3000 - 2000));
}

namespace {

// A trim in the window with the unit clicked on clicks times from pframes: its output, or "" if none.
struct WindowTrim {
    std::string Status;
    std::vector<SeenBox> Warnings;
    std::string Output;
};

WindowTrim TrimInWindow(ScratchFolder const& folder, std::string const& input, int clicks, char const* start, char const* end)
{
    std::filesystem::remove(folder / "clip (trimmed).mp3");
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    for (int click = 0; click < clicks; ++click)
        QTest::mouseClick(form->Label5, Qt::LeftButton);
    form->Edit1->setText(start);
    form->Edit2->setText(end);
    WindowTrim trim;
    trim.Warnings = RunClosingBoxes([&] { QTest::mouseClick(form->GoBut, Qt::LeftButton); });
    trim.Status = form->Label1->text().toStdString();
    if (std::filesystem::exists(folder / "clip (trimmed).mp3"))
        trim.Output = ReadWholeFile(folder / "clip (trimmed).mp3");
    return trim;
}

} // namespace

// The reference is the engine's trim of what is heard run alone, with the texts palquin-trim
// --gapless would be given: the window must hand it its counts and times as that.
TEST(TMainFormUnits, FramesAndTimesTrimWhatIsHeard)
{
    ScratchFolder folder;
    std::string const input = folder / "clip.mp3";
    std::string const content = XingFrame("Info") + Frames(Layer3, 417, 700);
    WriteWholeFile(input, content);
    struct Case {
        int Clicks;
        char const* Start;
        char const* End;
        char const* StartRead; // as --gapless takes it
        char const* EndRead;
    };
    Case const cases[] = { { 1, "10", "20", "10", "20" }, { 2, "0.5", "0:01", "0.5s", "0:01" }, { 2, "1", "2.25", "1s", "2.25s" } };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Start << " / " << c.End);
        WindowTrim const trim = TrimInWindow(folder, input, c.Clicks, c.Start, c.End);
        RecordingWindow reference(c.StartRead, c.EndRead);
        std::string referenceName;
        PrepareBlockBuffer();
        TrimOptions options;
        options.Count = Counting::Heard;
        RunTrimJob(reference, input, referenceName, options);
        std::vector<std::string> warnings;
        for (SeenBox const& box : trim.Warnings)
            warnings.push_back("warning: " + box.Text);
        std::vector<std::string> referenceWarnings;
        for (std::string const& call : reference.Calls) {
            if (call.starts_with("warning: "))
                referenceWarnings.push_back(call);
        }
        EXPECT_EQ(trim.Status, "done");
        EXPECT_EQ(warnings, referenceWarnings);
        EXPECT_FALSE(trim.Output.empty());
        EXPECT_TRUE(trim.Output == ReadWholeFile(referenceName)) << "the window's output differs";
        EXPECT_NE(trim.Output, content);
    }
    EXPECT_EQ(ReadWholeFile(input), content);
}

TEST(TMainFormUnits, APFramesCutInsideAFrameOrTagIsWarnedOf)
{
    // MPEG-2 frames have FF F3 headers: the markers the count finds are chance bytes, put inside
    // frames 5 and 10 and 1390 and 1395 here. Every MPEG-1 frame's header is a marker, and one more
    // is put inside frame 3. Three bytes each: as a C string the marker would be two.
    std::string const marker("\xFF\xFB\x00", 3);
    std::string mpeg2 = Frames(Mpeg2Mono, 208, 1400);
    for (std::size_t offset : { 208 * 5 + 50, 208 * 10 + 30, 208 * 1390 + 60, 208 * 1395 + 70 })
        mpeg2.replace(offset, 3, marker);
    std::string mpeg1 = Frames(Layer3, 417, 700);
    mpeg1.replace(417 * 3 + 100, 3, marker);
    // Two chance markers in the leading tag: the second is where a start count of 1 cuts.
    std::string const tagged = Id3v2Tag(2000, false).replace(500, 3, marker).replace(700, 3, marker) + Frames(Layer3, 417, 700);
    char const* const clean = "counting in frames cuts clean.";
    struct Case {
        char const* What;
        std::string Content;
        char const* Start;
        char const* End;
        std::string Warning; // "" for none
    };
    // The warning ends with the time the cuts took of what the input plays. The MPEG-2 stream plays
    // 1400 x 576 samples at 22.05 kHz, 36.571 s; its output, frames 11 to 1389 whole, 1379 of them,
    // 36.023 s: 0.549 s taken. The MPEG-1 stream plays 700 x 1152 samples at 44.1 kHz, 18.286 s;
    // the cut inside frame 3 and the one before frame 698 keep frames 4 to 697, 694, 18.129 s: 0.157
    // s taken. A cut inside the tag takes no audio.
    Case const cases[] = {
        { "chance markers at both ends", mpeg2, "1", "1",
          std::string("Neither cut falls between two frames: ") + clean + " The cuts took 0.5 s of the file's 36.6 s." },
        { "frame by frame", mpeg1, "2", "1", "" },
        { "a chance marker at the start", mpeg1, "4", "1",
          std::string("The start cut does not fall between two frames: ") + clean + " The cuts took 0.2 s of the file's 18.3 s." },
        { "chance markers in a tag, not cut at", tagged, "0", "1", "" },
        { "chance markers in a tag, cut at", tagged, "1", "0",
          std::string("The start cut does not fall between two frames: ") + clean + " The cuts took 0.0 s of the file's 18.3 s." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", c.Content);
        WindowTrim const trim = TrimInWindow(folder, folder / "clip.mp3", 0, c.Start, c.End);
        EXPECT_EQ(trim.Status, "done");
        std::vector<SeenBox> expected;
        if (!c.Warning.empty())
            expected.push_back({ "Warning", c.Warning, QMessageBox::Warning });
        EXPECT_EQ(trim.Warnings, expected);
    }
}

TEST(GoButClick, APressByAssistiveTechnologyDuringTheTrimNeverTrimsAgain)
{
    ScratchFolder folder;
    std::string const input = WriteInput(folder, 300000, { 1000, 2000, 3000, 290000, 295000, 299000 });
    auto form = MakeForm(folder, input);
    ShowAndActivate(*form);
    ASSERT_TRUE(WaitForStatus(*form, "no MPEG audio frames"));
    form->Edit1->setText("2");
    form->Edit2->setText("1");
    StatusShown shown(*form);
    // GO and a unit label are pressed as the trim gives the cursor back, its last step: GO is held
    // down for 100 ms, and lets go after the trim is over.
    class AtTheEnd : public QObject {
    public:
        explicit AtTheEnd(TMainForm& form) : Form(form) { Form.GoBut->installEventFilter(this); }
        bool Pressed = false;

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::CursorChange && !Pressed && Form.Label1->text() == "done") {
                Pressed = true;
                PressByAssistiveTechnology(Form.GoBut);
                PressByAssistiveTechnology(Form.Label4);
            }
            return false;
        }

    private:
        TMainForm& Form;
    } atTheEnd(*form);
    TrimAnyway anyway;
    QTest::mouseClick(form->GoBut, Qt::LeftButton);
    QTest::qWait(400);
    EXPECT_TRUE(atTheEnd.Pressed);
    EXPECT_EQ(shown.Texts, (std::vector<std::string>{ "processing", "writing", "done" }));
    EXPECT_EQ(form->Label4->text().toStdString(), "pframes");
    // Once over, GO takes a press again.
    PressByAssistiveTechnology(form->GoBut);
    QTest::qWait(300);
    EXPECT_EQ(shown.Texts, (std::vector<std::string>{ "processing", "writing", "done", "processing", "writing", "done" }));
    EXPECT_EQ(anyway.Asked(), 2);
}

TEST(TMainFormFacts, TheShortestLinesFitTheStatusLine)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    QFontMetrics const metrics(form->Label1->font());
    // The last of each list, for the widest of files: a low rate, a thousand hours of frames.
    for (char const* line : { "L3 \xC2\xB7 99,999,999 fr \xC2\xB7 999:59:59", "no FF FB: use frames" }) {
        SCOPED_TRACE(line);
        EXPECT_LE(metrics.horizontalAdvance(QString::fromUtf8(line)), form->Label1->width());
    }
}
