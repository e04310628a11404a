/*
 * Draws a sound's peaks with two cut markers, turns mouse and key input into count texts, and
 * plays a preview of a cut. Open starts a thread that reads the map and leaves it in Handed; a
 * posted event brings MapRead onto the widget's thread, where the model (Shown) and the decoding
 * are built. Decoded chunks ask for redraws by another posted event. Marker edits leave through
 * Moved and CountMoved, while field texts come in through SetCount. CutPlayer follows the same
 * pattern with its own thread, lock, result and event. In both classes Stop joins the thread
 * before new work starts.
 */
#include "main_window/SoundView.h"

#include "engine/TwoCorePeaks.h"
#include "main_window/CountUnit.h"
#include "platform/BlockFile.h"
#include "platform/SoundOutput.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Registered once, on the first call, and then kept, so the thread that posts and the event() that
// compares use one number. The reader thread may be the first to call; initialising a local static
// is thread-safe.
QEvent::Type MapType()
{
    static QEvent::Type const type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// A number apart from MapType's, so SoundView::event can tell a redraw request from a finished
// reading.
QEvent::Type PeaksType()
{
    static QEvent::Type const type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type PreviewType()
{
    static QEvent::Type const type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Some locales write the point with more than one UTF-16 unit, which does not fit one char32_t
// here; '.' stands in for those. The locale is asked at each call, so a changed default applies to
// the next text.
char32_t DecimalPoint()
{
    QString const point = QLocale().decimalPoint();
    return point.size() == 1 ? static_cast<char32_t>(point.at(0).unicode()) : U'.';
}

// The line of text below the sound: the durations, the pointer's time, a warning.
constexpr int TextLine = 16;
// A press this near a marker takes it; a drag this near a silence edge lands on it.
constexpr int MarkerReach = 5;
// In pixels, so the reach in samples grows as the view zooms out: at 100 samples a pixel an edge
// catches a drag within 600 samples.
constexpr int EdgeReach = 6;
// The factor for one key press or one wheel notch; half a notch gives the square root, about 1.41.
constexpr double ZoomStep = 2.0;

QColor const Ground(0xFF, 0xFF, 0xFF);
QColor const Overview(0xA8, 0xB8, 0xC8);  // read from the frames, not decoded yet
QColor const Decoded(0x1F, 0x4E, 0x79);
// The last value is the alpha, 0x70 of 0xFF or about 44 per cent, so the peaks still show through
// the shade.
QColor const Going(0x60, 0x60, 0x60, 0x70); // shade over the parts the trim cuts
QColor const StartColour(0x00, 0x80, 0x00);
QColor const EndColour(0xB0, 0x00, 0x00);
QColor const Busy(0x90, 0x90, 0x90); // the markers while a trim runs

// The cast keeps the fraction: 66150 samples at 44100 pass 1.5 to TimeText, where integer division
// would pass 1. A rate of zero or less gives an empty text instead of a division by zero.
std::string Seconds(std::int64_t samples, std::int32_t rate)
{
    return rate > 0 ? TimeText(static_cast<double>(samples) / rate) : std::string();
}

} // namespace

// What the reader thread hands to the widget's thread, moved as one piece through Handed.
struct SoundView::Reading {
    // The count Open had reached when this reading began; MapRead drops a reading whose number is
    // no longer the current one.
    unsigned Generation;
    SoundMapOutcome Outcome;
    std::unique_ptr<SoundMap> Map;
    // Empty when the ends could not be read or no sound was found in them; the map is still shown
    // then.
    std::optional<SoundFound> Found;
};

SoundView::SoundView(QWidget* parent) : QWidget(parent)
{
    setObjectName("SoundView");
    // Focus by Tab as well as by click; without focus keyPressEvent gets no keys.
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events come just while a button is held, and the time under the
    // pointer would stand still.
    setMouseTracking(true);
    setMinimumHeight(80);
    setToolTip("The sound: drag a marker or move it with Left/Right (a frame), Shift+Left/Right (a second), "
               "Ctrl+Left/Right (to the next silence edge); [ and ] choose the start or end marker; S puts both "
               "where the sound begins and ends; Ctrl+wheel, + and - zoom, 0 shows all; V closes the view");
    setAccessibleName("sound");
    // PeaksChanged starts this watch when a redraw comes before the decoding has finished; it then
    // looks ten times a second.
    FinishWatch.setInterval(100);
    // Keeps ticking while a decoding is unfinished. With the decoding finished, or dropped by
    // Stop, it ends itself with a last redraw and announcement.
    connect(&FinishWatch, &QTimer::timeout, this, [this] {
        if (Decoding && !Decoding->Finished())
            return;
        FinishWatch.stop();
        update();
        Tell();
    });
}

// The reader thread uses this object, its Lock and its Handed, so it has to be joined before the
// members go.
SoundView::~SoundView()
{
    Stop();
}

// Blocks until the reader thread has seen the stop request and returned. Can be called with
// nothing running. Shown and Sound stay; Open clears them afterwards.
void SoundView::Stop()
{
    // The decoding first: it fills the map it is given.
    Decoding.reset();
    if (Reader.joinable()) {
        Reader.request_stop();
        Reader.join();
    }
    // Taken after the join: the reader takes the same lock to hand over its result, so holding it
    // while joining would deadlock. Clearing Handed makes an event still in the queue find
    // nothing.
    std::lock_guard<std::mutex> lock(Lock);
    Handed.reset();
}

// Replaces the sound in view; an empty name leaves the view without one and starts no thread. The
// count texts, unit and tags are kept and applied by MapRead once the new map is there.
void SoundView::Open(std::string const& fileName)
{
    Stop();
    ++Generation;
    // Before Sound, because the model holds a plain pointer into it.
    Shown.reset();
    Sound.reset();
    // Also the view's state while nothing is shown: State returns this word, and SpokenName and
    // paintEvent compare it letter by letter, so a new word needs a case in both.
    Failed = fileName.empty() ? "none" : "reading";
    FileName = fileName;
    update();
    Tell();
    if (fileName.empty())
        return;
    // A copy for the thread, which would otherwise read the member while the widget's thread may
    // be changing it.
    unsigned const generation = Generation;
    Reader = std::jthread([this, fileName, generation](std::stop_token stop) {
        pthread_setname_np(pthread_self(), "palquin map");
        auto reading = std::make_unique<Reading>();
        reading->Generation = generation;
        int failure = 0;
        reading->Outcome = SoundMap::Read(fileName, reading->Map, failure, stop);
        if (reading->Outcome == SoundMapOutcome::MapRead) {
            // Where --trim-silence would cut, for S: only the ends are decoded.
            platform::BlockFile input;
            platform::OpenForReading(input, fileName);
            std::int64_t const size = platform::IdentityOf(input).Size;
            SoundFound found;
            // The one check covers errors from opening and from asking the size. A failure here
            // leaves Outcome as it was, so the map is still handed over, just without Found.
            if (platform::TakeIoError() == 0 && FindSound(input, size, SilenceRule{}, found, failure, stop) == SoundOutcome::SoundFound)
                reading->Found = found;
            platform::CloseBlockFile(input);
            platform::TakeIoError();
        }
        // Made and taken under the lock: Qt's queue orders the threads in a way ThreadSanitizer cannot see.
        std::lock_guard<std::mutex> lock(Lock);
        Handed = std::move(reading);
        // The event carries no data, it just wakes the widget's thread; Qt's queue takes ownership
        // of it.
        QCoreApplication::postEvent(this, new QEvent(MapType()));
    });
}

bool SoundView::event(QEvent* event)
{
    if (event->type() == MapType()) {
        MapRead();
        return true;
    }
    if (event->type() == PeaksType()) {
        PeaksChanged();
        return true;
    }
    return QWidget::event(event);
}

// Runs on the widget's thread and builds the view from the finished reading.
void SoundView::MapRead()
{
    std::unique_ptr<Reading> reading;
    {
        std::lock_guard<std::mutex> lock(Lock);
        reading = std::move(Handed);
    }
    // An event can outlive its reading. If Open ran twice, the first event to arrive may already
    // find the second reading and use it; the next one finds Handed empty and ends here.
    if (!reading || reading->Generation != Generation)
        return;
    // The thread has handed over and has nothing more to do, so this wait is short.
    Reader.join();
    switch (reading->Outcome) {
    case SoundMapOutcome::MapRead:
        break;
    case SoundMapOutcome::NoFrames:
        Failed = "no frames";
        update();
        Tell();
        return;
    case SoundMapOutcome::InputUnreadable:
        Failed = "unreadable";
        update();
        Tell();
        return;
    }
    Failed.clear();
    // The map is put in place first, since the model and the decoding below both refer to it.
    Sound = std::move(reading->Map);
    Shown = std::make_unique<SoundViewModel>(Sound->Shape(), Sound.get(), Unit);
    // Tags go in before the counts, since where a count cuts depends on them.
    Shown->SetTags(Tags);
    Shown->SetWidth(width());
    if (reading->Found)
        Shown->SetSoundFound(*reading->Found);
    // Places the markers from the texts that came in before or during the reading.
    Shown->SetCount(MarkerSide::Start, StartText, DecimalPoint());
    Shown->SetCount(MarkerSide::End, EndText, DecimalPoint());
    // Four reported cores give two threads; one, two, or 0 for an unknown number give one.
    unsigned const threads = std::thread::hardware_concurrency() > 2 ? 2 : 1;
    Decoding = std::make_unique<PeakDecoding>(*Sound, FileName, threads, [this](std::int64_t, std::int64_t) {
        // One redraw asked for at a time, however many chunks come before it is made.
        std::lock_guard<std::mutex> lock(Lock);
        // PeaksChanged clears this flag when the posted event arrives; until then further chunks
        // add nothing to the queue.
        if (PeaksPending)
            return;
        PeaksPending = true;
        QCoreApplication::postEvent(this, new QEvent(PeaksType()));
    });
    Prefer();
    update();
    Tell();
}

void SoundView::PeaksChanged()
{
    {
        std::lock_guard<std::mutex> lock(Lock);
        // Cleared before the redraw is asked for, so a chunk that lands from here on posts a new
        // event and is not lost.
        PeaksPending = false;
    }
    update();
    // The last chunk's redraw may come before the decoding counts itself finished; one more then.
    if (Decoding && !Decoding->Finished()) {
        // Starting a running QTimer begins its interval again; chunks less than 100 ms apart would
        // keep putting the timeout off.
        if (!FinishWatch.isActive())
            FinishWatch.start();
    } else {
        Tell();
    }
}

// False both while the decoding runs and when there is none yet.
bool SoundView::PeaksDecoded() const
{
    return Decoding && Decoding->Finished();
}

// Points the decoding at the samples in view, so it has to follow each scroll, zoom and resize.
// From sample 5000, 800 pixels at 100 samples a pixel give 5000 to 85000.
void SoundView::Prefer()
{
    if (!Decoding || !Shown)
        return;
    double const first = Shown->FirstSample();
    Decoding->Prefer(static_cast<std::int64_t>(first), static_cast<std::int64_t>(first + Shown->Width() * Shown->SamplesPerPixel()));
}

// Stored even with no sound shown, because MapRead builds the next model with it.
void SoundView::SetUnit(CountUnit unit)
{
    Unit = unit;
    if (Shown)
        Shown->SetUnit(unit);
}

void SoundView::SetTags(TagKeeping tags)
{
    Tags = tags;
    if (!Shown)
        return;
    // Kept tags move the bytes pframes counts: the same counts may cut elsewhere.
    Shown->SetTags(tags);
    Shown->SetCount(MarkerSide::Start, StartText, DecimalPoint());
    Shown->SetCount(MarkerSide::End, EndText, DecimalPoint());
    update();
    Tell();
}

// The way in, from field to marker. It does not call CountMoved, so a typed text is not echoed
// back to its sender. Without a sound the text waits for MapRead.
void SoundView::SetCount(MarkerSide side, std::string const& fieldText)
{
    (side == MarkerSide::Start ? StartText : EndText) = fieldText;
    if (!Shown)
        return;
    Shown->SetCount(side, fieldText, DecimalPoint());
    update();
    Tell();
}

// Ending the drag here means that moves after editing returns do nothing until a new press.
// Scrolling, zooming and choosing a marker still work while editing is off.
void SoundView::SetEditable(bool editable)
{
    Editable = editable;
    if (!editable) {
        Dragged.reset();
        PannedFrom.reset();
    }
    // Shown as busy: grey markers and "trimming" in the text line, told to assistive technology.
    update();
    Tell();
}

void SoundView::ChooseMarker(MarkerSide side)
{
    ChosenMarker = side;
    update();
    Tell();
}

// The way out, from marker to field: the text is stored, the side becomes the chosen one, and
// CountMoved, if set, is told.
void SoundView::Moved(MarkerSide side, std::string const& text)
{
    (side == MarkerSide::Start ? StartText : EndText) = text;
    ChosenMarker = side;
    if (CountMoved)
        CountMoved(side, text);
    update();
    Tell();
}

// Each marker goes through Moved, so CountMoved is called twice and the end marker is left chosen.
void SoundView::PlaceAtSound()
{
    if (!Editable || !Shown || !Shown->SoundKnown())
        return;
    std::string const start = Shown->PlaceAtSound(MarkerSide::Start, DecimalPoint());
    Moved(MarkerSide::Start, start);
    std::string const end = Shown->PlaceAtSound(MarkerSide::End, DecimalPoint());
    Moved(MarkerSide::End, end);
}

// At least 1, however low the widget; a height of 200 leaves 184 for the sound.
int SoundView::SoundHeight() const
{
    return std::max(1, height() - TextLine);
}

std::string SoundView::State() const
{
    return Shown ? "shown" : Failed;
}

// Names the chosen marker and its time, so that a key press that moves it changes the name and
// Tell announces it.
QString SoundView::SpokenName() const
{
    if (!Shown) {
        if (Failed == "reading")
            return "sound, reading";
        if (Failed == "no frames")
            return "sound, no MPEG audio frames";
        if (Failed == "unreadable")
            return "sound, the file could not be read";
        return "sound, no file";
    }
    std::int32_t const rate = Shown->Shape().SampleRate;
    MarkerPlace const& mark = Shown->Marker(ChosenMarker);
    std::string text = std::string(ChosenMarker == MarkerSide::Start ? "start marker at " : "end marker at ") +
                       Seconds(mark.Sample, rate);
    if (mark.Inside)
        text += ", inside a frame";
    text += ", keeps " + Seconds(Shown->Kept(), rate);
    return QString::fromStdString(text);
}

QString SoundView::SpokenDescription() const
{
    if (!Shown)
        return QString();
    std::int32_t const rate = Shown->Shape().SampleRate;
    return QString::fromStdString("start marker at " + Seconds(Shown->Marker(MarkerSide::Start).Sample, rate) +
                                  ", end marker at " + Seconds(Shown->Marker(MarkerSide::End).Sample, rate) +
                                  "; cuts " + Seconds(Shown->CutAtStart(), rate) + " at the start and " +
                                  Seconds(Shown->CutAtEnd(), rate) + " at the end, keeps " +
                                  Seconds(Shown->Kept(), rate) + " of " +
                                  Seconds(Shown->Shape().PlayedSamples, rate) +
                                  (PeaksDecoded() ? "" : "; the sound still decoding") +
                                  (Editable ? "" : "; trimming, the markers take no edits"));
}

// Compares with what was last told and sends an event just for a text that differs, so callers can
// use it after a change without checking whether the words changed.
void SoundView::Tell()
{
    QString const name = SpokenName();
    QString const description = SpokenDescription();
    if (name != LastName) {
        LastName = name;
        QAccessibleEvent named(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&named);
    }
    if (description != LastDescription) {
        LastDescription = description;
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    }
}

// Later steps draw over earlier ones: peaks, frame edges, the shade over the cuts, markers, then
// the text line.
void SoundView::paintEvent(QPaintEvent*)
{
    QPainter canvas(this);
    int const soundHeight = SoundHeight();
    canvas.fillRect(rect(), Ground);
    canvas.setPen(palette().color(QPalette::WindowText));
    if (!Shown) {
        char const* text = Failed == "reading"      ? "Reading the sound..."
                           : Failed == "no frames"  ? "No MPEG audio frames to show"
                           : Failed == "unreadable" ? "The file could not be read"
                                                    : "Open a file to see its sound";
        canvas.drawText(rect(), Qt::AlignCenter, text);
        return;
    }
    int const columns = width();
    std::vector<PeakColumn> peaks(static_cast<std::size_t>(columns));
    double const first = Shown->FirstSample();
    double const per = Shown->SamplesPerPixel();
    // At least 1, as it divides below.
    std::int32_t const perFrame = std::max(Shown->Shape().SamplesPerFrame, 1);
    // Finer than a frame a column, the peaks are decoded exactly for what is in view.
    bool exact = false;
    // columns * per / perFrame is the number of frames in view: 800 columns at 144 samples, with
    // 1152 a frame, make 100. Too many frames, or a false from ExactPeaks, falls back to the map's
    // stored peaks.
    if (per < perFrame && columns * per / perFrame < SoundMap::MostExactFrames)
        exact = Sound->ExactPeaks(first, per, peaks);
    if (!exact)
        Sound->Peaks(first, per, peaks);
    double const middle = soundHeight / 2.0;
    // Leaves 2 pixels free above and below: at a height of 184 the middle is 92 and a peak of 1.0
    // reaches y = 2.
    double const scale = soundHeight / 2.0 - 2;
    canvas.setPen(QColor(0xE0, 0xE0, 0xE0));
    canvas.drawLine(0, static_cast<int>(middle), columns, static_cast<int>(middle));
    for (int x = 0; x < columns; ++x) {
        PeakColumn const& column = peaks[static_cast<std::size_t>(x)];
        canvas.setPen(column.Decoded ? Decoded : Overview);
        // y grows downward, so High gives the smaller y. Decoded sound can go past full scale,
        // hence the clamp.
        int const top = static_cast<int>(std::lround(middle - std::clamp(column.High, -1.0f, 1.0f) * scale));
        int const bottom = static_cast<int>(std::lround(middle - std::clamp(column.Low, -1.0f, 1.0f) * scale));
        canvas.drawLine(x, top, x, std::max(top, bottom));
    }
    // At a zoom where frames are wide enough to see, their edges.
    if (per * 8 < perFrame) {
        canvas.setPen(QColor(0xD0, 0xD0, 0xE8));
        // Positions count played samples, which start after the hidden lead: with 1152 a frame and
        // a lead of 1105, frame 1 begins at 1152 - 1105 = 47.
        std::int64_t const lead = Shown->Shape().HiddenLead;
        for (std::int64_t frame = Sound->FrameHolding(static_cast<std::int64_t>(first));; ++frame) {
            double const x = Shown->XOf(static_cast<double>(frame * perFrame - lead));
            // The test lets frame == Frames through, so the closing edge of the last frame is
            // drawn too.
            if (x > columns || frame > Shown->Shape().Frames)
                break;
            canvas.drawLine(QPointF(x, 0), QPointF(x, soundHeight));
        }
    }
    MarkerPlace const& start = Shown->Marker(MarkerSide::Start);
    MarkerPlace const& end = Shown->Marker(MarkerSide::End);
    double const startX = Shown->XOf(static_cast<double>(start.Sample));
    double const endX = Shown->XOf(static_cast<double>(end.Sample));
    // A start marker left of the view gives an empty shade, one right of it shades the whole
    // width.
    canvas.fillRect(QRectF(0, 0, std::clamp(startX, 0.0, double(columns)), soundHeight), Going);
    if (endX < columns)
        canvas.fillRect(QRectF(std::max(endX, 0.0), 0, columns - std::max(endX, 0.0), soundHeight), Going);
    for (MarkerSide side : { MarkerSide::Start, MarkerSide::End }) {
        MarkerPlace const& mark = Shown->Marker(side);
        double const x = side == MarkerSide::Start ? startX : endX;
        // A marker slightly outside is still drawn: a start marker at x = -3 shows part of its
        // 8-pixel tab.
        if (x < -MarkerReach || x > columns + MarkerReach)
            continue;
        QPen pen(!Editable ? Busy : side == MarkerSide::Start ? StartColour : EndColour);
        // The thicker line shows which marker the keys will move, and so appears just with focus.
        pen.setWidth(side == ChosenMarker && hasFocus() ? 3 : 2);
        if (mark.Inside || !mark.Valid)
            pen.setStyle(Qt::DashLine);
        canvas.setPen(pen);
        canvas.drawLine(QPointF(x, 0), QPointF(x, soundHeight));
        // A tab at the top, on the side that stays.
        double const tab = side == MarkerSide::Start ? 8 : -8;
        QPolygonF const flag{ QPointF(x, 0), QPointF(x + tab, 0), QPointF(x, 8) };
        canvas.setBrush(pen.color());
        canvas.drawPolygon(flag);
        canvas.setBrush(Qt::NoBrush);
    }
    // The durations below the sound, and the time under the pointer at the right.
    std::int32_t const rate = Shown->Shape().SampleRate;
    QRect const line(4, soundHeight, columns - 8, TextLine);
    canvas.setPen(palette().color(QPalette::WindowText));
    // \xC2\xB7 is a middle dot in UTF-8. The space after it also ends the escape; a "c" directly
    // behind would be read as another hex digit.
    std::string durations = std::string(Editable ? "" : "trimming \xC2\xB7 ") + "cut " + Seconds(Shown->CutAtStart(), rate) + " \xC2\xB7 keep " +
                            Seconds(Shown->Kept(), rate) + " \xC2\xB7 cut " + Seconds(Shown->CutAtEnd(), rate);
    if (start.Inside || end.Inside)
        durations += " \xC2\xB7 a cut inside a frame";
    canvas.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(durations));
    // Without a pointer over the view, the time of its left edge.
    std::string right = Pointer ? Seconds(Shown->SampleAt(*Pointer), rate) : Seconds(static_cast<std::int64_t>(first), rate);
    if (!PeaksDecoded())
        right = "decoding \xC2\xB7 " + right;
    // The pointer's time where it fits beside the durations.
    QString const rightText = QString::fromStdString(right);
    QFontMetrics const metrics(font());
    // 16 pixels is the smallest gap between the two texts; in a narrower window the right one is
    // left out.
    if (metrics.horizontalAdvance(QString::fromStdString(durations)) + metrics.horizontalAdvance(rightText) + 16 <= line.width())
        canvas.drawText(line, Qt::AlignRight | Qt::AlignVCenter, rightText);
}

// A new width changes which samples are in view, so the decoding is told as well.
void SoundView::resizeEvent(QResizeEvent*)
{
    if (Shown) {
        Shown->SetWidth(width());
        Prefer();
    }
}

void SoundView::wheelEvent(QWheelEvent* event)
{
    if (!Shown)
        return;
    // Qt reports 120 for one notch of a common wheel; finer devices give fractions of a step.
    double const steps = event->angleDelta().y() / 120.0;
    if (event->modifiers() & Qt::ControlModifier) {
        Shown->ZoomAt(std::pow(ZoomStep, steps), event->position().x());
    } else {
        // A sideways delta wins over an upright one. One notch down gives across = 1, which
        // scrolls on by an eighth of the width, 100 pixels of 800.
        double const across = event->angleDelta().x() != 0 ? -event->angleDelta().x() / 120.0 : -steps;
        Shown->ScrollByPixels(across * width() / 8.0);
    }
    Prefer();
    update();
    event->accept();
}

void SoundView::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    if (!Shown || event->button() != Qt::LeftButton)
        return;
    double const x = event->position().x();
    double const startDistance = std::abs(x - Shown->XOf(double(Shown->Marker(MarkerSide::Start).Sample)));
    double const endDistance = std::abs(x - Shown->XOf(double(Shown->Marker(MarkerSide::End).Sample)));
    // The nearer marker is taken, the start on a tie: with markers at 100 and 104, a press at 103
    // takes the end. Elsewhere, or while editing is off, the press begins a pan.
    if (Editable && std::min(startDistance, endDistance) <= MarkerReach) {
        Dragged = startDistance <= endDistance ? MarkerSide::Start : MarkerSide::End;
        ChooseMarker(*Dragged);
    } else {
        PannedFrom = x;
    }
}

void SoundView::mouseMoveEvent(QMouseEvent* event)
{
    if (!Shown)
        return;
    double const x = event->position().x();
    Pointer = static_cast<int>(x);
    if (Dragged && Editable) {
        // Snaps first, then places, so the text given to the field is that of the edge when one is
        // in reach.
        std::int64_t const sample = Shown->SnappedToEdge(Shown->SampleAt(x), static_cast<std::int64_t>(EdgeReach * Shown->SamplesPerPixel()));
        Moved(*Dragged, Shown->PlaceMarker(*Dragged, sample, DecimalPoint()));
    } else if (PannedFrom) {
        // Dragging right by 10 scrolls by -10, so the sound follows the pointer; the origin then
        // moves to x so that no distance counts twice.
        Shown->ScrollByPixels(*PannedFrom - x);
        PannedFrom = x;
        Prefer();
    }
    update();
}

void SoundView::mouseReleaseEvent(QMouseEvent*)
{
    Dragged.reset();
    PannedFrom.reset();
}

void SoundView::leaveEvent(QEvent*)
{
    Pointer.reset();
    update();
}

void SoundView::keyPressEvent(QKeyEvent* event)
{
    if (!Shown) {
        QWidget::keyPressEvent(event);
        return;
    }
    Qt::KeyboardModifiers const modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // With editing off the key is still used up but moves nothing. Otherwise the marker is moved,
    // brought into view, and the decoding pointed there.
    auto const move = [&](MarkerMove how) {
        if (!Editable)
            return;
        Moved(ChosenMarker, Shown->MoveMarker(ChosenMarker, how, DecimalPoint()));
        Shown->ShowSample(Shown->Marker(ChosenMarker).Sample);
        Prefer();
    };
    double const chosenX = Shown->XOf(double(Shown->Marker(ChosenMarker).Sample));
    // Zooming by key holds the chosen marker in place while it is in view, and the middle of the
    // view otherwise.
    double const zoomX = chosenX >= 0 && chosenX <= width() ? chosenX : width() / 2.0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        bool const on = event->key() == Qt::Key_Right;
        // With several modifiers held, Alt wins over Ctrl and Ctrl over Shift.
        if (modifiers & Qt::AltModifier) {
            Shown->ScrollByPixels((on ? 1 : -1) * width() / 4.0);
            Prefer();
        } else if (modifiers & Qt::ControlModifier) {
            move(on ? MarkerMove::EdgeOn : MarkerMove::EdgeBack);
        } else if (modifiers & Qt::ShiftModifier) {
            move(on ? MarkerMove::SecondOn : MarkerMove::SecondBack);
        } else {
            move(on ? MarkerMove::FrameOn : MarkerMove::FrameBack);
        }
        break;
    }
    case Qt::Key_PageUp:
        move(MarkerMove::SecondBack);
        break;
    case Qt::Key_PageDown:
        move(MarkerMove::SecondOn);
        break;
    case Qt::Key_BracketLeft:
        ChooseMarker(MarkerSide::Start);
        break;
    case Qt::Key_BracketRight:
        ChooseMarker(MarkerSide::End);
        break;
    case Qt::Key_Plus:
    // On many layouts + is Shift and =, so the key works without Shift too.
    case Qt::Key_Equal:
        Shown->ZoomAt(ZoomStep, zoomX);
        Prefer();
        break;
    case Qt::Key_Minus:
        Shown->ZoomAt(1 / ZoomStep, zoomX);
        Prefer();
        break;
    case Qt::Key_0:
        Shown->ZoomAll();
        Prefer();
        break;
    case Qt::Key_Home:
        Shown->ScrollToStart();
        Prefer();
        break;
    case Qt::Key_End:
        Shown->ScrollToEnd();
        Prefer();
        break;
    case Qt::Key_S:
        PlaceAtSound();
        break;
    default:
        // Keys not handled here, V among them, go to the base class, which ignores them so that
        // they reach the parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    update();
}

CutPlayer::CutPlayer(std::function<void(std::string const& text)> finished)
    : Finished(std::move(finished)), Output(std::make_unique<platform::SoundOutput>([this] {
          if (!Playing)
              return;
          // Cleared before the call, so that Finished may itself start another preview and finds
          // nothing marked as playing.
          Playing = false;
          Finished(std::string());
      }))
{
}

// Stop calls Finished if a preview was being made or played, so what that callback uses has to
// outlive this object.
CutPlayer::~CutPlayer()
{
    Stop();
}

bool CutPlayer::Available() const
{
    return Output->Available();
}

// Returns at once; the sound is made on a thread and started by event(). A preview under way is
// stopped first, and its Finished call with an empty text comes before anything of the new one.
void CutPlayer::Play(std::string const& fileName, Counting count, std::string const& startText, std::string const& endText,
                     TagKeeping tags, PreviewPart part)
{
    Stop();
    if (!Available()) {
        Finished("no sound device");
        return;
    }
    Making = true;
    // Copies the arguments, since the caller's strings may be gone while the thread still works.
    Maker = std::jthread([=, this](std::stop_token stop) {
        // Linux allows 15 characters in a thread name, and this one has exactly 15; a longer one
        // would be refused.
        pthread_setname_np(pthread_self(), "palquin preview");
        PreviewSound sound;
        int failure = 0;
        PreviewOutcome const outcome =
            MakeCutPreview(fileName, count, startText, endText, tags, part, PreviewSeconds, sound, failure, stop);
        std::lock_guard<std::mutex> lock(Lock);
        Made.emplace(outcome, std::move(sound));
        QCoreApplication::postEvent(this, new QEvent(PreviewType()));
    });
}

void CutPlayer::Stop()
{
    if (Maker.joinable()) {
        Maker.request_stop();
        Maker.join();
    }

    {
        std::lock_guard<std::mutex> lock(Lock);
        Made.reset();
    }
    // Noted before the flags are cleared. They are cleared before the output stops, so an end it
    // reports then is ignored by the constructor's callback and Finished is called once.
    bool const wasBusy = Making || Playing;
    Making = false;
    Playing = false;
    Output->Stop();
    if (wasBusy)
        Finished(std::string());
}

bool CutPlayer::event(QEvent* event)
{
    if (event->type() != PreviewType())
        return QObject::event(event);
    std::optional<std::pair<PreviewOutcome, PreviewSound>> made;
    {
        std::lock_guard<std::mutex> lock(Lock);
        made = std::move(Made);
        Made.reset();
    }
    // Swallows the event of a preview that was stopped after posting it.
    if (!made || !Making)
        return true;
    Maker.join();
    Making = false;
    // Stays empty just for a preview that was made; another outcome ends here with its text.
    std::string text;
    switch (made->first) {
    case PreviewOutcome::PreviewMade:
        break;
    case PreviewOutcome::InvalidStartCount: text = status_text::InvalidStartCount; break;
    case PreviewOutcome::InvalidEndCount: text = status_text::InvalidEndCount; break;
    case PreviewOutcome::NoFrames: text = "no MPEG audio frames"; break;
    case PreviewOutcome::TooFewFrames: text = status_text::TooManyFrames; break;
    case PreviewOutcome::InputUnreadable: text = status_text::ReadError; break;
    }
    if (!text.empty()) {
        Finished(text);
        return true;
    }
    PreviewSound& sound = made->second;
    if (!Output->Play(std::move(sound.Samples), sound.SampleRate, sound.Channels)) {
        Finished("could not play");
        return true;
    }
    // No Finished call on success: it comes when the output runs out or Stop is called.
    Playing = true;
    return true;
}
