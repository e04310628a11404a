#include "platform/Paths.h"
#include "tests/main_window/WindowTestSupport.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

QRgb PixelOf(QWidget& widget, int x, int y)
{
    return widget.grab().toImage().pixel(x, y) & 0xFFFFFF;
}

QString TextOf(QWidget const& control)
{
    if (auto const* label = qobject_cast<QLabel const*>(&control))
        return label->text();
    if (auto const* edit = qobject_cast<QLineEdit const*>(&control))
        return edit->text();
    if (auto const* button = qobject_cast<QPushButton const*>(&control))
        return button->text();
    return QString();
}

} // namespace

TEST(TMainFormDefinition, ControlsStandAsDefined)
{
    struct Case {
        char const* Name;
        QRect Geometry;
        char const* Text;
        char const* Family; // nullptr: no font of its own
        int PixelSize;
        bool Bold;
        std::optional<QRgb> TextColour;
    };
    Case const cases[] = {
        { "FileLabel", { 8, 40, 193, 17 }, "", "MS Sans Serif", 11, false, 0x0000A0 },
        { "Label1", { 8, 160, 193, 17 }, "", "MS Sans Serif", 11, false, 0x000050 },
        { "Label2", { 8, 64, 97, 17 }, "Trim from the &start:", "Arial", 11, false, 0x000000 },
        { "Label3", { 8, 88, 97, 17 }, "Trim from the e&nd:", "Arial", 11, false, 0x000000 },
        { "Label4", { 160, 64, 41, 17 }, "pframes", "Arial", 11, false, 0x000000 },
        { "Label5", { 160, 88, 41, 17 }, "pframes", "Arial", 11, false, 0x000000 },
        { "Bevel1", { 168, 0, 39, 17 }, "", nullptr, 0, false, {} },
        { "AbLab", { 169, 1, 37, 15 }, "<u>A</u>bout", "MS Sans Serif", 11, false, {} },
        { "Edit1", { 112, 61, 41, 21 }, "0", "Arial Narrow", 11, false, 0x000040 },
        { "Edit2", { 112, 85, 41, 21 }, "0", "Arial Narrow", 11, false, 0x000040 },
        { "PlayOutBut", { 112, 184, 81, 33 }, "o&utput", "Verdana", 12, false, 0x006000 },
        { "LoadBut", { 16, 8, 73, 25 }, "&Open:", "Arial", 11, false, {} },
        { "PlaySrcBut", { 16, 184, 81, 33 }, "&input", "Verdana", 12, false, 0x600000 },
        { "GoBut", { 64, 120, 81, 33 }, "&GO", "Tahoma", 12, true, {} },
    };
    ScratchFolder folder;
    auto form = MakeForm(folder);
    form->ensurePolished();
    std::vector<std::string> stacking;
    for (QObject* child : form->children()) {
        if (child->isWidgetType() && !child->isWindowType() && child != form->OpenDialog1)
            stacking.push_back(child->objectName().toStdString());
    }
    std::vector<std::string> expectedStacking;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        expectedStacking.push_back(c.Name);
        auto* control = form->findChild<QWidget*>(c.Name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), c.Geometry);
        EXPECT_EQ(TextOf(*control).toStdString(), c.Text);
        if (c.Family != nullptr) {
            EXPECT_EQ(control->font().family().toStdString(), c.Family);
            EXPECT_EQ(control->font().pixelSize(), c.PixelSize);
            EXPECT_EQ(control->font().bold(), c.Bold);
        }
        if (c.TextColour) {
            EXPECT_EQ(control->palette().color(control->foregroundRole()).rgb() & 0xFFFFFF, *c.TextColour);
        }
    }
    // A later control is drawn over an earlier one.
    EXPECT_EQ(stacking, expectedStacking);
    EXPECT_EQ(form->Edit1->maxLength(), 6);
    EXPECT_EQ(form->Edit2->maxLength(), 6);
    EXPECT_EQ(form->Edit1->palette().color(QPalette::Base).rgb() & 0xFFFFFF, 0xEFEFEFu);
    EXPECT_EQ(form->FileLabel->alignment(), Qt::AlignRight | Qt::AlignTop);
    EXPECT_EQ(form->Label1->alignment(), Qt::AlignHCenter | Qt::AlignTop);
    // File names and status texts show an ampersand or markup as themselves.
    EXPECT_EQ(form->FileLabel->textFormat(), Qt::PlainText);
    EXPECT_EQ(form->Label1->textFormat(), Qt::PlainText);
    EXPECT_EQ(form->Label2->buddy(), form->Edit1);
    EXPECT_EQ(form->Label3->buddy(), form->Edit2);
}

TEST(TMainFormDefinition, WindowIsFixedWithoutMaximize)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    EXPECT_EQ(form->windowTitle().toStdString(), "Palquin");
    Qt::WindowFlags const flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form->minimumSize(), QSize(207, 227));
    EXPECT_EQ(form->maximumSize(), QSize(207, 227));
    QList<QSize> const iconSizes = form->windowIcon().availableSizes();
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));
    EXPECT_TRUE(iconSizes.contains(QSize(16, 16)));
}

TEST(TMainFormDefinition, ActivationFitsClientAreaToBottomButtons)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    // 112 + 81 + 16 wide; 13 (one text line) + 184 + 33 high.
    EXPECT_EQ(form->size(), QSize(209, 230));
    EXPECT_EQ(form->maximumSize(), QSize(209, 230));
}

TEST(TMainFormDefinition, ShowingFitsClientAreaBeforeAnyActivation)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    // Activation comes later from the event queue; without a window manager it may never come.
    form->show();
    EXPECT_FALSE(form->isActiveWindow());
    EXPECT_EQ(form->size(), QSize(209, 230));
}

TEST(TMainFormDefinition, CountFieldsShowSixWholeCharacters)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    // Where the text cursor stands, painted as the user sees it: a field scrolls its text to keep
    // the cursor in view, and a text that does not fit loses its first characters then.
    auto cursorX = [](QLineEdit& field) {
        field.grab();
        return field.inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    };
    for (QLineEdit* field : { form->Edit1, form->Edit2 }) {
        for (char const* text : { "888888", "123456", "$88888", "000000" }) {
            SCOPED_TRACE(field->objectName().toStdString() + " typed \"" + text + '"');
            field->clear();
            field->setFocus();
            int const emptyX = cursorX(*field);
            QTest::keyClicks(field, text);
            ASSERT_EQ(field->text().toStdString(), text);
            int const endX = cursorX(*field);
            field->home(false);
            // Back at the start, the text has not moved: it never had to scroll.
            EXPECT_EQ(cursorX(*field), emptyX);
            // Its right end, and the cursor after it, lie inside the field's frame.
            EXPECT_GE(endX - emptyX, QFontMetrics(field->font()).horizontalAdvance(text) - 1);
            EXPECT_LT(endX, field->width() - 2);
        }
    }
}

TEST(TMainFormDefinition, StartsWithOrWithoutArgument)
{
    struct Case {
        std::string Argument;
        std::string Shown; // the file line, in UTF-8
    };
    // A relative name that names nothing is still taken unchanged, ampersand and all; so are a
    // name that looks like a toolkit option and one whose bytes are not UTF-8, which only the
    // file line shows with a replacement character.
    Case const cases[] = { { "", "" },
                           { "no such folder/a&b.mp3", "no such folder/a&b.mp3" },
                           { "-reverse", "-reverse" },
                           { "caf\xE9.mp3", "caf\xEF\xBF\xBD.mp3" } };
    for (auto const& c : cases) {
        SCOPED_TRACE("argument \"" + c.Argument + '"');
        ScratchFolder folder;
        auto form = MakeForm(folder, c.Argument);
        ShowAndActivate(*form);
        EXPECT_EQ(SourceFileName, c.Argument);
        EXPECT_EQ(TrimmedFileName, "");
        EXPECT_EQ(form->FileLabel->text().toStdString(), c.Shown);
        EXPECT_EQ(form->Label1->text().toStdString(), "");
        EXPECT_EQ(form->Edit1->text().toStdString(), "0");
        EXPECT_EQ(form->Edit2->text().toStdString(), "0");
        EXPECT_EQ(QApplication::focusWidget(), form->LoadBut);
    }
}

TEST(FirstArgument, IsTheUsersFirstArgumentAsGiven)
{
    struct Case {
        std::vector<char const*> Arguments; // as main receives them, the program's name first
        std::string First;
    };
    Case const cases[] = {
        { { "palquin" }, "" },
        { { "palquin", "a b.mp3", "second.mp3" }, "a b.mp3" },
        { { "palquin", "-reverse" }, "-reverse" },
        { { "palquin", "-platform", "offscreen" }, "-platform" },
        { { "palquin", "caf\xE9.mp3" }, "caf\xE9.mp3" },
        { { "palquin", "" }, "" },
        { {}, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Arguments.size() > 1 ? c.Arguments[1] : "no argument");
        std::vector<char const*> argv = c.Arguments;
        argv.push_back(nullptr);
        EXPECT_EQ(platform::FirstArgument(static_cast<int>(c.Arguments.size()), argv.data()), c.First);
    }
}

TEST(TMainFormDefinition, TabVisitsControlsInOrder)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    std::vector<std::string> visited{ QApplication::focusWidget()->objectName().toStdString() };
    for (int press = 0; press < 6; ++press) {
        QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    std::vector<std::string> const expected{ "LoadBut", "Edit1", "Edit2", "GoBut", "PlaySrcBut", "PlayOutBut", "LoadBut" };
    EXPECT_EQ(visited, expected);
}

TEST(TMainFormDefinition, AltKeysPressButtonsAndFocusFields)
{
    struct Case {
        Qt::Key Key;
        char const* Pressed; // the button pressed, or nullptr
        char const* Focused; // the control that has the focus afterwards
    };
    Case const cases[] = {
        { Qt::Key_S, nullptr, "Edit1" },      { Qt::Key_N, nullptr, "Edit2" },
        { Qt::Key_O, "LoadBut", nullptr },    { Qt::Key_G, "GoBut", nullptr },
        { Qt::Key_I, "PlaySrcBut", nullptr }, { Qt::Key_U, "PlayOutBut", nullptr },
    };
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    // A shortcut presses its button at once and lets go of it a moment later, in Qt's own
    // time; the press is what the key decides. Should a click come through, cancel the dialog.
    ModalHandler cancel([](QWidget& modal) { qobject_cast<QDialog*>(&modal)->reject(); });
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << "Alt+" << QKeySequence(c.Key).toString().toStdString());
        form->LoadBut->setFocus();
        std::vector<std::pair<std::string, std::unique_ptr<QSignalSpy>>> spies;
        for (QPushButton* button : { form->LoadBut, form->GoBut, form->PlaySrcBut, form->PlayOutBut })
            spies.emplace_back(button->objectName().toStdString(),
                               std::make_unique<QSignalSpy>(button, &QPushButton::pressed));
        QTest::keyClick(form->windowHandle(), c.Key, Qt::AltModifier);
        std::vector<std::string> pressed;
        for (auto const& [name, spy] : spies) {
            if (spy->count() > 0)
                pressed.push_back(name);
        }
        EXPECT_EQ(pressed, c.Pressed ? std::vector<std::string>{ c.Pressed } : std::vector<std::string>{});
        if (c.Focused) {
            EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), c.Focused);
        }
    }
}

TEST(TMainFormDefinition, LabelsButAboutLetGradientShow)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    // Row 42 of 230 is 216 - 4; row 162 is 216 - 15. The About label is filled with the
    // window colour, red 208, green 212, blue 216.
    EXPECT_EQ(PixelOf(*form, 10, 42), 0xD4D4D4u);   // FileLabel
    EXPECT_EQ(PixelOf(*form, 10, 162), 0xC9C9C9u);  // Label1
    EXPECT_EQ(PixelOf(*form, 170, 2), 0xD0D4D8u);   // AbLab
}

TEST(TMainFormDefinition, GlyphsHaveClearSurroundAndDisabledLook)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    for (QPushButton* button : { form->LoadBut, form->GoBut, form->PlaySrcBut, form->PlayOutBut }) {
        SCOPED_TRACE(button->objectName().toStdString());
        QImage const normal = button->icon().pixmap(16, 16, QIcon::Normal).toImage();
        QImage const disabled = button->icon().pixmap(16, 16, QIcon::Disabled).toImage();
        ASSERT_EQ(normal.size(), QSize(16, 16));
        // The bottom-left pixel's colour lets the button face through, wherever it stands.
        EXPECT_EQ(qAlpha(normal.pixel(0, 15)), 0);
        EXPECT_EQ(qAlpha(disabled.pixel(0, 15)), 0);
        int opaque = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x)
                opaque += qAlpha(normal.pixel(x, y)) == 255;
        }
        EXPECT_GT(opaque, 0);
        EXPECT_NE(normal, disabled);
    }
}
