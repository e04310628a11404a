#include "main_window/MainUnit.h"

#include "engine/FrameMarkerScan.h"
#include "engine/StreamFacts.h"
#include "engine/TrimJob.h"
#include "main_window/FactsReading.h"
#include "main_window/SettingsFile.h"
#include "main_window/SoundView.h"
#include "main_window/TrimJobThread.h"
#include "main_window/TrimTelling.h"
#include "main_window/WindowAccessibility.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/ShellOpen.h"
#include "resources/Version.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPalette>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QToolTip>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

TMainForm* MainForm = nullptr;
std::string ExeDir;
std::string SourceFileName;
std::string TrimmedFileName;
std::string LastFolder;
std::int32_t SavedLeft = 0;
std::int32_t SavedTop = 0;

namespace {

constexpr Qt::WindowFlags FixedFrame = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                       Qt::WindowCloseButtonHint;

QString FromLocal(std::string const& text)
{
    return QString::fromLocal8Bit(text);
}

std::string ToLocal(QString const& text)
{
    return text.toLocal8Bit().toStdString();
}

// A 32 x 16 strip: the normal picture on the left, the disabled one on the right. Its
// bottom-left pixel gives the colour that lets the button face show through.
QIcon GlyphIcon(QString const& stripName)
{
    QImage strip = QImage(stripName).convertToFormat(QImage::Format_ARGB32);
    QRgb const clear = strip.pixel(0, strip.height() - 1);
    for (int y = 0; y < strip.height(); ++y) {
        for (int x = 0; x < strip.width(); ++x) {
            if (strip.pixel(x, y) == clear)
                strip.setPixel(x, y, qRgba(0, 0, 0, 0));
        }
    }
    int const side = strip.height();
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(strip.copy(0, 0, side, side)), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(strip.copy(side, 0, side, side)), QIcon::Disabled);
    return icon;
}

// What a key press types, as the count-field filter sees it; "" for keys that type nothing.
std::u32string TypedCharacters(QKeyEvent const& event)
{
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
        return U"\r";
    // Delete edits the field like the arrows do; the DEL code some platforms report with it
    // is not a typed character.
    if (event.key() == Qt::Key_Delete)
        return U"";
    // Ctrl with a letter types that letter's control code (Ctrl+V is 0x16) on every platform,
    // so the clipboard keys pass the filter even where the plain letter is reported.
    if ((event.modifiers() & Qt::ControlModifier) && event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
        return std::u32string(1, static_cast<char32_t>(event.key() - Qt::Key_A + 1));
    return event.text().toStdU32String();
}

// The one local file a drop brings, when it is exactly one file and no folder; "" otherwise.
// The name is taken from the URL's percent-encoded bytes: a name that is not UTF-8 keeps them,
// where QUrl::toLocalFile would turn them into U+FFFD.
std::string DroppedFileName(QMimeData const* data)
{
    QList<QUrl> const urls = data->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile() || !urls.first().host().isEmpty())
        return std::string();
    QByteArray const encoded = urls.first().path(QUrl::FullyEncoded).toLatin1();
    std::string const name = QByteArray::fromPercentEncoding(encoded).toStdString();
    return platform::FileIsPresent(name) ? name : std::string();
}

// A drop is taken only as a copy: a source told that its item moved removes it.
bool TakeAsCopy(QDropEvent& event)
{
    if (!(event.possibleActions() & Qt::CopyAction) || DroppedFileName(event.mimeData()).empty())
        return false;
    event.setDropAction(Qt::CopyAction);
    event.accept();
    return true;
}

// Every file is listed, and a typed name need not exist.
QFileDialog* NewOpenDialog(QWidget* owner)
{
    // The dialog keeps its state in Qt's own settings file, QtProject.conf, read at its making
    // and written at its end. The program writes no file but its own settings, so that file is looked
    // for where none can ever be: below a device, which no folder can be.
    for (QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat })
        QSettings::setPath(format, QSettings::UserScope, "/dev/null");
    auto* dialog = new QFileDialog(owner);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return dialog;
}

// The user's decimal point, as the locale writes numbers: a comma for German, a point for English.
char32_t DecimalPoint()
{
    QString const point = QLocale().decimalPoint();
    return point.size() == 1 ? static_cast<char32_t>(point.at(0).unicode()) : U'.';
}

// Enter moves on; a character the unit's field does not take is refused, with a beep and a tooltip
// at the field saying what it takes, for a character that vanished unseen would change the count;
// the rest, signs and control characters among them, pass for the trim job to judge.
void FilterCountCharacter(char32_t& key, QWidget& field, QWidget* next, CountUnit unit)
{
    if (key == U'\r') {
        next->setFocus(Qt::TabFocusReason);
        key = 0;
    } else if (!CountFieldTakes(unit, key, DecimalPoint())) {
        key = 0;
        QApplication::beep();
        QToolTip::showText(field.mapToGlobal(QPoint(0, field.height())),
                           QString::fromStdString(CountFieldRefusal(unit, DecimalPoint())), &field);
    }
}

// What each unit's label and fields say of it. The keys that move on are M outside the count fields
// and Alt+M everywhere.
struct UnitTips {
    char const* Label;
    char const* Start;
    char const* End;
};

UnitTips TipsOf(CountUnit unit)
{
    switch (unit) {
    case CountUnit::PFrames:
        return { "Frames are counted by their markers: FF FB and any byte but FF. Click, M or Alt+M for real frames",
                 "How many frames to cut from the start (Alt+S); Alt+M changes the unit",
                 "How many frames to cut from the end (Alt+N); Alt+M changes the unit" };
    case CountUnit::Frames:
        return { "Real frames of any MPEG audio stream, cut clean for the ear. Click, M or Alt+M for a time",
                 "How many frames to cut from the start (Alt+S); Alt+M changes the unit",
                 "How many frames to cut from the end (Alt+N); Alt+M changes the unit" };
    case CountUnit::MinutesSeconds:
        return { "A time: minutes:seconds (1:30) or seconds (90.5), cut to the sample. Click, M or Alt+M for markers",
                 "How much time to cut from the start (Alt+S); Alt+M changes the unit",
                 "How much time to cut from the end (Alt+N); Alt+M changes the unit" };
    }
    return TipsOf(CountUnit::PFrames); // not reached: every unit has its case above
}

// The status line while the copy's progress shows: the job's text, then a blank and the percent.
constexpr std::int64_t ProgressAfterMilliseconds = 500;
constexpr int ProgressTick = 100;
// Speech tells the copy's progress at each of these steps of the percent.
constexpr int SpokenProgressStep = 25;

// While it lives, the user's input to window, or to any of its controls, is taken and dropped:
// clicks, keys, shortcuts, the wheel, touch and typing through an input method. Nothing of it is
// left queued to act on later. Input to other windows, such as a message box over window, goes on.
class DroppedInput final : public QObject {
public:
    explicit DroppedInput(QWidget& window) : Window(window) { QCoreApplication::instance()->installEventFilter(this); }
    ~DroppedInput() override { QCoreApplication::instance()->removeEventFilter(this); }
    DroppedInput(DroppedInput const&) = delete;
    DroppedInput& operator=(DroppedInput const&) = delete;

protected:
    // The receiver first: an event for another object may come from another thread (the trim
    // job's calls do), handed over by Qt's queue in a way ThreadSanitizer cannot see.
    bool eventFilter(QObject* watched, QEvent* event) override { return IsOfWindow(*watched) && IsUserAction(*event); }

private:
    static bool IsUserAction(QEvent const& event)
    {
        switch (event.type()) {
        // The pointer passing over is no action; the controls go on showing it.
        case QEvent::Enter:
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
        case QEvent::HoverLeave:
            return false;
        // A shortcut (Alt+G) is acted on before its key reaches the window.
        case QEvent::Shortcut:
        case QEvent::InputMethod:
            return true;
        default:
            return event.isInputEvent();
        }
    }

    bool IsOfWindow(QObject& watched) const
    {
        if (watched.isWidgetType())
            return static_cast<QWidget&>(watched).window() == &Window;
        // The window system's own window, which the input reaches first.
        return watched.isWindowType() && &watched == Window.windowHandle();
    }

    QWidget& Window;
};

// The window paints its own light greys and gives its texts colours for a light ground, so it keeps
// one light palette whatever the desktop's: under a dark one its buttons would turn dark under their
// dark-red and dark-green captions and the black GO sign. These are Qt's own light colours, which
// the window shows on a desktop without a theme, but for selected text: black, which keeps a contrast
// of 5.7:1 on the selection's blue, where Qt's white gives 3.7:1.
QPalette LightPalette()
{
    struct Role {
        QPalette::ColorRole Name;
        QRgb Enabled;  // active and inactive
        QRgb Disabled;
    };
    static Role const roles[] = {
        { QPalette::WindowText, 0xFF000000, 0xFFBEBEBE },   { QPalette::Button, 0xFFEFEFEF, 0xFFEFEFEF },
        { QPalette::Light, 0xFFFFFFFF, 0xFFFFFFFF },        { QPalette::Midlight, 0xFFCACACA, 0xFFCACACA },
        { QPalette::Dark, 0xFF9F9F9F, 0xFFBEBEBE },         { QPalette::Mid, 0xFFB8B8B8, 0xFFB8B8B8 },
        { QPalette::Text, 0xFF000000, 0xFFBEBEBE },         { QPalette::BrightText, 0xFFFFFFFF, 0xFFFFFFFF },
        { QPalette::ButtonText, 0xFF000000, 0xFFBEBEBE },   { QPalette::Base, 0xFFFFFFFF, 0xFFEFEFEF },
        { QPalette::Window, 0xFFEFEFEF, 0xFFEFEFEF },       { QPalette::Shadow, 0xFF767676, 0xFFB1B1B1 },
        { QPalette::Highlight, 0xFF308CC6, 0xFF919191 },    { QPalette::HighlightedText, 0xFF000000, 0xFFFFFFFF },
        { QPalette::Link, 0xFF0000FF, 0xFF0000FF },         { QPalette::LinkVisited, 0xFFFF00FF, 0xFFFF00FF },
        { QPalette::AlternateBase, 0xFFF7F7F7, 0xFFF7F7F7 }, { QPalette::NoRole, 0xFF000000, 0xFF000000 },
        { QPalette::ToolTipBase, 0xFFFFFFDC, 0xFFFFFFDC },  { QPalette::ToolTipText, 0xFF000000, 0xFF000000 },
        { QPalette::PlaceholderText, 0x80000000, 0x80000000 },
    };
    static_assert(std::size(roles) == QPalette::NColorRoles);
    QPalette palette;
    for (Role const& role : roles) {
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive })
            palette.setColor(group, role.Name, QColor::fromRgba(role.Enabled));
        palette.setColor(QPalette::Disabled, role.Name, QColor::fromRgba(role.Disabled));
    }
    return palette;
}

// GO's trim, and after a marker trim that ended "done" a warning should a cut split a real frame or
// a tag, with the time the cuts took: markers find chance bytes too, and a stream of other headers
// has only those. The walk that tells heeds the trim's stop. Returns what the status line's tooltip
// and speech add to its text (TrimTelling::Ended).
std::string TrimAndLookAtCuts(TrimTelling& display, std::string const& sourceFileName, std::string& trimmedFileName,
                              TrimOptions const& options)
{
    TrimReport const report = RunTrimJob(display, sourceFileName, trimmedFileName, options);
    std::string const details = display.Ended(report, trimmedFileName);
    if (options.Count != Counting::Markers || report.Status != status_text::Done)
        return details;
    CutsInside inside;
    int failure = 0;
    if (FindCutsInside(sourceFileName, report.StartCut, report.EndCut, inside, failure, options.Stop) != FactsOutcome::FactsRead)
        return details;
    if (std::string const warning = CutsInsideWarning(inside); !warning.empty()) {
        std::string const lost = LostTimeSentence(display.Input(), display.Output());
        display.ShowWarning(lost.empty() ? warning : warning + " " + lost);
    }
    return details;
}

// Asked before a marker trim of a file that holds no MPEG audio frames: markers there are chance
// bytes, and the output, cut at them, plays in no player.
constexpr char NoFramesQuestion[] =
    "This file holds no MPEG audio frames: counted by markers, it would be cut at chance bytes, and no "
    "player would play the output.\n\nTrim it anyway?";

// The sound view's pane: its least height, and the window's client size when first opened.
constexpr int LeastPaneHeight = 140;
constexpr QSize FirstOpenedSize(640, 460);

// Shown after the status text while a close waits for the trim's end.
constexpr char ClosingAfterTrim[] = ", then closing";

} // namespace

std::string AboutText()
{
    return std::string("v") + version_record::ProductVersion + "\n" + "by the Palquin authors, 2012\n" +
           "rebuilt Feb.2012.\n" + "https://palquin.org/";
}

TMainForm::TMainForm(ProgramStart start) : QWidget(nullptr, FixedFrame), Start(std::move(start))
{
    MainForm = this;
    // The images live in a static library, whose resources do not register themselves.
    static bool const imagesRegistered = [] {
        Q_INIT_RESOURCE(palquin);
        return true;
    }();
    (void)imagesRegistered;
    InstallWindowAccessibility();
    setupUi(this);
    setFixedSize(size());
    // Each control takes the palette itself: under a style sheet none inherits its parent's. The
    // window keeps the definition's own window colour.
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        control->setPalette(LightPalette());
    QPalette window = LightPalette();
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        window.setColor(group, QPalette::Window, palette().color(group, QPalette::Window));
    setPalette(window);

    QIcon windowIcon;
    windowIcon.addFile(":/images/MAINICON-32.png");
    windowIcon.addFile(":/images/MAINICON-16.png");
    setWindowIcon(windowIcon);
    LoadBut->setIcon(GlyphIcon(":/images/LoadBut.png"));
    GoBut->setIcon(GlyphIcon(":/images/GoBut.png"));
    PlaySrcBut->setIcon(GlyphIcon(":/images/PlaySrcBut.png"));
    PlayOutBut->setIcon(GlyphIcon(":/images/PlayOutBut.png"));

    OnClick(LoadBut, &TMainForm::LoadButClick);
    OnClick(GoBut, &TMainForm::GoButClick);
    OnClick(PlaySrcBut, &TMainForm::PlaySrcButClick);
    OnClick(PlayOutBut, &TMainForm::PlayOutButClick);
    ProgressTimer.setInterval(ProgressTick);
    connect(&ProgressTimer, &QTimer::timeout, this, [this] { ShowCopyProgress(); });
    FactsReader = new FactsReading([this](FactsOutcome outcome, StreamFacts const& facts) { ShowFacts(outcome, facts); });
    // The window's key handler sees each key before the control it is meant for; the clicks of
    // AbLab and the unit labels arrive the same way, since a label has no click signal.
    installEventFilter(this);
    std::initializer_list<QWidget*> const controls{ FileLabel, Label1, Label2, Label3, Label4, Label5, Bevel1,
                                                    AbLab, Edit1, Edit2, PlayOutBut, LoadBut, PlaySrcBut, GoBut,
                                                    KeepTags };
    for (QWidget* control : controls)
        control->installEventFilter(this);
    // A dropped file goes to the window, never into a count field as text.
    setAcceptDrops(true);
    Edit1->setAcceptDrops(false);
    Edit2->setAcceptDrops(false);

    std::initializer_list<QWidget*> const working{ this, LoadBut, GoBut, Edit1, Edit2, PlaySrcBut, PlayOutBut };
    for (QWidget* control : working)
        DefaultCursors.emplace_back(control, control->cursor());

    // No control is named to start with, so the first in tab order takes the focus.
    LoadBut->setFocus();
    ShowUnit();
    StatusTip = Label1->toolTip();
    // QLabel tells assistive technology of each new text of a label without an accessible name of
    // its own, each percent of the progress too: the window tells of the status line itself, and
    // its accessible name is what it told (WindowAccessibility), whatever this one says.
    Label1->setAccessibleName("status");
    // A changed count makes a trim's outcome stale; a count set by the program does not.
    for (QLineEdit* field : { Edit1, Edit2 })
        connect(field, &QLineEdit::textEdited, this, [this] { ClearTrimStatus(); });
    // Typing a count moves its marker; a count the view wrote comes back the same way.
    connect(Edit1, &QLineEdit::textChanged, this, [this](QString const& text) {
        if (View)
            View->SetCount(MarkerSide::Start, ToLocal(text));
    });
    connect(Edit2, &QLineEdit::textChanged, this, [this](QString const& text) {
        if (View)
            View->SetCount(MarkerSide::End, ToLocal(text));
    });
    connect(KeepTags, &QCheckBox::toggled, this, [this](bool keep) {
        if (View)
            View->SetTags(keep ? TagKeeping::KeepTags : TagKeeping::DropTags);
    });

    FormCreate();
}

TMainForm::~TMainForm()
{
    // The reading ends before the window it hands its facts to; so do the map's and the preview's.
    delete FactsReader;
    CutPlayer* const player = Player;
    Player = nullptr;
    delete player;
    delete View;
    View = nullptr;
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::FormCreate()
{
    SourceFileName.clear();
    TrimmedFileName.clear();
    ExeDir = platform::FolderOf(Start.ExecutablePath);
    LoadSettings();
    LoadUserSettings();
    PlaceMainWindow();
    PrepareBlockBuffer();
    if (!Start.FirstArgument.empty()) {
        SourceFileName = Start.FirstArgument;
        FileLabel->setText(FromLocal(SourceFileName));
        Label1->clear();
        StatusShowsFacts = true;
        FactsReader->Read(SourceFileName);
    }
    if (SoundViewOpen)
        SetSoundViewOpen(true);
}

void TMainForm::FormActivate()
{
    FitClientArea();
}

void TMainForm::FormShow()
{
    FitClientArea();
    // Creation placed the window by its designed size; the fitted one is larger, and the whole
    // window, with any frame known by now, stays on the screen.
    FormFramed();
}

void TMainForm::FormFramed()
{
    PlacedByFrame = PlaceMainWindowByFrame();
}

QSize TMainForm::ClosedSize() const
{
    // Equal margins beside the bottom buttons, and one text line's height below them.
    int const clientWidth = PlayOutBut->x() + PlayOutBut->width() + PlaySrcBut->x();
    int const clientHeight = fontMetrics().size(Qt::TextSingleLine, "a").height() + PlayOutBut->y() +
                             PlayOutBut->height();
    return QSize(clientWidth, clientHeight);
}

void TMainForm::FitClientArea()
{
    QSize const closed = ClosedSize();
    if (!SoundViewOpen) {
        setFixedSize(closed);
        return;
    }
    // Open, the window grows below the controls, as far as the user pulls it.
    int const paneWidth = SoundPane ? SoundPane->minimumSizeHint().width() : 0;
    setMinimumSize(std::max(closed.width(), paneWidth), closed.height() + LeastPaneHeight);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void TMainForm::MakeSoundPane()
{
    if (SoundPane)
        return;
    SoundPane = new QWidget(this);
    SoundPane->setObjectName("SoundPane");
    SoundPane->setPalette(LightPalette());
    View = new SoundView(SoundPane);
    View->setPalette(LightPalette());
    // Alt+S is the start count's; D is free.
    SoundBut = new QPushButton("To the soun&d", SoundPane);
    SoundBut->setObjectName("SoundBut");
    SoundBut->setToolTip("Put the markers where the sound begins and ends, as palquin-trim --trim-silence finds them (Alt+D; S in the view)");
    PlayCutBut = new QPushButton("Play the cut", SoundPane);
    PlayCutBut->setObjectName("PlayCutBut");
    PlayCutBut->setToolTip("Play what GO would write: its first and last seconds (P); around the start cut Shift+P, "
                           "around the end cut Ctrl+P; P or Escape stops");
    ViewBut = new QPushButton("Close the view", SoundPane);
    ViewBut->setObjectName("ViewBut");
    ViewBut->setToolTip("Close the sound view (V); V, or the window's menu, opens it again");
    PlayLabel = new QLabel(SoundPane);
    PlayLabel->setObjectName("PlayLabel");
    PlayLabel->setTextFormat(Qt::PlainText);
    for (QWidget* control : std::initializer_list<QWidget*>{ SoundBut, PlayCutBut, ViewBut, PlayLabel })
        control->setPalette(LightPalette());
    auto* column = new QVBoxLayout(SoundPane);
    column->setContentsMargins(4, 0, 4, 4);
    column->setSpacing(4);
    column->addWidget(View, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(SoundBut);
    row->addWidget(PlayCutBut);
    row->addWidget(PlayLabel, 1);
    row->addWidget(ViewBut);
    column->addLayout(row);
    // Tab goes on from the last control of the window into the view, then its buttons.
    setTabOrder(PlayOutBut, View);
    setTabOrder(View, SoundBut);
    setTabOrder(SoundBut, PlayCutBut);
    setTabOrder(PlayCutBut, ViewBut);
    View->SetUnit(Unit);
    View->SetTags(KeepTags->isChecked() ? TagKeeping::KeepTags : TagKeeping::DropTags);
    View->CountMoved = [this](MarkerSide side, std::string const& text) {
        QLineEdit* const field = side == MarkerSide::Start ? Edit1 : Edit2;
        field->setText(FromLocal(text));
        ClearTrimStatus();
    };
    View->SetCount(MarkerSide::Start, ToLocal(Edit1->text()));
    View->SetCount(MarkerSide::End, ToLocal(Edit2->text()));
    OnClick(SoundBut, &TMainForm::SoundButClick);
    OnClick(PlayCutBut, &TMainForm::PlayCutButClick);
    OnClick(ViewBut, &TMainForm::SoundViewToggle);
    for (QWidget* control : std::initializer_list<QWidget*>{ SoundPane, View, SoundBut, PlayCutBut, ViewBut, PlayLabel })
        control->installEventFilter(this);
    if (!Player)
        Player = new CutPlayer([this](std::string const& text) { ShowPlaying(text); });
    ShowPlaying(std::string());
}

void TMainForm::SoundButClick()
{
    if (TrimRunning || !View)
        return;
    View->PlaceAtSound();
}

void TMainForm::PlayCutButClick()
{
    if (TrimRunning)
        return;
    if (Player && Player->Busy())
        StopPlaying();
    else
        PlayCut(PreviewPart::StartThenEnd);
}

void TMainForm::SoundViewToggle()
{
    if (TrimRunning)
        return;
    SetSoundViewOpen(!SoundViewOpen);
}

void TMainForm::SetSoundViewOpen(bool open)
{
    SoundViewOpen = open;
    if (!open) {
        if (SoundPane) {
            bool const focusInPane = SoundPane->isAncestorOf(focusWidget());
            SoundPane->hide();
            // The map and its decoding are let go: a closed view costs nothing.
            View->Open(std::string());
            if (focusInPane)
                GoBut->setFocus(Qt::OtherFocusReason);
        }
        FitClientArea();
        return;
    }
    MakeSoundPane();
    // Taken first: the least size set below resizes the window, which resizeEvent would remember.
    QSize const wanted = SoundViewSize.width() > 0 && SoundViewSize.height() > 0 ? SoundViewSize : FirstOpenedSize;
    FitClientArea();
    resize(wanted.expandedTo(minimumSize()));
    SoundViewSize = size();
    KeepOnScreen();
    PlaceSoundPane();
    SoundPane->show();
    View->Open(SourceFileName);
    if (isVisible())
        View->setFocus(Qt::OtherFocusReason);
}

void TMainForm::KeepOnScreen()
{
    // The grown window is pulled onto the screen whole, as a placement pulls it, from where it stands.
    QWindow* const window = windowHandle();
    if (!isVisible() || window == nullptr || screen() == nullptr)
        return;
    QMargins const frame = window->frameMargins();
    QPoint const outer = SavedFramePosition(window->position(), frame);
    std::int32_t left = outer.x();
    std::int32_t top = outer.y();
    QPoint const client = PlacedClientPosition(left, top, size(), frame, screen()->size());
    if (client != window->position())
        window->setPosition(client);
}

void TMainForm::PlaceSoundPane()
{
    if (!SoundPane)
        return;
    int const top = ClosedSize().height();
    SoundPane->setGeometry(0, top, width(), std::max(0, height() - top));
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    if (SoundViewOpen) {
        PlaceSoundPane();
        SoundViewSize = size();
    }
    QWidget::resizeEvent(event);
}

void TMainForm::contextMenuEvent(QContextMenuEvent* event)
{
    if (TrimRunning)
        return;
    QMenu menu(this);
    QAction* const view = menu.addAction("Sound view\tV");
    view->setCheckable(true);
    view->setChecked(SoundViewOpen);
    if (menu.exec(event->globalPos()) == view)
        SoundViewToggle();
}

void TMainForm::PlayCut(PreviewPart part)
{
    if (TrimRunning || SourceFileName.empty())
        return;
    if (!Player)
        Player = new CutPlayer([this](std::string const& text) { ShowPlaying(text); });
    ShowPlaying("making the preview");
    Player->Play(SourceFileName, CountingOf(Unit), GetStartCountText(), GetEndCountText(),
                 KeepTags->isChecked() ? TagKeeping::KeepTags : TagKeeping::DropTags, part);
    if (Player->Busy())
        ShowPlaying("playing");
}

void TMainForm::StopPlaying()
{
    if (Player)
        Player->Stop();
}

void TMainForm::ShowPlaying(std::string const& text)
{
    if (!PlayLabel)
        return;
    bool const available = Player && Player->Available();
    PlayCutBut->setText(Player && Player->Busy() ? "Stop (P)" : "Play the cut (P)");
    PlayCutBut->setEnabled(available);
    // A preview refused for its counts says so as GO's trim would, in the unit in force.
    StreamFacts const* const input = Facts && Facts->first == FactsOutcome::FactsRead ? &Facts->second : nullptr;
    std::string const shown = !available ? "no sound device" : StatusTextIn(Unit, text, input);
    PlayLabel->setText(FromLocal(shown));
    PlayLabel->setAccessibleName(FromLocal(shown.empty() ? "player" : shown));
}

void TMainForm::FormPaint()
{
    QPainter canvas(this);
    PaintGradient(canvas, 0xD8D8D8, 0xC2C2C2, 0, 0, width(), height());
}

void PaintGradient(QPainter& canvas, std::uint32_t fromColor, std::uint32_t toColor, std::int32_t leftX,
                   std::int32_t firstRow, std::int32_t width, std::int32_t lastRow)
{
    struct Channel {
        int From;
        int Delta;
    };
    Channel channels[3];
    for (int shift = 0, index = 0; index < 3; shift += 8, ++index) {
        int const from = static_cast<int>((fromColor >> shift) & 0xFF);
        channels[index] = { from, static_cast<int>((toColor >> shift) & 0xFF) - from };
    }
    for (std::int32_t y = firstRow; y <= lastRow; ++y) {
        int const clientHeight = MainForm->height();
        // Only an empty client area (a minimised window) has no height; nothing shows then.
        if (clientHeight == 0)
            return;
        double const ratio = static_cast<double>(y) / clientHeight;
        int values[3];
        for (int index = 0; index < 3; ++index) {
            // lrint rounds an exact half to the even neighbour: -16.5 gives -16.
            long const step = std::lrint(channels[index].Delta * ratio);
            values[index] = static_cast<int>(static_cast<std::uint8_t>(channels[index].From + step));
        }
        canvas.fillRect(QRect(leftX, y, width, 1), QColor(values[0], values[1], values[2]));
    }
}

void TMainForm::FormClose()
{
    SaveSettings();
    SaveUserSettings();
}

void TMainForm::OnClick(QAbstractButton* button, void (TMainForm::*handler)())
{
    connect(button, &QAbstractButton::clicked, this, [this, button, handler] {
        auto const dropped = std::find(ClicksToDrop.begin(), ClicksToDrop.end(), button);
        if (dropped != ClicksToDrop.end()) {
            ClicksToDrop.erase(dropped);
            return;
        }
        (this->*handler)();
    });
}

void TMainForm::GoButClick()
{
    // No command while a trim runs, whoever gives it: assistive technology presses buttons with no
    // input event that could be dropped.
    if (TrimRunning)
        return;
    // The job runs beside this thread, so the window goes on painting however long it takes. It
    // takes no input meanwhile, and keeps none for later: a second GO would trim again.
    TrimRunning = true;
    StopPlaying();
    if (View)
        View->SetEditable(false);
    // The facts still being read are not wanted once the trim writes the status line, and the
    // trim reads the file sooner alone.
    FactsReader->Stop();
    TrimStop = std::stop_source();
    TrimOptions options;
    options.Count = CountingOf(Unit);
    options.Tags = KeepTags->isChecked() ? TagKeeping::KeepTags : TagKeeping::DropTags;
    options.Stop = TrimStop.get_token();
    // Assistive technology presses a button by holding it down for 100 ms, with no input event: a
    // press taken during the trim would click once it is over.
    std::vector<QAbstractButton*> const buttons{ LoadBut, GoBut, PlaySrcBut, PlayOutBut };
    std::vector<QAbstractButton*> downBefore;
    for (QAbstractButton* button : buttons) {
        if (button->isDown())
            downBefore.push_back(button);
    }
    {
        DroppedInput dropped(*this);
        // The job's own copies: nothing of the program state is touched from the other thread.
        std::string const source = SourceFileName;
        std::string trimmed = TrimmedFileName;
        CountUnit const unit = Unit;
        if (TrimWanted(source, options)) {
            // Read now, should GO have read them to ask.
            std::optional<StreamFacts> known;
            if (Facts && Facts->first == FactsOutcome::FactsRead)
                known = Facts->second;
            std::string details;
            RunBeside(*this, [&](TrimJobWindow& display) {
                TrimTelling telling(display, unit, source, std::move(known), options.Stop);
                details = TrimAndLookAtCuts(telling, source, trimmed, options);
            });
            TrimmedFileName = trimmed;
            StatusDetails = details;
        }
        ProgressTimer.stop();
        Copy.reset();
    }
    for (QAbstractButton* button : buttons) {
        if (button->isDown() && std::find(downBefore.begin(), downBefore.end(), button) == downBefore.end())
            ClicksToDrop.push_back(button);
    }
    TrimRunning = false;
    if (View)
        View->SetEditable(true);
    // The trim's last text is told now, with what it cut and kept, even if the same as before's.
    ShowStatus(Speech::Always);
    if (CloseAfterTrim)
        close();
}

bool TMainForm::TrimWanted(std::string const& source, TrimOptions const& options)
{
    // Other counts walk real frames and refuse a file without any; the trim says why.
    if (options.Count != Counting::Markers || source.empty())
        return true;
    if (!Facts) {
        // Not read yet: read now, beside the window as the trim would be.
        StreamFacts facts;
        int failure = 0;
        FactsOutcome outcome = FactsOutcome::InputUnreadable;
        RunBeside(*this, [&](TrimJobWindow&) { outcome = ReadStreamFacts(source, facts, failure, options.Stop); });
        // A close came meanwhile: no trim, and the window closes.
        if (options.Stop.stop_requested())
            return false;
        // A file that cannot be read is left to the trim, which reports it.
        if (outcome != FactsOutcome::FactsRead)
            return true;
        Facts.emplace(outcome, facts);
    }
    if (Facts->first != FactsOutcome::FactsRead || Facts->second.First)
        return true;
    if (platform::AskToProceed(NoFramesQuestion, "Warning", "&Trim anyway") == platform::Answer::Proceed)
        return true;
    // Nothing was written; the line tells why again, in place of any earlier trim's status.
    StatusShowsFacts = true;
    ShowFactsLine();
    return false;
}

void TMainForm::LoadButClick()
{
    if (TrimRunning)
        return;
    // A new dialog each time: it starts with an empty name field, which Qt has no call to give
    // an old one.
    OpenDialog1 = NewOpenDialog(this);
    OpenDialog1->setDirectory(QFile::decodeName(LastFolder.c_str()));
    bool const accepted = OpenDialog1->exec() == QDialog::Accepted;
    QStringList const chosen = OpenDialog1->selectedFiles();
    // Gone at once, with all it owns: Enter can accept the dialog while its name completion is
    // up, and that list, a window of its own, would stay on screen and take the next key.
    delete OpenDialog1;
    OpenDialog1 = nullptr;
    // Without a window manager nothing gives the window the focus back once the dialog is gone.
    raise();
    activateWindow();
    // Accepted from its name completion, the dialog goes while the list still holds the pointer
    // and keyboard: Qt then drops the window manager's activation of the window, and asking for it
    // again changes nothing, the window system's focus being there already. Until another window
    // came and went, no window would be active, to the keys and to the accessibility bridge, so a
    // screen reader would fall silent. Once the list is gone too, a window that Qt still holds for
    // inactive, with no other active, is made active, and the bridge is told of it.
    TellActivationPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isActiveWindow() && QApplication::activeWindow() == nullptr)
                QApplication::setActiveWindow(this);
            TellActivation();
        },
        Qt::QueuedConnection);
    if (!accepted || chosen.isEmpty())
        return;
    TakeSourceFile(QFile::encodeName(chosen.first()).toStdString());
}

void TMainForm::TakeSourceFile(std::string const& fileName)
{
    StopPlaying();
    // The old file's decoding stops at once.
    if (View && SoundViewOpen)
        View->Open(fileName);
    LastFolder = platform::FolderOf(fileName);
    SourceFileName = fileName;
    FileLabel->setText(FromLocal(SourceFileName));
    // The status of an earlier trim no longer applies; the file's facts take its place once read.
    // TrimmedFileName stays, so the output button still opens the last output.
    StatusText.clear();
    Label1->clear();
    Facts.reset();
    StatusShowsFacts = true;
    FactsReader->Read(SourceFileName);
}

void TMainForm::ShowFacts(FactsOutcome outcome, StreamFacts const& facts)
{
    Facts.emplace(outcome, facts);
    ShowFactsLine();
}

void TMainForm::ShowFactsLine()
{
    if (!StatusShowsFacts || !Facts)
        return;
    std::vector<std::string> const lines = FactsLines(Facts->first, Facts->second, Unit);
    // The fullest that the status line shows whole, in the font its style gives it.
    Label1->ensurePolished();
    auto const fits = [this](std::string const& line) {
        return Label1->fontMetrics().horizontalAdvance(FromLocal(line)) <= Label1->contentsRect().width();
    };
    auto const shown = std::find_if(lines.begin(), lines.end(), fits);
    StatusText = shown != lines.end() ? *shown : lines.back();
    ShowStatus();
}

void TMainForm::PlaySrcButClick()
{
    if (TrimRunning)
        return;
    OpenInShell(SourceFileName);
}

void TMainForm::PlayOutButClick()
{
    if (TrimRunning)
        return;
    OpenInShell(TrimmedFileName);
}

void TMainForm::OpenInShell(std::string const& fileName)
{
    if (fileName.empty() || !platform::FileIsPresent(fileName))
        return;
    // No opener at all, or one that finds no application for the file: the user hears of both.
    platform::ShellOpen(fileName, [form = QPointer<TMainForm>(this)] {
        if (form)
            form->ShowWarning("System error!");
    });
}

void TMainForm::AbLabClick()
{
    if (TrimRunning)
        return;
    platform::ShowMessageBox(AboutText(), "Palquin", platform::MessageIcon::Information);
}

void TMainForm::Label4Click()
{
    NextUnit();
}

void TMainForm::Label5Click()
{
    NextUnit();
}

void TMainForm::NextUnit()
{
    // The counts are read, and their unit chosen, as the trim starts.
    if (TrimRunning)
        return;
    Unit = NextCountUnit(Unit);
    ShowUnit();
    if (View) {
        View->SetUnit(Unit);
        View->SetCount(MarkerSide::Start, ToLocal(Edit1->text()));
        View->SetCount(MarkerSide::End, ToLocal(Edit2->text()));
    }
    // The status line is told once, the unit first.
    SpeechHeld = true;
    ClearTrimStatus();
    ShowFactsLine();
    SpeechHeld = false;
    UnitChanged = true;
    ShowStatus();
}

void TMainForm::ClearTrimStatus()
{
    // A trim's outcome speaks of counts or a unit no longer shown: the file's facts, or nothing,
    // take its place.
    if (StatusShowsFacts || TrimRunning)
        return;
    StatusText.clear();
    StatusDetails.clear();
    CopyPercent = -1;
    StatusShowsFacts = true;
    if (Facts) {
        ShowFactsLine();
        return;
    }
    ShowStatus();
    // The trim stopped the reading of the facts, which then come as from a choice.
    if (!SourceFileName.empty())
        FactsReader->Read(SourceFileName);
}

void TMainForm::TellActivation()
{
    if (!TellActivationPending || !isActiveWindow())
        return;
    TellActivationPending = false;
    QAccessible::State active;
    active.active = true;
    QAccessibleStateChangeEvent activated(this, active);
    QAccessible::updateAccessibility(&activated);
    if (QWidget* const focused = focusWidget()) {
        QAccessibleEvent focus(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void TMainForm::ShowUnit()
{
    UnitTips const tips = TipsOf(Unit);
    for (QLabel* label : { Label4, Label5 }) {
        label->setText(CountUnitName(Unit));
        label->setToolTip(tips.Label);
        QAccessibleEvent changed(label, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    Edit1->setToolTip(tips.Start);
    Edit2->setToolTip(tips.End);
    Label2->setToolTip(tips.Start);
    Label3->setToolTip(tips.End);
}

bool TMainForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // A whatever the modifiers; the key then goes on to the focused control. M moves the unit on
    // but in a count field, where it is a letter the field refuses like any other, so that typing
    // never changes what the count means; Alt+M does everywhere, and goes no further.
    bool const inCountField = focusWidget() == Edit1 || focusWidget() == Edit2;
    if (key == Qt::Key_A) {
        AbLabClick();
    } else if (key == Qt::Key_M && (modifiers & Qt::AltModifier)) {
        NextUnit();
        return true;
    } else if (key == Qt::Key_M && !inCountField) {
        NextUnit();
    } else if (key == Qt::Key_V && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        // Everywhere, in a count field too, which would refuse the letter anyway; Ctrl+V pastes.
        SoundViewToggle();
        return true;
    } else if (key == Qt::Key_P && !(modifiers & (Qt::AltModifier | Qt::MetaModifier))) {
        if (Player && Player->Busy())
            StopPlaying();
        else
            PlayCut((modifiers & Qt::ShiftModifier)     ? PreviewPart::AroundStart
                    : (modifiers & Qt::ControlModifier) ? PreviewPart::AroundEnd
                                                        : PreviewPart::StartThenEnd);
        return true;
    } else if (key == Qt::Key_Escape && Player && Player->Busy()) {
        StopPlaying();
        return true;
    }
    return false;
}

void TMainForm::Edit1KeyPress(char32_t& key)
{
    FilterCountCharacter(key, *Edit1, Edit2, Unit);
}

void TMainForm::Edit2KeyPress(char32_t& key)
{
    FilterCountCharacter(key, *Edit2, GoBut, Unit);
}

void TMainForm::FormDragEnter(QDragEnterEvent* event)
{
    if (!TrimRunning)
        TakeAsCopy(*event);
}

void TMainForm::FormDragOver(QDragMoveEvent* event)
{
    if (!TrimRunning)
        TakeAsCopy(*event);
}

void TMainForm::FormDragDrop(QDropEvent* event)
{
    if (!TrimRunning && TakeAsCopy(*event))
        TakeSourceFile(DroppedFileName(event->mimeData()));
}

std::string TMainForm::GetStartCountText()
{
    return CountTextFor(Unit, ToLocal(Edit1->text()), DecimalPoint());
}

std::string TMainForm::GetEndCountText()
{
    return CountTextFor(Unit, ToLocal(Edit2->text()), DecimalPoint());
}

void TMainForm::SetStatusText(std::string const& text)
{
    StatusShowsFacts = false;
    StatusText = text;
    StatusDetails.clear();
    CopyPercent = -1;
    // A new text is a new step: the copy watched until now is over, and the progress timer must
    // not show its percent after the text of the next copy, which is handed over after it.
    Copy.reset();
    ShowStatus();
}

void TMainForm::ShowStatus(Speech speech)
{
    QString text = FromLocal(StatusText);
    if (CopyPercent >= 0)
        text += QString(" %1%").arg(CopyPercent);
    Label1->setText(text + (CloseAfterTrim ? ClosingAfterTrim : ""));
    Label1->setToolTip(StatusDetails.empty() ? StatusTip : FromLocal(StatusDetails));
    SpeakStatus(speech);
}

void TMainForm::SpeakStatus(Speech speech)
{
    // A trim's last text waits for the trim's end, when what it cut and kept is known. The copy's
    // progress is told at each quarter: speech could not follow each percent.
    bool const underWay = StatusText == status_text::Processing || StatusText == status_text::Writing;
    if (SpeechHeld || (TrimRunning && !underWay && !CloseAfterTrim))
        return;
    std::string spoken = UnitChanged ? std::string("counting in ") + CountUnitSpoken(Unit) : std::string();
    UnitChanged = false;
    std::string line = StatusText;
    // Appended piece by piece: a text put before a string makes GCC 12 warn falsely (-Wrestrict).
    if (CopyPercent >= SpokenProgressStep) {
        line += ' ';
        line += std::to_string(CopyPercent / SpokenProgressStep * SpokenProgressStep);
        line += '%';
    }
    if (!StatusDetails.empty()) {
        line += ", ";
        line += StatusDetails;
    }
    if (CloseAfterTrim)
        line += ClosingAfterTrim;
    if (!line.empty())
        spoken += (spoken.empty() ? "" : ", ") + line;
    if (spoken == Spoken && speech == Speech::OnChange)
        return;
    QAccessibleTextUpdateEvent replaced(Label1, 0, FromLocal(Spoken), FromLocal(spoken));
    Spoken = spoken;
    QAccessible::updateAccessibility(&replaced);
    if (StatusDetails != Described) {
        Described = StatusDetails;
        QAccessibleEvent described(Label1, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
    QAccessibleEvent named(Label1, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
}

void TMainForm::RepaintWindowNow()
{
    repaint();
}

void TMainForm::RepaintStatusNow()
{
    Label1->repaint();
}

void TMainForm::SetControlsCursor(ControlsCursor cursor)
{
    for (auto const& [control, ownCursor] : DefaultCursors)
        control->setCursor(cursor == ControlsCursor::crHourGlass ? QCursor(Qt::WaitCursor) : ownCursor);
}

void TMainForm::ShowWarning(std::string const& text)
{
    platform::ShowMessageBox(text, "Warning", platform::MessageIcon::Warning);
}

void TMainForm::WatchCopy(std::shared_ptr<CopyProgress const> progress)
{
    Copy = std::move(progress);
    CopyWatched.start();
    ProgressTimer.start();
}

void TMainForm::ShowCopyProgress()
{
    // Only a copy that runs past half a second shows how far it is, and only while the status line
    // says "writing": a name without an extension keeps "processing", as the trim shows it.
    if (!Copy || Copy->Total <= 0 || StatusText != status_text::Writing ||
        CopyWatched.elapsed() < ProgressAfterMilliseconds)
        return;
    std::int64_t const written = Copy->Written.load(std::memory_order_relaxed);
    int const percent = static_cast<int>(std::clamp<std::int64_t>(written * 100 / Copy->Total, 0, 100));
    if (percent == CopyPercent)
        return;
    CopyPercent = percent;
    ShowStatus();
}

bool TMainForm::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        LookForFrame();
        FormActivate();
        TellActivation();
        break;
    case QEvent::Show:
        if (!Shown) {
            Shown = true;
            // The window system's own window exists now; its exposure tells when it is on screen.
            windowHandle()->installEventFilter(this);
            FormShow();
        }
        break;
    case QEvent::Move:
        LookForFrame();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TMainForm::LookForFrame()
{
    // On X11 the frame is known only once a window manager has put one around the shown window,
    // and the window system may tell of it in steps; until then, and without a window manager, the
    // window is placed by its client area. Whenever the frame is not the one the window was last
    // placed by, it is placed again once the event at hand is over. A move by the user leaves the
    // frame as it was.
    if (Shown && !PlacementPending && windowHandle()->frameMargins() != PlacedByFrame) {
        PlacementPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                PlacementPending = false;
                FormFramed();
            },
            Qt::QueuedConnection);
    }
}

void TMainForm::paintEvent(QPaintEvent*)
{
    FormPaint();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // A close stops the playing and the sound's decoding at once, with or without a trim.
    StopPlaying();
    if (View)
        View->Stop();
    if (TrimRunning) {
        // The close is taken, and the status line says so at once; the trim stops at its next
        // block, leaving the output's name as it was, and the window closes then.
        if (!CloseAfterTrim) {
            CloseAfterTrim = true;
            TrimStop.request_stop();
            ShowStatus();
        }
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    FormDragEnter(event);
}

void TMainForm::dragMoveEvent(QDragMoveEvent* event)
{
    FormDragOver(event);
}

void TMainForm::dropEvent(QDropEvent* event)
{
    FormDragDrop(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle()) {
        if (event->type() == QEvent::Expose)
            LookForFrame();
        return false;
    }
    if (event->type() == QEvent::KeyPress)
        return FilterKeyPress(watched, static_cast<QKeyEvent const&>(*event));
    if ((watched == AbLab || watched == Label4 || watched == Label5) && event->type() == QEvent::MouseButtonRelease) {
        auto const& mouse = static_cast<QMouseEvent const&>(*event);
        auto* const label = static_cast<QWidget*>(watched);
        if (mouse.button() == Qt::LeftButton && label->rect().contains(mouse.position().toPoint())) {
            if (label == AbLab)
                AbLabClick();
            else if (label == Label4)
                Label4Click();
            else
                Label5Click();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TMainForm::FilterKeyPress(QObject* watched, QKeyEvent const& event)
{
    // A key the focused control leaves alone travels on to the window; the window's handler
    // has already seen it then.
    QWidget* const receiver = focusWidget() != nullptr ? focusWidget() : this;
    if (watched != receiver)
        return false;
    if (FormKeyDown(event.key(), event.modifiers()))
        return true;
    if (watched != Edit1 && watched != Edit2)
        return false;
    for (char32_t character : TypedCharacters(event)) {
        if (watched == Edit1)
            Edit1KeyPress(character);
        else
            Edit2KeyPress(character);
        if (character == 0)
            return true;
    }
    return false;
}
