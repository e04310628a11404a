#pragma once

#include "engine/StreamFacts.h"
#include "engine/TrimJob.h"
#include "engine/TrimJobWindow.h"
#include "engine/CutPreview.h"
#include "main_window/CountUnit.h"
#include "ui_TMainForm.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QMargins>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

class CutPlayer;
class FactsReading;
class QLabel;
class QPushButton;
class SoundView;
class QAbstractButton;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QMimeData;
class QPainter;

// What the window's creation reads of the running process: main passes the real values,
// tests their own, so a test's settings file lives in a folder of the test's own.
struct ProgramStart {
    std::string ExecutablePath; // the program's file; its folder is ExeDir
    std::string FirstArgument;  // the input file named on the command line, or ""
};

// The one window of the program. The controls of the window definition are its public members
// under their own names (Edit1, GoBut, ...); each handler is named after its control and event.
class TMainForm final : public QWidget, public TrimJobWindow, public Ui::TMainForm {
    Q_OBJECT

public:
    // Builds the window and its controls from the definition, stores it in MainForm and runs
    // FormCreate, so the window stands in its remembered place before it is first shown.
    explicit TMainForm(ProgramStart start);
    ~TMainForm() override;

    // Not part of the definition: a dialog would be drawn inside the window as a child control.
    // It lives only while the Open command runs, so nothing of it outlives the choice.
    QFileDialog* OpenDialog1 = nullptr;

    void LoadButClick();
    void FormCreate();
    void GoButClick();
    void PlaySrcButClick();
    void PlayOutButClick();
    void AbLabClick();
    // Either unit label, the M key or assistive technology: both counts go on to the next unit.
    void Label4Click();
    void Label5Click();
    void FormClose();
    // Sees every key-down in the window before the focused control does; key is a Qt::Key. True
    // when the key was taken, and goes no further.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // Filters a character typed into a count field; setting key to 0 discards it.
    void Edit1KeyPress(char32_t& key);
    void Edit2KeyPress(char32_t& key);
    void FormPaint();
    void FormActivate();
    // The first showing fits the client area as activation does: without a window manager
    // nothing may ever activate the window. The fitted window is then placed again, whole.
    void FormShow();
    // Places the window again by its outer size, frame included: at the first showing, and
    // whenever a window manager has framed it, or framed it anew.
    void FormFramed();
    // A single dropped file is taken as if chosen in the open dialog, always as a copy.
    void FormDragEnter(QDragEnterEvent* event);
    void FormDragOver(QDragMoveEvent* event);
    void FormDragDrop(QDropEvent* event);

    // The sound view, a pane below the controls: V anywhere in the window, the window's context
    // menu or its accessible action open and close it. Closed, the window is exactly as without it.
    void SoundViewToggle();
    void SoundButClick();
    void PlayCutButClick();
    void SetSoundViewOpen(bool open);
    bool SoundViewIsOpen() const { return SoundViewOpen; }
    SoundView* SoundViewPane() const { return View; }
    // Plays what GO would write: P the output's first and last seconds, Shift+P around the start
    // cut, Ctrl+P around the end cut; P again or Escape stops.
    void PlayCut(PreviewPart part);
    void StopPlaying();
    // The pane's controls, made at its first opening.
    QWidget* SoundPane = nullptr;
    QPushButton* SoundBut = nullptr;
    QPushButton* PlayCutBut = nullptr;
    QPushButton* ViewBut = nullptr;
    QLabel* PlayLabel = nullptr;
    // Kept in the user's settings: whether the view is open, and the window's client size while it is.
    bool SoundViewOpen = false;
    QSize SoundViewSize;
    // The closed window's client size, as FitClientArea fits it.
    QSize ClosedSize() const;

    std::string GetStartCountText() override;
    std::string GetEndCountText() override;
    void SetStatusText(std::string const& text) override;
    void RepaintWindowNow() override;
    void RepaintStatusNow() override;
    void SetControlsCursor(ControlsCursor cursor) override;
    void ShowWarning(std::string const& text) override;
    void WatchCopy(std::shared_ptr<CopyProgress const> progress) override;

    // The status line as assistive technology has it: its name, the text last told (the status,
    // then what a trim cut and kept, or how long the file is; a unit change first says the unit),
    // and its description, those details alone.
    std::string const& SpokenStatus() const { return Spoken; }
    std::string const& StatusDetailsText() const { return StatusDetails; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void FitClientArea();
    void MakeSoundPane();
    void PlaceSoundPane();
    void KeepOnScreen();
    void ShowPlaying(std::string const& text);
    void LookForFrame();
    void TakeSourceFile(std::string const& fileName);
    void OpenInShell(std::string const& fileName);
    // Whether GO's trim of source goes ahead: in pframes a file that holds no MPEG audio frames is
    // trimmed only once the user has said so, its facts read first where they are not yet; false
    // too when a close stopped that reading. Nothing is written before the answer.
    bool TrimWanted(std::string const& source, TrimOptions const& options);
    bool FilterKeyPress(QObject* watched, QKeyEvent const& event);
    void NextUnit();
    void ShowUnit();
    // Whether the status line is told again when its words are the same as before.
    enum class Speech { OnChange, Always };
    void ShowStatus(Speech speech = Speech::OnChange);
    void SpeakStatus(Speech speech);
    void ClearTrimStatus();
    // Tells assistive technology that the window is active again, once it is, after the open dialog.
    void TellActivation();
    void ShowFacts(FactsOutcome outcome, StreamFacts const& facts);
    void ShowFactsLine();
    void ShowCopyProgress();
    // Connects a button's clicks to handler, but for one that an action taken during a trim left
    // to come after it.
    void OnClick(QAbstractButton* button, void (TMainForm::*handler)());

    ProgramStart Start;
    SoundView* View = nullptr;
    CutPlayer* Player = nullptr;
    CountUnit Unit = CountUnit::PFrames;
    // The status line: the job's text, or the chosen file's facts, then the copy's progress, then
    // the close that waits.
    std::string StatusText;
    int CopyPercent = -1; // -1: none shown
    // What the status line's tooltip and description add to the text after a trim; "" for none.
    std::string StatusDetails;
    QString StatusTip; // the definition's tooltip, shown when there are no details
    std::string Spoken;    // the status line's accessible name, as last told
    std::string Described; // its description, as last told
    bool UnitChanged = false; // the next telling of the status line begins with the unit
    bool SpeechHeld = false;  // the status line changes in steps, told once they are made
    bool TellActivationPending = false;
    // The facts of the file chosen last are read beside the window; they show on the status line
    // until a trim writes there.
    FactsReading* FactsReader = nullptr;
    bool StatusShowsFacts = false;
    std::optional<std::pair<FactsOutcome, StreamFacts>> Facts;
    // The copy of the trim under way, and since when the window has watched it.
    std::shared_ptr<CopyProgress const> Copy;
    QElapsedTimer CopyWatched;
    QTimer ProgressTimer;
    // Asked for by a close during a trim.
    std::stop_source TrimStop;
    // Buttons pressed during the trim by assistive technology, whose clicks come after it.
    std::vector<QAbstractButton*> ClicksToDrop;
    // While the trim job runs beside the window's thread, the window takes no command and drops
    // the user's input; a close stops the trim, waits for its end, and the status line says so; a
    // drag is refused.
    bool TrimRunning = false;
    bool CloseAfterTrim = false;
    bool Shown = false;
    bool PlacementPending = false;
    QMargins PlacedByFrame; // the frame the window was last placed by: none at its creation
    // Each control's own cursor (an I-beam over the count fields), which crDefault brings back.
    std::vector<std::pair<QWidget*, QCursor>> DefaultCursors;
};

// The program state: process-wide, alive for the whole run.
extern TMainForm* MainForm;
extern std::string ExeDir;          // the program's folder, with its trailing '/'
extern std::string SourceFileName;  // the input; "" until one is chosen
extern std::string TrimmedFileName; // the output of the latest trim that reached the copy
extern std::string LastFolder;      // where the open dialog starts; remembered between runs
extern std::int32_t SavedLeft;      // the window's remembered position
extern std::int32_t SavedTop;

// Colours are 0x00BBGGRR. Draws one line per row from firstRow to lastRow, both included, on
// canvas, columns leftX to leftX + width - 1; row y takes from + (to - from) * y / H per channel,
// rounded half to even, H being MainForm's client height read again for each row. Nothing is
// drawn when lastRow < firstRow or when H is 0.
void PaintGradient(QPainter& canvas, std::uint32_t fromColor, std::uint32_t toColor, std::int32_t leftX,
                   std::int32_t firstRow, std::int32_t width, std::int32_t lastRow);

// The four lines of the About box.
std::string AboutText();
