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

// Drops urls on the window as a file manager would; returns whether the window wanted them.
bool Drop(TMainForm& form, QList<QUrl> const& urls)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    return enter.isAccepted();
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
    Visible const chosen{ Chosen, Folder / "earlier (trimmed).mp3", Folder / "music dir/", Chosen, "" };
    EXPECT_EQ(StateOf(*Form), chosen);

    // Right after a choice the name field is empty again, and a cancel changes nothing.
    Form->Label1->setText("done");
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
    EXPECT_EQ(Form->Label1->text().toStdString(), "done");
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
        EXPECT_EQ(Drop(*Form, c.Urls), c.Taken);
        Visible const expected =
            c.Taken ? Visible{ Chosen, before.Trimmed, Folder / "music dir/", Chosen, "" } : before;
        EXPECT_EQ(StateOf(*Form), expected);
    }
}
