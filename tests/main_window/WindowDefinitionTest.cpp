#include "platform/Paths.h"
#include "tests/main_window/WindowTestSupport.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace {

// Renders the widget with its children into an image, so the result is what is painted at that
// point, not what a palette says. The mask drops the alpha byte, which lets callers compare with
// plain 0xRRGGBB values.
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
    if (auto const* button = qobject_cast<QAbstractButton const*>(&control))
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
        { "KeepTags", { 92, 11, 75, 19 }, "&keep tags", "Arial", 11, false, 0x000000 },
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
    // Equal minimum and maximum sizes are what stop the user from resizing the window. It has not
    // been shown yet, so this is still the design size, before the fitting that the next two tests
    // check.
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
    // 209 x 230 under DejaVu Sans and Liberation Sans, 209 x 232 under Noto Sans.
    QString family;
    QSize const fitted = FittedClientSize(*form, &family);
    SCOPED_TRACE(family.toStdString());
    EXPECT_EQ(form->size(), fitted);
    EXPECT_EQ(form->maximumSize(), fitted);
}

TEST(TMainFormDefinition, ShowingFitsClientAreaBeforeAnyActivation)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    // Activation comes later from the event queue; without a window manager it may never come.
    form->show();
    EXPECT_FALSE(form->isActiveWindow());
    QString family;
    QSize const fitted = FittedClientSize(*form, &family);
    EXPECT_EQ(form->size(), fitted) << family.toStdString();
}

TEST(TMainFormDefinition, CountFieldsShowSixWholeCharacters)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    // Where the text cursor stands, painted as the user sees it: a field scrolls its text to keep
    // the cursor in view, and a text that does not fit loses its first characters then.
    auto cursorX = [](QLineEdit& field) {
        // Grabbing forces a paint, and it is in painting that the field brings its scroll position
        // up to date. Without it the query could answer from an older scroll position.
        field.grab();
        return field.inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    };
    for (QLineEdit* field : { form->Edit1, form->Edit2 }) {
        for (char const* text : { "888888", "123456", "$88888", "000000" }) {
            SCOPED_TRACE(field->objectName().toStdString() + " typed \"" + text + '"');
            field->clear();
            field->setFocus();
            // The cursor's place in an empty field is the zero point from which the typed text is
            // measured.
            int const emptyX = cursorX(*field);
            QTest::keyClicks(field, text);
            // Had the field refused or changed a key, the positions below would belong to some
            // other text, so there is no point in going on.
            ASSERT_EQ(field->text().toStdString(), text);
            int const endX = cursorX(*field);
            field->home(false);
            // Back at the start, the text has not moved: it never had to scroll.
            EXPECT_EQ(cursorX(*field), emptyX);
            // Its right end, and the cursor after it, lie inside the field's frame.
            EXPECT_GE(endX - emptyX, QFontMetrics(field->font()).horizontalAdvance(text) - 1);
            // A scrolled text pulls the cursor to the left, and the distance comes out shorter
            // than the text. If a text 36 pixels wide had scrolled by 4, the line above would see
            // 32, below the 35 it asks for. The one pixel of slack there allows for rounding.
            EXPECT_LT(endX, field->width() - 2);
        }
    }
}

namespace {

// Where a button's icon and text stand: its frame's inside.
QRect ButtonContents(QPushButton const& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.icon = button.icon();
    option.iconSize = button.iconSize();
    if (button.autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
}

// The lowest row that the label's text inks, painted as the label paints it but with room below:
// a row at or past the label's height is cut off by its bottom edge. The text's line may be a
// pixel or two taller than the label where no letter reaches down that far.
int LowestInkRow(QLabel const& label)
{
    QLabel copy;
    copy.setFont(label.font());
    copy.setTextFormat(label.textFormat());
    copy.setAlignment(label.alignment());
    copy.setMargin(label.margin());
    copy.setIndent(label.indent());
    copy.setBuddy(label.buddy()); // for the accelerator's underline
    copy.setText(label.text());
    copy.resize(label.width(), label.height() + 20);
    QImage image(copy.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    copy.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int y = image.height() - 1; y >= 0; --y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return y;
        }
    }
    return -1;
}

} // namespace

TEST(TMainFormDefinition, EveryTextFitsItsControlUnderTheFontInForce)
{
    ScratchFolder folder;
    auto form = MakeForm(folder, "song.mp3");
    ShowAndActivate(*form);
    auto checkLabels = [&](char const* what) {
        // A long name keeps its end in view on the file line, and the status line's width has its
        // own check, the fullest facts line that fits: short texts stand for their heights here.
        form->Label1->setText("done");
        for (QLabel* label : form->findChildren<QLabel*>()) {
            SCOPED_TRACE(testing::Message() << what << ", " << label->objectName().toStdString() << " \""
                                            << label->text().toStdString() << "\" in "
                                            << QFontInfo(label->font()).family().toStdString());
            // A label's size hint is its text's as shown, markup and accelerator included.
            EXPECT_LE(label->sizeHint().width(), label->width());
            int const lowest = LowestInkRow(*label);
            EXPECT_GE(lowest, 0) << "no text drawn";
            EXPECT_LT(lowest, label->height());
        }
    };
    checkLabels("pframes");
    // Each unit label shows each unit's name in turn.
    QTest::mouseClick(form->Label4, Qt::LeftButton);
    checkLabels("frames");
    QTest::mouseClick(form->Label4, Qt::LeftButton);
    checkLabels("m:s");
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        QFontMetrics const metrics(button->font());
        SCOPED_TRACE(button->objectName().toStdString() + " in " + QFontInfo(button->font()).family().toStdString());
        QSize const text = metrics.size(Qt::TextShowMnemonic, button->text());
        // The push button puts 4 pixels between its icon and its text.
        QSize const needed(button->iconSize().width() + 4 + text.width(),
                           std::max(button->iconSize().height(), text.height()));
        QRect const inside = ButtonContents(*button);
        EXPECT_LE(needed.width(), inside.width());
        EXPECT_LE(needed.height(), inside.height());
    }
    {
        // The check box's sign, the gap and the text, as its style lays them out.
        QCheckBox const* const box = form->KeepTags;
        SCOPED_TRACE("KeepTags in " + QFontInfo(box->font()).family().toStdString());
        EXPECT_LE(box->sizeHint().width(), box->width());
        EXPECT_LE(box->sizeHint().height(), box->height());
    }
    // The count fields' widths have their own check, six whole characters.
    for (QLineEdit* field : { form->Edit1, form->Edit2 }) {
        SCOPED_TRACE(field->objectName().toStdString() + " in " + QFontInfo(field->font()).family().toStdString());
        QStyleOptionFrame option;
        option.initFrom(field);
        option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
        QRect const inside = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field)
                                 .marginsRemoved(field->textMargins());
        EXPECT_LE(QFontMetrics(field->font()).height(), inside.height());
    }
}

TEST(TMainFormDefinition, StartsWithOrWithoutArgument)
{
    // The last case holds the single byte E9, which cannot stand before a full stop in UTF-8.
    // Decoding for display turns it into U+FFFD, whose UTF-8 form is EF BF BD, while the stored
    // name must keep the original byte.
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
        // The names are read without going through the form, so they are compared as bytes, apart
        // from the decoded text that the file line shows.
        EXPECT_EQ(SourceFileName, c.Argument);
        EXPECT_EQ(TrimmedFileName, "");
        EXPECT_EQ(form->FileLabel->text().toStdString(), c.Shown);
        EXPECT_EQ(form->Label1->text().toStdString(), "");
        EXPECT_EQ(form->Edit1->text().toStdString(), "0");
        EXPECT_EQ(form->Edit2->text().toStdString(), "0");
        // LoadBut holds the focus at the start, whether or not a file was named; the Tab test
        // builds on this.
        EXPECT_EQ(QApplication::focusWidget(), form->LoadBut);
    }
}

TEST(FirstArgument, IsTheUsersFirstArgumentAsGiven)
{
    struct Case {
        // An empty list stands for an argument count of zero, where not even the program's name is
        // present. The case with "-platform" demands the raw first argument, even though Qt would
        // take that option for itself.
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
        // The size is checked first because Arguments[1] does not exist in the cases with one
        // entry or none.
        SCOPED_TRACE(c.Arguments.size() > 1 ? c.Arguments[1] : "no argument");
        std::vector<char const*> argv = c.Arguments;
        // A real argv ends with a null pointer, so one is added to the copy. The count passed on
        // comes from the untouched list and does not include it: for the empty case the call gets
        // 0 and an array holding just the null.
        argv.push_back(nullptr);
        EXPECT_EQ(platform::FirstArgument(static_cast<int>(c.Arguments.size()), argv.data()), c.First);
    }
}

TEST(TMainFormDefinition, TabVisitsControlsInOrder)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    // The starting control is recorded before any key is pressed, so six presses give seven names.
    std::vector<std::string> visited{ QApplication::focusWidget()->objectName().toStdString() };
    for (int press = 0; press < 6; ++press) {
        // The key goes to the native window rather than to a widget, so Qt routes it to whichever
        // control has the focus at that moment.
        QTest::keyClick(form->windowHandle(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    // LoadBut stands at both ends: the sixth Tab has to close the ring rather than stop at
    // PlayOutBut or land on something else.
    std::vector<std::string> const expected{ "LoadBut", "Edit1", "Edit2", "GoBut", "PlaySrcBut", "PlayOutBut", "LoadBut" };
    EXPECT_EQ(visited, expected);
}

TEST(TMainFormDefinition, AltKeysPressButtonsAndFocusFields)
{
    struct Case {
        Qt::Key Key;
        char const* Pressed; // the button pressed, or nullptr
        // nullptr leaves the focus unchecked, as in the button cases.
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
        // Puts the focus back on a known control, so that finding it in Edit1 or Edit2 afterwards
        // is the work of this key and not of the case before.
        form->LoadBut->setFocus();
        // New spies for each case start counting from zero. All four buttons are watched, so a key
        // that also presses a second button fails, as does a field's key that presses one.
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
        // A case without a button expects an empty list, so for Alt+S and Alt+N this checks that
        // nothing was pressed.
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
    // The rows below hold for this height; the fitted one depends on the font.
    form->setFixedSize(209, 230);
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
        // An icon may return a smaller pixmap than was asked for, and the pixel reads below need
        // all 16 rows and columns.
        ASSERT_EQ(normal.size(), QSize(16, 16));
        // The bottom-left pixel's colour lets the button face through, wherever it stands.
        EXPECT_EQ(qAlpha(normal.pixel(0, 15)), 0);
        EXPECT_EQ(qAlpha(disabled.pixel(0, 15)), 0);
        // An icon that is transparent throughout would pass the two alpha checks above. Counting
        // opaque pixels makes sure that something is drawn.
        int opaque = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x)
                opaque += qAlpha(normal.pixel(x, y)) == 255;
        }
        EXPECT_GT(opaque, 0);
        EXPECT_NE(normal, disabled);
    }
}

namespace {

// WCAG's relative luminance and contrast ratio, from 1:1 to 21:1.
double Luminance(QRgb colour)
{
    // Undoes the sRGB encoding of one channel. Values up to 10 fall on the straight part, since 10
    // / 255 is about 0.039, and 11 upwards use the power curve. Zero gives 0 and 255 gives 1, so
    // white comes to 0.2126 + 0.7152 + 0.0722 = 1.
    auto linear = [](int value) {
        double const share = value / 255.0;
        return share <= 0.04045 ? share / 12.92 : std::pow((share + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

// The order of the arguments does not matter, because the lighter colour is found first. White
// against black gives 1.05 / 0.05 = 21, and two equal colours give 1.
double Contrast(QRgb one, QRgb other)
{
    // The braces are needed: given a list, minmax returns values, whereas its two-argument form
    // would return references to temporaries that are gone by the next line.
    auto const [darker, lighter] = std::minmax({ Luminance(one), Luminance(other) });
    return (lighter + 0.05) / (darker + 0.05);
}

// A dark palette as desktops give one (qt6ct's "darker" scheme): light texts on dark greys.
QPalette DarkPalette()
{
    QPalette dark;
    struct Role {
        QPalette::ColorRole Name;
        QRgb Colour;
    };
    Role const roles[] = {
        { QPalette::WindowText, 0xFFFFFF }, { QPalette::Button, 0x424245 },     { QPalette::Light, 0x979797 },
        { QPalette::Midlight, 0x5E5C5B },   { QPalette::Dark, 0x302F2E },       { QPalette::Mid, 0x4A4947 },
        { QPalette::Text, 0xFFFFFF },       { QPalette::BrightText, 0xFFFFFF }, { QPalette::ButtonText, 0xFFFFFF },
        { QPalette::Base, 0x3D3D3D },       { QPalette::Window, 0x222020 },     { QPalette::Shadow, 0xE7E4E0 },
        { QPalette::Highlight, 0x12608A },  { QPalette::HighlightedText, 0xF9F9F9 },
    };
    // Setting a colour by role alone sets it for the active, inactive and disabled groups
    // together, so the palette is equally dark in each state. QColor ignores the missing alpha
    // byte and makes the colour opaque.
    for (Role const& role : roles)
        dark.setColor(role.Name, QColor(role.Colour));
    return dark;
}

// Sets the application's palette, as a desktop does, and puts the old one back afterwards.
class ScopedApplicationPalette {
public:
    // The old palette is stored in the initialiser, before the body replaces it; the other way
    // round there would be nothing left to restore.
    explicit ScopedApplicationPalette(QPalette const& palette) : Previous(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~ScopedApplicationPalette() { QApplication::setPalette(Previous); }

private:
    QPalette Previous;
};

// The colours behind each control's text and sign: the window as shown with every text and sign
// taken away, within the control less its frame, two pixels wide.
std::map<std::string, std::set<QRgb>> ColoursBehindControls(TMainForm& form)
{
    std::vector<std::pair<QLabel*, QString>> labels;
    for (QLabel* label : form.findChildren<QLabel*>())
        labels.emplace_back(label, label->text());
    std::vector<std::pair<QPushButton*, std::pair<QString, QIcon>>> buttons;
    for (QPushButton* button : form.findChildren<QPushButton*>())
        buttons.push_back({ button, { button->text(), button->icon() } });
    std::vector<std::pair<QLineEdit*, QString>> fields;
    for (QLineEdit* field : form.findChildren<QLineEdit*>())
        fields.emplace_back(field, field->text());
    std::vector<std::pair<QCheckBox*, QString>> boxes;
    for (QCheckBox* box : form.findChildren<QCheckBox*>())
        boxes.emplace_back(box, box->text());
    for (auto const& [box, text] : boxes)
        box->setText("");
    for (auto const& [label, text] : labels)
        label->setText("");
    for (auto const& [button, look] : buttons) {
        button->setText("");
        button->setIcon(QIcon());
    }
    for (auto const& [field, text] : fields)
        field->setText("");
    QImage const bare = form.grab().toImage();
    for (auto const& [label, text] : labels)
        label->setText(text);
    for (auto const& [button, look] : buttons) {
        button->setText(look.first);
        button->setIcon(look.second);
    }
    for (auto const& [field, text] : fields)
        field->setText(text);
    for (auto const& [box, text] : boxes)
        box->setText(text);

    std::map<std::string, std::set<QRgb>> behind;
    for (QWidget* control : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QRect inside = control->geometry().adjusted(2, 2, -2, -2);
        // A check box's text stands beside its sign, not on it.
        if (auto* const box = qobject_cast<QCheckBox*>(control)) {
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            inside = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box)
                         .translated(box->pos())
                         .intersected(inside);
        }
        std::set<QRgb>& colours = behind[control->objectName().toStdString()];
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x)
                colours.insert(bare.pixel(x, y) & 0xFFFFFF);
        }
    }
    return behind;
}

// The darkest colour of a button's sign: its outline, which has to stand out from the button.
QRgb SignColour(QPushButton const& button)
{
    QImage const sign = button.icon().pixmap(16, 16, QIcon::Normal).toImage();
    // Starts from white, the lightest colour there is, so any darker opaque pixel replaces it. An
    // icon without one yields white.
    QRgb darkest = 0xFFFFFF;
    for (int y = 0; y < sign.height(); ++y) {
        for (int x = 0; x < sign.width(); ++x) {
            QRgb const pixel = sign.pixel(x, y);
            // Partly transparent pixels are passed over: what they look like depends on the button
            // behind them, so their stored colour says little.
            if (qAlpha(pixel) == 255 && Luminance(pixel) < Luminance(darkest))
                darkest = pixel & 0xFFFFFF;
        }
    }
    return darkest;
}

} // namespace

TEST(TMainFormDefinition, EveryTextAndSignKeepsItsContrastUnderAnyPalette)
{
    struct Case {
        char const* What;
        std::optional<QPalette> Before; // the desktop's palette when the window is made
        std::optional<QPalette> After;  // and when it is shown
    };
    Case const cases[] = {
        { "light", std::nullopt, std::nullopt },
        { "dark", DarkPalette(), std::nullopt },
        { "turned dark while open", std::nullopt, DarkPalette() },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        // Filled before the form is made, so the form is built under this palette. Both palette
        // objects are optional because constructing one changes the application, which the light
        // case must not do.
        std::optional<ScopedApplicationPalette> before;
        if (c.Before)
            before.emplace(*c.Before);
        ScratchFolder folder;
        auto form = MakeForm(folder, "song.mp3");
        // Set while the form already exists, which tests whether it follows a change of palette.
        // Being declared last, it is undone first, so the palettes are put back in reverse order.
        std::optional<ScopedApplicationPalette> after;
        if (c.After)
            after.emplace(*c.After);
        ShowAndActivate(*form);
        form->Label1->setText("done");
        // No text cursor or focus frame: neither stands behind a text.
        QApplication::focusWidget()->clearFocus();
        std::map<std::string, std::set<QRgb>> const behind = ColoursBehindControls(*form);
        for (QWidget* control : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            std::string const name = control->objectName().toStdString();
            SCOPED_TRACE(name);
            if (control == form->Bevel1)
                continue; // a frame, with nothing in it
            // The text's colour is checked for each control, even one whose text is empty at the
            // moment. Buttons add the colour of their sign.
            std::vector<std::pair<char const*, QRgb>> inks{
                { "text", control->palette().color(control->foregroundRole()).rgb() & 0xFFFFFF } };
            if (auto* const button = qobject_cast<QPushButton*>(control))
                inks.emplace_back("sign", SignColour(*button));
            // A control over the gradient has several colours behind it, so an average could hide
            // a bad spot. Each ink is held to its worst background, and 4.5 is WCAG's minimum for
            // text of normal size.
            for (auto const& [ink, colour] : inks) {
                // The colour behind it that it stands out from least.
                QRgb const worst = *std::min_element(behind.at(name).begin(), behind.at(name).end(),
                                                     [&](QRgb one, QRgb other) {
                                                         return Contrast(colour, one) < Contrast(colour, other);
                                                     });
                EXPECT_GE(Contrast(colour, worst), 4.5) << std::hex << ink << " " << colour << " on " << worst;
            }
        }
        // Selected text in a count field, on the selection's colour.
        for (QLineEdit* field : { form->Edit1, form->Edit2 }) {
            // The field's own palette is asked rather than the application's, because the field
            // may override it.
            QPalette const palette = field->palette();
            EXPECT_GE(Contrast(palette.color(QPalette::HighlightedText).rgb(), palette.color(QPalette::Highlight).rgb()),
                      4.5);
        }
    }
}

TEST(TMainFormDefinition, EveryControlHasATooltip)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    for (QWidget* control : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_FALSE(control->toolTip().isEmpty());
    }
    // A button's tooltip names its key, and so does the check box's.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{ form->LoadBut, form->GoBut, form->PlaySrcBut,
                                                                            form->PlayOutBut, form->KeepTags }) {
        QString const key = "Alt+" + QKeySequence::mnemonic(button->text()).toString().right(1);
        EXPECT_TRUE(button->toolTip().contains(key)) << button->toolTip().toStdString() << " lacks " << key.toStdString();
    }
}

TEST(TMainFormAccessibility, ListsControlsAsReadWithTabStopsInTabOrder)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    QAccessibleInterface* const window = QAccessible::queryAccessibleInterface(form.get());
    ASSERT_NE(window, nullptr);
    std::vector<std::string> listed;
    for (int index = 0; index < window->childCount(); ++index) {
        QAccessibleInterface* const child = window->child(index);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(window->indexOfChild(child), index);
        EXPECT_EQ(child->parent()->object(), form.get());
        listed.push_back(child->object()->objectName().toStdString());
    }
    // Top to bottom, each caption before its field and each unit after it.
    std::vector<std::string> const expected{ "LoadBut", "KeepTags", "Bevel1", "AbLab",  "FileLabel", "Label2",     "Edit1",
                                             "Label4",  "Label3",   "Edit2",  "Label5", "GoBut",     "Label1",     "PlaySrcBut",
                                             "PlayOutBut" };
    EXPECT_EQ(listed, expected);
    // The controls Tab visits come in the order it visits them; the check box is no tab stop.
    std::vector<std::string> tabStops;
    QWidget* control = form->LoadBut;
    do {
        if (control->focusPolicy() & Qt::TabFocus)
            tabStops.push_back(control->objectName().toStdString());
        control = control->nextInFocusChain();
    } while (control != form->LoadBut);
    std::vector<std::string> listedStops;
    for (std::string const& name : listed) {
        if (std::find(tabStops.begin(), tabStops.end(), name) != tabStops.end())
            listedStops.push_back(name);
    }
    EXPECT_EQ(listedStops, tabStops);
}

TEST(TMainFormAccessibility, AboutIsAButtonThatShowsTheAboutBox)
{
    ScratchFolder folder;
    auto form = MakeForm(folder);
    ShowAndActivate(*form);
    QAccessibleInterface* const about = QAccessible::queryAccessibleInterface(form->AbLab);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->role(), QAccessible::Button);
    EXPECT_EQ(about->text(QAccessible::Name).toStdString(), "About");
    QAccessibleActionInterface* const actions = about->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(actions->actionNames(), QStringList{ QAccessibleActionInterface::pressAction() });
    // The press returns at once: a screen reader waits for it. The box comes up from the event loop.
    std::vector<SeenBox> const during =
        RunClosingBoxes([&] { actions->doAction(QAccessibleActionInterface::pressAction()); });
    EXPECT_TRUE(during.empty());
    std::vector<SeenBox> const boxes = RunClosingBoxes([] { QCoreApplication::processEvents(); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front().Caption, "Palquin");
    EXPECT_EQ(boxes.front().Icon, QMessageBox::Information);
}
