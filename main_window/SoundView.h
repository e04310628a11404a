#pragma once

#include "engine/CutPreview.h"
#include "engine/SilenceFinder.h"
#include "engine/SoundMap.h"
#include "main_window/CountUnit.h"
#include "main_window/SoundViewModel.h"

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class PeakDecoding;
namespace platform {
class SoundOutput;
}

// The chosen file's sound, with the two cuts as markers on it and the parts that go shaded.
// Reads the file's map on a thread of its own, then decodes its peaks beside the window, the part
// in view first; choosing another file or closing stops both at once.
//
// Keys, with the view focused: Left/Right move the chosen marker a frame, Shift+Left/Right and
// PgUp/PgDn a second, Ctrl+Left/Right to the next edge between silence and sound; [ chooses the
// start marker and ] the end one; S puts both where the sound begins and ends; + and - zoom at the
// chosen marker, 0 shows the whole file; Home and End scroll to the file's start and end,
// Alt+Left/Right by a quarter of the view. Ctrl+wheel zooms at the pointer, the wheel scrolls;
// a marker is dragged by the mouse, the sound elsewhere.
class SoundView final : public QWidget {
    Q_OBJECT

public:
    explicit SoundView(QWidget* parent);
    ~SoundView() override;
    SoundView(SoundView const&) = delete;
    SoundView& operator=(SoundView const&) = delete;

    // A new file: whatever was read or decoded of the last one stops now. "" shows no file.
    void Open(std::string const& fileName);
    // Stops the reading and the decoding (a close); the view keeps what it shows.
    void Stop();
    void SetUnit(CountUnit unit);
    void SetTags(TagKeeping tags);
    // A count field's text as the user typed it: its marker follows.
    void SetCount(MarkerSide side, std::string const& fieldText);
    // While a trim runs the markers take no edits.
    void SetEditable(bool editable);
    // Puts both markers where palquin-trim --trim-silence finds the sound begins and ends.
    void PlaceAtSound();
    void ChooseMarker(MarkerSide side);

    // A marker moved by the mouse or a key: the count text its field is to show, in the unit in force.
    std::function<void(MarkerSide side, std::string const& text)> CountMoved;

    SoundViewModel const* Model() const { return Shown.get(); }
    SoundMap const* Map() const { return Sound.get(); }
    bool PeaksDecoded() const;
    bool SoundKnown() const { return Shown && Shown->SoundKnown(); }
    MarkerSide Chosen() const { return ChosenMarker; }
    // Assistive technology's texts: the name says the chosen marker's place and what stays, as
    // told when it moves; the description both markers and the durations.
    QString SpokenName() const;
    QString SpokenDescription() const;
    // A text of the view's state, for the tests: "reading", "no frames", "unreadable", "none", "shown".
    std::string State() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Reading; // a map read beside the window, handed over under Lock
    void MapRead();
    void PeaksChanged();
    void Moved(MarkerSide side, std::string const& text);
    void Prefer();
    void Tell();
    int SoundHeight() const;

    std::string FileName;
    unsigned Generation = 0;
    std::jthread Reader;
    std::mutex Lock;
    std::unique_ptr<Reading> Handed;  // under Lock
    bool PeaksPending = false;        // under Lock: a redraw is asked for and not yet made
    std::unique_ptr<SoundMap> Sound;
    std::unique_ptr<PeakDecoding> Decoding;
    std::unique_ptr<SoundViewModel> Shown;
    std::string Failed; // "" or the state to show for a file without a map
    CountUnit Unit = CountUnit::PFrames;
    TagKeeping Tags = TagKeeping::DropTags;
    std::string StartText = "0", EndText = "0";
    bool Editable = true;
    MarkerSide ChosenMarker = MarkerSide::Start;
    std::optional<MarkerSide> Dragged;
    std::optional<double> PannedFrom;
    std::optional<int> Pointer; // the pointer's x over the view
    QString LastName;
    QString LastDescription;
    QTimer FinishWatch; // until the decoding that sent the last chunk counts itself finished
};

// Plays what GO's trim would write, decoded from the bytes it would write, through the sound
// output; the preview is made on a thread of its own. finished runs when the playing ends, stops
// or could not start, with a text for the user ("" when it simply ended).
class CutPlayer final : public QObject {
    Q_OBJECT

public:
    explicit CutPlayer(std::function<void(std::string const& text)> finished);
    ~CutPlayer() override;
    CutPlayer(CutPlayer const&) = delete;
    CutPlayer& operator=(CutPlayer const&) = delete;

    bool Available() const;
    bool Busy() const { return Making || Playing; }
    void Play(std::string const& fileName, Counting count, std::string const& startText, std::string const& endText,
              TagKeeping tags, PreviewPart part);
    void Stop();

protected:
    bool event(QEvent* event) override;

private:
    std::function<void(std::string const&)> Finished;
    std::unique_ptr<platform::SoundOutput> Output;
    std::jthread Maker;
    std::mutex Lock;
    std::optional<std::pair<PreviewOutcome, PreviewSound>> Made; // under Lock
    bool Making = false;
    bool Playing = false;
};

// The seconds each part of a preview plays.
inline constexpr double PreviewSeconds = 3.0;
