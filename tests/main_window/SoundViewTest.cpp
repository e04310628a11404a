// The sound view in the window, offscreen: V opens and closes it, its state is kept in the user's
// settings and nowhere else, the markers and the count fields follow each other.
#include "main_window/SoundView.h"
#include "tests/main_window/WindowTestSupport.h"
#include "engine/SilenceFinder.h"
#include "platform/BlockFile.h"
#include "tests/support/Shell.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ReadWholeFile(std::string const& name)
{
    std::ifstream file(name, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// Each test gets a home folder of its own, as the settings tests do.
class SoundViewWindow : public testing::Test {
protected:
    ScratchFolder Folder;
    ScopedEnvironment Home{ "HOME", Folder / "home" };
    ScopedEnvironment ConfigHome{ "XDG_CONFIG_HOME", std::nullopt };

    // Four seconds of a tone between a second of silence each side, MPEG-2 Layer III at
    // 22.05 kHz, mono, 576 samples a frame.
    std::string Stream()
    {
        EXPECT_EQ(Shell("cd " + Quoted(Folder.Path()) +
                        " && sox -q -n -r 22050 -c 1 quiet.wav trim 0 1 && sox -q -n -r 22050 -c 1 tone.wav synth 4 sine 440"
                        " && sox -q quiet.wav tone.wav quiet.wav w.wav && lame --quiet -b 32 w.wav s.mp3"),
                  0);
        return Folder / "s.mp3";
    }
};

bool WaitForView(TMainForm& form)
{
    return QTest::qWaitFor([&] { return form.SoundViewPane() != nullptr && form.SoundViewPane()->State() == "shown"; }, 30000);
}

TEST_F(SoundViewWindow, VOpensAndClosesItAnywhereAndTheClosedWindowIsAsBefore)
{
    auto form = MakeForm(Folder);
    ShowAndActivate(*form);
    QSize const closed = form->size();
    EXPECT_EQ(closed, FittedClientSize(*form));
    EXPECT_EQ(form->SoundPane, nullptr); // nothing of the view exists until it is asked for

    form->LoadBut->setFocus();
    QTest::keyClick(form->LoadBut, Qt::Key_V);
    ASSERT_TRUE(form->SoundViewIsOpen());
    EXPECT_TRUE(form->SoundPane->isVisible());
    EXPECT_GT(form->height(), closed.height());
    EXPECT_EQ(form->SoundPane->y(), closed.height()); // the controls stay where they were
    EXPECT_EQ(form->LoadBut->geometry(), QRect(16, 8, 73, 25));
    EXPECT_EQ(form->SoundViewPane()->State(), "none");

    // In a count field V closes it too, and types nothing.
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_V);
    EXPECT_FALSE(form->SoundViewIsOpen());
    EXPECT_EQ(form->Edit1->text(), "0");
    EXPECT_FALSE(form->SoundPane->isVisible());
    EXPECT_EQ(form->size(), closed);
    EXPECT_EQ(form->minimumSize(), closed);
    EXPECT_EQ(form->maximumSize(), closed);

    // Ctrl+V stays the field's paste.
    QTest::keyClick(form->Edit1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_FALSE(form->SoundViewIsOpen());
    // The close button of the pane, and the window's action for assistive technology.
    form->GoBut->setFocus();
    QTest::keyClick(form->GoBut, Qt::Key_V);
    ASSERT_TRUE(form->SoundViewIsOpen());
    form->ViewBut->click();
    EXPECT_FALSE(form->SoundViewIsOpen());
    // Assistive technology opens it by the window's action, which returns at once.
    QAccessibleInterface* const window = QAccessible::queryAccessibleInterface(form.get());
    ASSERT_NE(window->actionInterface(), nullptr);
    EXPECT_EQ(window->actionInterface()->keyBindingsForAction("sound view"), QStringList{ "V" });
    window->actionInterface()->doAction("sound view");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->SoundViewIsOpen(); }, 30000));
    // Open, the pane's controls follow the window's own to assistive technology.
    EXPECT_EQ(window->child(window->childCount() - 1)->object(), form->ViewBut);
}

TEST_F(SoundViewWindow, PlayingSaysWhereThereIsNoSoundDevice)
{
    std::string const stream = Stream();
    auto form = MakeForm(Folder, stream);
    ShowAndActivate(*form);
    QTest::keyClick(form->LoadBut, Qt::Key_V);
    ASSERT_TRUE(WaitForView(*form));
    std::string const counts = form->Edit1->text().toStdString() + "/" + form->Edit2->text().toStdString();
    // P in a count field plays and types nothing; Escape stops.
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_P);
    EXPECT_EQ(form->Edit1->text().toStdString() + "/" + form->Edit2->text().toStdString(), counts);
    if (!form->PlayCutBut->isEnabled()) {
        EXPECT_EQ(form->PlayLabel->text(), "no sound device");
    } else {
        QTest::keyClick(form->Edit1, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return form->PlayCutBut->text() == "Play the cut (P)"; }, 30000));
    }
}

TEST_F(SoundViewWindow, ItsStateIsKeptBesideTheSettingsFileWhichStaysAsItWas)
{
    // A stored position (left 20, top 10) and folder, which every run keeps as they are.
    std::string const home = Folder / "home/";
    std::string stored = std::string("\x14\0\0\0\x0A\0\0\0", 8);
    stored += static_cast<char>(home.size());
    stored += '\0';
    stored += home;
    std::filesystem::create_directories(home);
    std::ofstream(Folder / "palquin.cfg", std::ios::binary) << stored;
    std::string without;
    {
        auto form = MakeForm(Folder);
        ShowAndActivate(*form);
        form->close();
        without = ReadWholeFile(Folder / "palquin.cfg");
        EXPECT_EQ(without, stored);
        EXPECT_EQ(ReadWholeFile(Folder / "palquin-user.cfg"), "keep-tags=no\n");
    }
    {
        auto form = MakeForm(Folder);
        ShowAndActivate(*form);
        QTest::keyClick(form->LoadBut, Qt::Key_V);
        form->resize(700, 500);
        form->close();
        EXPECT_EQ(ReadWholeFile(Folder / "palquin.cfg"), without);
        EXPECT_EQ(ReadWholeFile(Folder / "palquin-user.cfg"), "keep-tags=no\nsound-view=open\nsound-view-size=700x500\n");
    }
    {
        auto form = MakeForm(Folder);
        ShowAndActivate(*form);
        EXPECT_TRUE(form->SoundViewIsOpen());
        EXPECT_EQ(form->size(), QSize(700, 500));
        QTest::keyClick(form->LoadBut, Qt::Key_V);
        EXPECT_EQ(form->size(), FittedClientSize(*form));
        form->close();
        EXPECT_EQ(ReadWholeFile(Folder / "palquin.cfg"), without);
        EXPECT_EQ(ReadWholeFile(Folder / "palquin-user.cfg"), "keep-tags=no\nsound-view=closed\nsound-view-size=700x500\n");
    }
    // Lines the program cannot read are passed over: the view stays closed at its first size.
    std::ofstream(Folder / "palquin-user.cfg", std::ios::binary) << "sound-view=OPEN\nsound-view-size=99999x1\n";
    auto form = MakeForm(Folder);
    ShowAndActivate(*form);
    EXPECT_FALSE(form->SoundViewIsOpen());
    EXPECT_EQ(form->size(), FittedClientSize(*form));
}

TEST_F(SoundViewWindow, MarkersAndCountFieldsFollowEachOther)
{
    std::string const stream = Stream();
    auto form = MakeForm(Folder, stream);
    ShowAndActivate(*form);
    QTest::keyClick(form->LoadBut, Qt::Key_M); // frames
    QTest::keyClick(form->LoadBut, Qt::Key_V);
    ASSERT_TRUE(WaitForView(*form));
    SoundView& view = *form->SoundViewPane();
    SoundViewModel const& model = *view.Model();
    ASSERT_EQ(model.Shape().SamplesPerFrame, 576);

    // Typing moves the marker: 10 frames of 576 samples from the start.
    form->Edit1->setText("10");
    EXPECT_EQ(model.Marker(MarkerSide::Start).Sample, 5760);
    form->Edit2->setText("3");
    EXPECT_EQ(model.Marker(MarkerSide::End).Sample, model.Shape().PlayedSamples - 1728);

    // Keys move the chosen marker and rewrite its field.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(form->Edit1->text(), "11");
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier); // a second: 38.28 frames on
    EXPECT_EQ(form->Edit1->text(), "49");
    QTest::keyClick(&view, Qt::Key_BracketRight);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(form->Edit2->text(), "4");
    EXPECT_EQ(model.Marker(MarkerSide::End).Sample, model.Shape().PlayedSamples - 2304);
    EXPECT_EQ(view.SpokenName().toStdString().substr(0, 14), "end marker at ");

    // In m:s the field gets the time of the sample the marker stands on.
    form->LoadBut->setFocus();
    QTest::keyClick(form->LoadBut, Qt::Key_M);
    form->Edit1->setText("1");
    EXPECT_EQ(model.Marker(MarkerSide::Start).Sample, 22050);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_BracketLeft);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(model.Marker(MarkerSide::Start).Sample, 21474);
    EXPECT_EQ(form->Edit1->text(), "0.9739"); // 21474.495 samples: 0.974 would be 21477

    // A drag of the start marker by the mouse, from where it is drawn to the view's middle.
    form->LoadBut->setFocus();
    QTest::keyClick(form->LoadBut, Qt::Key_M); // pframes
    QTest::keyClick(form->LoadBut, Qt::Key_M); // frames
    form->Edit1->setText("10");
    view.setFocus();
    int const x = static_cast<int>(std::lround(model.XOf(5760.0)));
    int const y = view.height() / 2;
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(x, y));
    QTest::mouseMove(&view, QPoint(view.width() / 2, y));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(view.width() / 2, y));
    std::int64_t const frames = form->Edit1->text().toLongLong();
    EXPECT_GT(frames, 10);
    EXPECT_EQ(model.Marker(MarkerSide::Start).Sample, frames * 576);

    // While a trim runs the view takes no edits, and shows it: the markers' flags grey, and
    // assistive technology told.
    auto const flag = [&] {
        int const at = static_cast<int>(std::lround(model.XOf(static_cast<double>(frames * 576))));
        return view.grab().toImage().pixelColor(at + 2, 1).name().toStdString();
    };
    std::string const busyText = "; trimming, the markers take no edits";
    EXPECT_EQ(flag(), "#008000");
    view.SetEditable(false);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(form->Edit1->text().toLongLong(), frames);
    EXPECT_EQ(flag(), "#909090");
    EXPECT_NE(view.SpokenDescription().toStdString().find(busyText), std::string::npos);
    view.SetEditable(true);
    EXPECT_EQ(flag(), "#008000");
    EXPECT_EQ(view.SpokenDescription().toStdString().find(busyText), std::string::npos);

    // S: where palquin-trim --trim-silence cuts, in whole frames that keep all the sound.
    platform::BlockFile input;
    platform::OpenForReading(input, stream);
    SoundFound found;
    int failure = 0;
    ASSERT_EQ(FindSound(input, platform::IdentityOf(input).Size, SilenceRule{}, found, failure), SoundOutcome::SoundFound);
    platform::CloseBlockFile(input);
    platform::TakeIoError();
    // A second of silence each side, less the 100 ms margin, is some 35 frames.
    EXPECT_GT(found.StartSamples, 30 * 576);
    QTest::keyClick(&view, Qt::Key_S);
    EXPECT_EQ(form->Edit1->text().toLongLong(), found.StartSamples / 576);
    EXPECT_EQ(form->Edit2->text().toLongLong(), found.EndSamples / 576);
}

TEST_F(SoundViewWindow, AnotherFileOrNoneTakesTheOldOnesPlace)
{
    std::string const stream = Stream();
    auto form = MakeForm(Folder, stream);
    ShowAndActivate(*form);
    QTest::keyClick(form->LoadBut, Qt::Key_V);
    ASSERT_TRUE(WaitForView(*form));
    std::ofstream(Folder / "none.mp3", std::ios::binary) << std::string(300000, '\0');
    // Chosen as a drop is: the old file's map goes at once.
    form->SoundViewPane()->Open(Folder / "none.mp3");
    EXPECT_EQ(form->SoundViewPane()->Model(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->SoundViewPane()->State() == "no frames"; }, 30000));
    EXPECT_EQ(form->SoundViewPane()->SpokenName(), "sound, no MPEG audio frames");
}

} // namespace
