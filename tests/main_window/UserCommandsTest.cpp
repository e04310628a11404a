#include "tests/main_window/WindowTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// What the open dialog showed when it came up.
struct DialogStart {
    std::string Folder;
    std::string NameField;
};

// Clicks Open and handles its dialog: chooses choice, or cancels when choice is empty.
DialogStart RunOpenDialog(TMainForm& form, std::string const& choice)
{
    DialogStart seen;
    ModalHandler handler([&](QWidget& modal) {
        auto& dialog = dynamic_cast<QFileDialog&>(modal);
        seen.Folder = QFile::encodeName(dialog.directory().absolutePath()).toStdString() + '/';
        seen.NameField = dialog.findChild<QLineEdit*>("fileNameEdit")->text().toStdString();
        if (choice.empty()) {
            dialog.reject();
        } else {
            dialog.selectFile(QFile::decodeName(choice.c_str()));
            static_cast<QDialog&>(dialog).accept(); // QFileDialog::accept, as the Open button runs it
        }
    });
    QTest::mouseClick(form.LoadBut, Qt::LeftButton);
    return seen;
}

struct Visible {
    std::string Source, Trimmed, Folder, FileLine, StatusLine;
    bool operator==(Visible const&) const = default;
};

void PrintTo(Visible const& v, std::ostream* out)
{
    *out << '{' << v.Source << " | " << v.Trimmed << " | " << v.Folder << " | " << v.FileLine << " | "
         << v.StatusLine << '}';
}

Visible StateOf(TMainForm const& form)
{
    return { SourceFileName, TrimmedFileName, LastFolder, form.FileLabel->text().toStdString(),
             form.Label1->text().toStdString() };
}

void Type(TMainForm& form, std::string const& keys)
{
    for (char key : keys)
        QTest::keyClick(form.windowHandle(), key);
}

// What the window answered a drag: whether it wanted it, and the action it chose.
struct DropAnswer {
    bool Accepted;
    Qt::DropAction Action;
    bool operator==(DropAnswer const&) const = default;
};

void PrintTo(DropAnswer const& answer, std::ostream* out)
{
    *out << (answer.Accepted ? "accepted as " : "refused, ") << answer.Action;
}

// Drops urls on the window as a file manager would, offering actions; the window's answer to
// the entering drag, and to the drop when it wanted the drag.
std::pair<DropAnswer, DropAnswer> Drop(TMainForm& form, QList<QUrl> const& urls,
                                       Qt::DropActions actions = Qt::CopyAction)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(100, 100), actions, &data, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(&form, &enter);
    DropAnswer const entered{ enter.isAccepted(), enter.dropAction() };
    QDragMoveEvent move(QPoint(101, 101), actions, &data, Qt::LeftButton, Qt::NoModifier);
    move.ignore();
    QApplication::sendEvent(&form, &move);
    QDropEvent drop(QPointF(101, 101), actions, &data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(&form, &drop);
    return { entered, { drop.isAccepted(), drop.dropAction() } };
}

class UserCommandsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(Folder / "home");
        std::filesystem::create_directories(Folder / "music dir");
        WriteWholeFile(Chosen, "sound");
        Form = MakeForm(Folder);
        ShowAndActivate(*Form);
        // As a trim before would have left them.
        TrimmedFileName = Folder / "earlier (trimmed).mp3";
        Form->Label1->setText("done");
    }

    ScratchFolder Folder;
    ScopedEnvironment Home{ "HOME", Folder / "home" };
    std::string const Chosen = Folder / "music dir/a b.mp3";
    std::unique_ptr<TMainForm> Form;
};

} // namespace

TEST_F(UserCommandsTest, OpenStartsInLastFolderAndTakesChoice)
{
    DialogStart const first = RunOpenDialog(*Form, Chosen);
    EXPECT_EQ(first.Folder, Folder / "home/"); // no settings file: the home folder
    EXPECT_EQ(first.NameField, "");
    // Nothing of the dialog outlives it.
    EXPECT_EQ(Form->OpenDialog1, nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // The earlier status is gone at once; the chosen file's facts come once read.
    Visible const chosen{ Chosen, Folder / "earlier (trimmed).mp3", Folder / "music dir/", Chosen, "" };
    EXPECT_EQ(StateOf(*Form), chosen);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->Label1->text() == "no MPEG audio frames"; }));

    // Right after a choice the name field is empty again, and a cancel changes nothing.
    Visible const before = StateOf(*Form);
    DialogStart const second = RunOpenDialog(*Form, "");
    EXPECT_EQ(second.Folder, Folder / "music dir/");
    EXPECT_EQ(second.NameField, "");
    EXPECT_EQ(StateOf(*Form), before);
}

TEST_F(UserCommandsTest, PlayButtonsIgnoreMissingFiles)
{
    struct Case {
        char const* What;
        std::string Source;
        std::string Trimmed;
    };
    Case const cases[] = {
        { "no names", "", "" },
        { "deleted files", Folder / "gone.mp3", Folder / "gone (trimmed).mp3" },
        { "folders", Folder / "music dir", Folder / "music dir/" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        SourceFileName = c.Source;
        TrimmedFileName = c.Trimmed;
        Visible const before = StateOf(*Form);
        // Offscreen there is no opener at all, so any attempt to open would end in a warning.
        std::vector<SeenBox> const boxes = RunClosingBoxes([&] {
            QTest::mouseClick(Form->PlaySrcBut, Qt::LeftButton);
            QTest::mouseClick(Form->PlayOutBut, Qt::LeftButton);
        });
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(StateOf(*Form), before);
    }
}

TEST_F(UserCommandsTest, CountFieldsRefuseCharactersAboveNine)
{
    struct Case {
        std::string Typed;
        std::string Text;
    };
    Case const cases[] = {
        { "12a", "12" },         { "-5", "-5" },    { "1234567", "123456" }, { "$1F", "$1" },
        { "x10", "10" },         { "+ 7", "+ 7" },  { "9:@Z~", "9" },        { "(3,0)", "(3,0)" },
    };
    for (QLineEdit* field : { Form->Edit1, Form->Edit2 }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(field->objectName().toStdString() + " typed \"" + c.Typed + '"');
            field->clear();
            field->setFocus();
            // The A key shows the About box first.
            RunClosingBoxes([&] { Type(*Form, c.Typed); });
            EXPECT_EQ(field->text().toStdString(), c.Text);
        }
    }
}

TEST_F(UserCommandsTest, CountFieldsKeepEditingKeys)
{
    Form->Edit1->setFocus(Qt::TabFocusReason);
    Type(*Form, "123");
    QTest::keyClick(Form->windowHandle(), Qt::Key_Backspace);
    QTest::keyClick(Form->windowHandle(), Qt::Key_Home);
    QTest::keyClick(Form->windowHandle(), Qt::Key_Delete);
    EXPECT_EQ(Form->Edit1->text().toStdString(), "2");
    // A paste is not filtered, only bounded by the field's length.
    QApplication::clipboard()->setText("ab12345678");
    QTest::keyClick(Form->windowHandle(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Form->Edit1->text().toStdString(), "ab1232");
    // A non-ASCII character is refused like a letter.
    QTest::sendKeyEvent(QTest::Click, Form->windowHandle(), Qt::Key_Eacute, QString::fromUtf8("\xC3\xA9"),
                        Qt::NoModifier);
    EXPECT_EQ(Form->Edit1->text().toStdString(), "ab1232");
}

TEST_F(UserCommandsTest, EnterMovesOnToGoWithoutTrimming)
{
    Form->Edit1->setFocus(Qt::TabFocusReason);
    Type(*Form, "12");
    QTest::keyClick(Form->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), Form->Edit2);
    QTest::keyClick(Form->windowHandle(), Qt::Key_Enter);
    EXPECT_EQ(QApplication::focusWidget(), Form->GoBut);
    EXPECT_EQ(Form->Edit1->text().toStdString(), "12");
    EXPECT_EQ(Form->Edit2->text().toStdString(), "0");
    // The typed count took the earlier trim's "done" away; no trim has written since.
    EXPECT_EQ(Form->Label1->text().toStdString(), "");
    // On GO, Enter presses it: with no file chosen, the trim says so.
    QTest::keyClick(Form->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(Form->Label1->text().toStdString(), "no file chosen");
}

TEST_F(UserCommandsTest, AKeyShowsAboutFromAnyControl)
{
    struct Case {
        Qt::KeyboardModifiers Modifiers;
        char const* Name;
    };
    Case const cases[] = { { Qt::NoModifier, "A" },
                           { Qt::ShiftModifier, "Shift+A" },
                           { Qt::ControlModifier, "Ctrl+A" },
                           { Qt::AltModifier, "Alt+A" } };
    for (QWidget* control : { static_cast<QWidget*>(Form->LoadBut), static_cast<QWidget*>(Form->Edit1),
                              static_cast<QWidget*>(Form->Edit2), static_cast<QWidget*>(Form->PlayOutBut) }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(c.Name + (" in " + control->objectName().toStdString()));
            control->setFocus();
            std::vector<SeenBox> const boxes =
                RunClosingBoxes([&] { QTest::keyClick(Form->windowHandle(), Qt::Key_A, c.Modifiers); });
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes.front().Caption, "Palquin");
            EXPECT_EQ(Form->Edit1->text().toStdString(), "0");
            EXPECT_EQ(Form->Edit2->text().toStdString(), "0");
        }
    }
}

TEST_F(UserCommandsTest, AboutShowsVersionAndRebuildLines)
{
    std::vector<SeenBox> const boxes = RunClosingBoxes([&] { QTest::mouseClick(Form->AbLab, Qt::LeftButton); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().Caption, "Palquin");
    EXPECT_EQ(boxes.front().Icon, QMessageBox::Information);
    QStringList const lines = QString::fromStdString(boxes.front().Text).split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].toStdString(), "v1.02");
    EXPECT_FALSE(lines[1].isEmpty());
    EXPECT_EQ(lines[2].toStdString(), "rebuilt Feb.2012.");
    EXPECT_FALSE(lines[3].isEmpty());
}

TEST_F(UserCommandsTest, DroppingOneFileChoosesIt)
{
    struct Case {
        char const* What;
        QList<QUrl> Urls;
        bool Taken;
    };
    QUrl const file = QUrl::fromLocalFile(QString::fromStdString(Chosen));
    Case const cases[] = {
        { "two files", { file, QUrl::fromLocalFile(QString::fromStdString(Folder / "home")) }, false },
        { "a folder", { QUrl::fromLocalFile(QString::fromStdString(Folder / "music dir")) }, false },
        { "a missing file", { QUrl::fromLocalFile(QString::fromStdString(Folder / "gone.mp3")) }, false },
        { "a web address", { QUrl("https://palquin.org/a.mp3") }, false },
        { "one file", { file }, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        Visible const before = StateOf(*Form);
        EXPECT_EQ(Drop(*Form, c.Urls).first.Accepted, c.Taken);
        Visible const expected =
            c.Taken ? Visible{ Chosen, before.Trimmed, Folder / "music dir/", Chosen, "" } : before;
        EXPECT_EQ(StateOf(*Form), expected);
    }
}

TEST_F(UserCommandsTest, DropIsTakenOnlyAsCopy)
{
    struct Case {
        char const* What;
        Qt::DropActions Offered;
        DropAnswer Answer; // to the drag and to the drop alike
    };
    // A source offering Move proposes it first; answered "moved", it would remove its file.
    Case const cases[] = {
        { "copy or move", Qt::CopyAction | Qt::MoveAction, { true, Qt::CopyAction } },
        { "copy, move or link", Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, { true, Qt::CopyAction } },
        { "move only", Qt::MoveAction, { false, Qt::MoveAction } },
    };
    QUrl const file = QUrl::fromLocalFile(QString::fromStdString(Chosen));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        SourceFileName.clear();
        auto const [entered, dropped] = Drop(*Form, { file }, c.Offered);
        EXPECT_EQ(entered, c.Answer);
        EXPECT_EQ(dropped, c.Answer);
        EXPECT_EQ(SourceFileName, c.Answer.Accepted ? Chosen : "");
    }
}

TEST_F(UserCommandsTest, DroppedNameKeepsBytesThatAreNotUtf8)
{
    // The bytes "caf\xE9.mp3": Latin-1, as old archives and FAT media hold it.
    std::string const name = Folder / "music dir/caf\xE9.mp3";
    WriteWholeFile(name, "sound");
    QUrl const url = QUrl::fromEncoded(QByteArray("file://") + QByteArray::fromStdString(Folder / "music dir/caf%E9.mp3"));
    ASSERT_TRUE(url.isValid());
    EXPECT_TRUE(Drop(*Form, { url }).second.Accepted);
    EXPECT_EQ(SourceFileName, name);
    EXPECT_EQ(LastFolder, Folder / "music dir/");
}

TEST_F(UserCommandsTest, OpenDialogWritesNoSettingsOfItsOwn)
{
    // The test program points Qt's own settings here; the window must not write there, nor
    // anywhere else.
    std::string const qtSettings = std::string(QT_SETTINGS_FOLDER) + "/QtProject.conf";
    std::filesystem::remove(qtSettings);
    RunOpenDialog(*Form, Chosen);
    RunOpenDialog(*Form, "");
    Form.reset();
    EXPECT_FALSE(std::filesystem::exists(qtSettings));
    EXPECT_FALSE(std::filesystem::exists(Folder / "home/.config"));
}
