// The sound view's logic: markers and counts in each unit, the zoom, the keys' moves, the snapping.
#include "main_window/SoundViewModel.h"
#include "engine/SoundMap.h"
#include "engine/TwoCorePeaks.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/Shell.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

namespace {

constexpr std::uint32_t Layer3 = 0xFFFB9064; // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes, FF FB

// Ten seconds at 44.1 kHz, 1152 samples a frame (383 frames, 441,000 samples played).
SoundShape TenSeconds()
{
    SoundShape shape;
    shape.Channels = 2;
    shape.SampleRate = 44100;
    shape.SamplesPerFrame = 1152;
    shape.Frames = 383;
    shape.PlayedSamples = 441000;
    return shape;
}

struct CountCase {
    CountUnit Unit;
    MarkerSide Side;
    std::string Text;
    std::optional<std::int64_t> Sample; // none: no count
};

TEST(SoundViewModel, CountsPutTheMarkerOnTheSampleTheOutputStartsOrEndsWith)
{
    CountCase const cases[] = {
        { CountUnit::Frames, MarkerSide::Start, "10", 11520 },
        { CountUnit::Frames, MarkerSide::End, "10", 429480 },
        { CountUnit::Frames, MarkerSide::Start, "0", 0 },
        { CountUnit::Frames, MarkerSide::End, "0", 441000 },
        // Past the file the marker stands at its far edge; the trim reports the cut too long.
        { CountUnit::Frames, MarkerSide::Start, "9999", 441000 },
        { CountUnit::Frames, MarkerSide::Start, "x", {} },
        { CountUnit::Frames, MarkerSide::Start, "", {} },
        // palquin-trim --gapless takes a time in frames too.
        { CountUnit::Frames, MarkerSide::Start, "1.5s", 66150 },
        { CountUnit::MinutesSeconds, MarkerSide::Start, "1.5", 66150 },
        { CountUnit::MinutesSeconds, MarkerSide::Start, "0:01.5", 66150 },
        { CountUnit::MinutesSeconds, MarkerSide::End, "2", 352800 },
        { CountUnit::MinutesSeconds, MarkerSide::Start, "0.00002", 1 }, // 0.882 of a sample, rounded (pasted: seven characters)
        { CountUnit::MinutesSeconds, MarkerSide::Start, "0.00001", 0 }, // 0.441
        { CountUnit::MinutesSeconds, MarkerSide::Start, "1:75", {} },
    };
    for (CountCase const& c : cases) {
        SCOPED_TRACE(testing::Message() << CountUnitName(c.Unit) << (c.Side == MarkerSide::Start ? " start \"" : " end \"")
                                        << c.Text << '"');
        SoundViewModel model(TenSeconds(), nullptr, c.Unit);
        EXPECT_EQ(model.SetCount(c.Side, c.Text), c.Sample.has_value());
        EXPECT_EQ(model.Marker(c.Side).Valid, c.Sample.has_value());
        // A text that is no count leaves the marker where it stood.
        EXPECT_EQ(model.Marker(c.Side).Sample, c.Sample.value_or(c.Side == MarkerSide::Start ? 0 : 441000));
    }
}

TEST(SoundViewModel, TimeTextsFitTheFieldAndNameTheNearestSample)
{
    struct Case {
        std::int64_t Samples;
        std::int32_t Rate;
        char32_t Point;
        std::string Text;
    };
    Case const cases[] = {
        { 66150, 44100, U'.', "1.5" },
        { 66150, 44100, U',', "1,5" },
        { 66591, 44100, U'.', "1.51" },
        { 0, 44100, U'.', "0" },
        // Six characters cannot name 1/44100 s: 0 is as near as 0.0000, and shorter.
        { 1, 44100, U'.', "0" },
        { 1152, 44100, U'.', "0.0261" },          // 1151.01 samples; 0.026 would be 1147
        { 21474, 22050, U'.', "0.9739" },         // 21474.495: 0.974 would be 21477
        { 48000 * 62 + 16560, 48000, U'.', "62.345" },
        { 48000 * 59 + 47999, 48000, U'.', "60" },  // every text that fits misses by one sample
        { 3600 * 48000 + 12000, 48000, U'.', "3600.3" }, // 3600.25 s needs seven
        { 22050 * 61 + 1, 22050, U'.', "61" },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Samples << " at " << c.Rate);
        EXPECT_EQ(SampleTimeText(c.Samples, c.Rate, c.Point), c.Text);
    }
}

TEST(SoundViewModel, DraggedMarkersSnapToWhatTheUnitCountsAndWriteTheField)
{
    struct Case {
        CountUnit Unit;
        MarkerSide Side;
        std::int64_t DraggedTo;
        std::string Text;
        std::int64_t Sample;
    };
    Case const cases[] = {
        { CountUnit::Frames, MarkerSide::Start, 11520 + 575, "10", 11520 },
        { CountUnit::Frames, MarkerSide::Start, 11520 + 576, "11", 12672 }, // a half rounds up
        { CountUnit::Frames, MarkerSide::End, 429480 - 575, "10", 429480 },
        // The end's frames are counted back from the last played sample, whatever its phase.
        { CountUnit::Frames, MarkerSide::End, 441000 - 1, "0", 441000 },
        { CountUnit::Frames, MarkerSide::Start, -5000, "0", 0 },
        { CountUnit::MinutesSeconds, MarkerSide::Start, 66150, "1.5", 66150 },
        { CountUnit::MinutesSeconds, MarkerSide::Start, 441, "0.01", 441 },
        // The marker goes where the text it wrote cuts: 0.0261 s is sample 1151.
        { CountUnit::MinutesSeconds, MarkerSide::Start, 1152, "0.0261", 1151 },
        { CountUnit::MinutesSeconds, MarkerSide::End, 441000 - 88200, "2", 352800 },
        { CountUnit::MinutesSeconds, MarkerSide::End, 500000, "0", 441000 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << CountUnitName(c.Unit) << " to " << c.DraggedTo);
        SoundViewModel model(TenSeconds(), nullptr, c.Unit);
        EXPECT_EQ(model.PlaceMarker(c.Side, c.DraggedTo), c.Text);
        EXPECT_EQ(model.Marker(c.Side).Sample, c.Sample);
        // The field's text, typed back, puts the marker on the same sample.
        SoundViewModel typed(TenSeconds(), nullptr, c.Unit);
        ASSERT_TRUE(typed.SetCount(c.Side, c.Text));
        EXPECT_EQ(typed.Marker(c.Side).Sample, c.Sample);
    }
}

TEST(SoundViewModel, MarkersNeverCross)
{
    SoundViewModel model(TenSeconds(), nullptr, CountUnit::Frames);
    ASSERT_TRUE(model.SetCount(MarkerSide::End, "300")); // at 441000 - 345600 = 95400
    // 95400 / 1152 = 82.8, which rounds to 83 frames, past the end marker: 82 stay before it.
    EXPECT_EQ(model.PlaceMarker(MarkerSide::Start, 200000), "82");
    EXPECT_EQ(model.Marker(MarkerSide::Start).Sample, 94464);
    // 346536 samples from the end are 300.8 frames: 300 stay after the start marker.
    EXPECT_EQ(model.PlaceMarker(MarkerSide::End, 0), "300");
    EXPECT_EQ(model.Marker(MarkerSide::End).Sample, 95400);
    EXPECT_EQ(model.Kept(), 936);
}

TEST(SoundViewModel, KeysMoveAFrameASecondAndStopAtTheEdges)
{
    struct Case {
        CountUnit Unit;
        MarkerSide Side;
        std::vector<MarkerMove> Moves;
        std::string Text;
        std::int64_t Sample;
    };
    Case const cases[] = {
        { CountUnit::Frames, MarkerSide::Start, { MarkerMove::FrameOn }, "1", 1152 },
        { CountUnit::Frames, MarkerSide::Start, { MarkerMove::FrameOn, MarkerMove::SecondOn }, "39", 44928 },
        { CountUnit::Frames, MarkerSide::Start, { MarkerMove::FrameBack }, "0", 0 },
        { CountUnit::Frames, MarkerSide::End, { MarkerMove::FrameBack }, "1", 439848 },
        { CountUnit::Frames, MarkerSide::End, { MarkerMove::FrameOn }, "0", 441000 },
        { CountUnit::MinutesSeconds, MarkerSide::Start, { MarkerMove::SecondOn }, "1", 44100 },
        { CountUnit::MinutesSeconds, MarkerSide::Start, { MarkerMove::FrameOn }, "0.0261", 1151 },
        // A frame on from 1151 is 2303; 0.0522 s, the nearest six characters name, is 2302.
        { CountUnit::MinutesSeconds, MarkerSide::Start, { MarkerMove::FrameOn, MarkerMove::FrameOn }, "0.0522", 2302 },
        { CountUnit::MinutesSeconds, MarkerSide::End, { MarkerMove::SecondBack, MarkerMove::SecondBack }, "2", 352800 },
        // No map: no edges known, and the marker stays.
        { CountUnit::MinutesSeconds, MarkerSide::Start, { MarkerMove::SecondOn, MarkerMove::EdgeOn }, "1", 44100 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << CountUnitName(c.Unit) << ", " << c.Moves.size() << " moves");
        SoundViewModel model(TenSeconds(), nullptr, c.Unit);
        std::string text;
        for (MarkerMove move : c.Moves)
            text = model.MoveMarker(c.Side, move);
        EXPECT_EQ(text, c.Text);
        EXPECT_EQ(model.Marker(c.Side).Sample, c.Sample);
    }
}

TEST(SoundViewModel, KeysMoveOnWhereSixCharactersAreCoarserThanAFrame)
{
    // 2000 s: past 1000 s a time is written to a tenth of a second, 4410 samples, almost four frames.
    SoundShape shape = TenSeconds();
    shape.PlayedSamples = 88200000;
    SoundViewModel model(shape, nullptr, CountUnit::MinutesSeconds);
    ASSERT_TRUE(model.SetCount(MarkerSide::Start, "1500"));
    EXPECT_EQ(model.MoveMarker(MarkerSide::Start, MarkerMove::FrameOn), "1500.1");
    EXPECT_EQ(model.Marker(MarkerSide::Start).Sample, 66154410);
    EXPECT_EQ(model.MoveMarker(MarkerSide::Start, MarkerMove::FrameBack), "1500");
}

TEST(SoundViewModel, SoundFoundPutsTheMarkersWhereTrimSilenceCuts)
{
    SoundFound found;
    found.StartSamples = 5000;
    found.EndSamples = 3000;
    struct Case {
        CountUnit Unit;
        std::string Start, End;
        std::int64_t StartSample, EndSample;
    };
    // Whole frames keep all of the sound: 5000 samples are 4 frames and 392 samples.
    Case const cases[] = {
        { CountUnit::Frames, "4", "2", 4608, 438696 },
        // Six characters name 5001 and 2999 as the nearest to 5000 and 3000.
        { CountUnit::MinutesSeconds, "0.1134", "0.068", 5001, 438001 },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(CountUnitName(c.Unit));
        SoundViewModel model(TenSeconds(), nullptr, c.Unit);
        EXPECT_EQ(model.PlaceAtSound(MarkerSide::Start), "");
        model.SetSoundFound(found);
        EXPECT_EQ(model.PlaceAtSound(MarkerSide::Start), c.Start);
        EXPECT_EQ(model.PlaceAtSound(MarkerSide::End), c.End);
        EXPECT_EQ(model.Marker(MarkerSide::Start).Sample, c.StartSample);
        EXPECT_EQ(model.Marker(MarkerSide::End).Sample, c.EndSample);
    }
}

TEST(SoundViewModel, ZoomKeepsTheSampleUnderThePointerAndStopsAtItsLimits)
{
    SoundViewModel model(TenSeconds(), nullptr, CountUnit::Frames);
    model.SetWidth(1000);
    EXPECT_EQ(model.SamplesPerPixel(), 441.0); // the whole file
    model.ZoomAt(2, 500);
    EXPECT_EQ(model.SamplesPerPixel(), 220.5);
    EXPECT_EQ(model.FirstSample(), 110250.0); // 220500 still under pixel 500
    model.ZoomAt(1e9, 0);
    EXPECT_EQ(model.SamplesPerPixel(), 1.0); // a sample a pixel: a frame is 1152 pixels wide
    EXPECT_EQ(model.FirstSample(), 110250.0);
    model.ScrollByPixels(1e9);
    EXPECT_EQ(model.FirstSample(), 440000.0); // the last 1000 samples fill the view
    EXPECT_EQ(model.SampleAt(999), 440999);
    model.ShowSample(1000);
    EXPECT_EQ(model.FirstSample(), 900.0); // a tenth of the width before it
    model.ZoomAt(1e-9, 0);
    EXPECT_EQ(model.SamplesPerPixel(), 441.0);
    EXPECT_EQ(model.FirstSample(), 0.0);
    // A whole-file view stays whole at a new width.
    model.SetWidth(500);
    EXPECT_EQ(model.SamplesPerPixel(), 882.0);
}

// A stream of the markers GO counts, larger than the least input a marker trim takes: 1000 frames of FF FB 90 64 and zeros, without an info frame,
// and in frame 3 a chance marker FF FB 00 at byte 200 of the frame.
std::string ChanceMarkerStream(ScratchFolder const& folder)
{
    std::string bytes = Frames(Layer3, 417, 1000);
    bytes.replace(3 * 417 + 200, 3, "\xFF\xFB\x00", 3);
    std::string const name = folder / "chance.mp3";
    std::ofstream(name, std::ios::binary) << bytes;
    return name;
}

TEST(SoundViewModel, PFramesMarkersStandWhereTheTrimCuts)
{
    ScratchFolder folder;
    std::unique_ptr<SoundMap> map;
    int failure = 0;
    ASSERT_EQ(SoundMap::Read(ChanceMarkerStream(folder), map, failure), SoundMapOutcome::MapRead);
    SoundViewModel model(map->Shape(), map.get(), CountUnit::PFrames);
    std::int64_t const lead = map->Shape().HiddenLead;
    // Counts 0 to 3 cut before frames 0 to 3; 4 at the chance marker, inside frame 3.
    struct Case {
        std::string Text;
        std::int64_t Frame;
        bool Inside;
    };
    Case const cases[] = { { "3", 3, false }, { "4", 3, true }, { "11", 10, false } };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.Text);
        ASSERT_TRUE(model.SetCount(MarkerSide::Start, c.Text));
        EXPECT_EQ(model.Marker(MarkerSide::Start).Sample, c.Frame * 1152 - lead);
        EXPECT_EQ(model.Marker(MarkerSide::Start).Inside, c.Inside);
    }
    // Dragged just past frame 10's start: the markers before it are its ten frames and the chance one.
    EXPECT_EQ(model.PlaceMarker(MarkerSide::Start, 10 * 1152 - lead + 100), "11");
    EXPECT_EQ(model.Marker(MarkerSide::Start).Sample, 10 * 1152 - lead);
    EXPECT_FALSE(model.Marker(MarkerSide::Start).Inside);
    // GO's end count of 2 cuts at the third marker from the end: before frame 997 of 0 to 999.
    ASSERT_TRUE(model.SetCount(MarkerSide::End, "2"));
    EXPECT_EQ(model.Marker(MarkerSide::End).Sample, 997 * 1152 - lead);
    EXPECT_EQ(model.MoveMarker(MarkerSide::End, MarkerMove::FrameBack), "3");
    EXPECT_EQ(model.Marker(MarkerSide::End).Sample, 996 * 1152 - lead);
}

TEST(SoundViewModel, EdgeKeysAndDragsFindTheSilenceEdges)
{
    ScratchFolder folder;
    // One second of silence, a second of tone, a second of silence, at 44.1 kHz.
    ASSERT_EQ(Shell("cd " + Quoted(folder.Path()) +
                    " && sox -q -n -r 44100 -c 1 a.wav trim 0 1 && sox -q -n -r 44100 -c 1 b.wav synth 1 sine 440 &&"
                    " sox -q a.wav b.wav a.wav w.wav && lame --quiet -b 128 w.wav s.mp3"),
              0);
    std::unique_ptr<SoundMap> map;
    int failure = 0;
    ASSERT_EQ(SoundMap::Read(folder / "s.mp3", map, failure), SoundMapOutcome::MapRead);
    {
        std::mutex lock;
        std::condition_variable changed;
        PeakDecoding decoding(*map, folder / "s.mp3", 1, [&](std::int64_t, std::int64_t) {
            std::lock_guard<std::mutex> guard(lock);
            changed.notify_all();
        });
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return decoding.Finished(); });
    }
    SoundViewModel model(map->Shape(), map.get(), CountUnit::MinutesSeconds);
    // The tone starts at played sample 44100 and stops at 88200; the edges are frames' first
    // samples, so within a frame before each.
    model.MoveMarker(MarkerSide::Start, MarkerMove::EdgeOn);
    EXPECT_GT(model.Marker(MarkerSide::Start).Sample, 44100 - 1152);
    EXPECT_LE(model.Marker(MarkerSide::Start).Sample, 44100);
    model.MoveMarker(MarkerSide::End, MarkerMove::EdgeBack);
    EXPECT_GT(model.Marker(MarkerSide::End).Sample, 88200 - 1152);
    EXPECT_LE(model.Marker(MarkerSide::End).Sample, 88200 + 1152);
    // The key put the marker on the edge, or the sample beside it that six characters name.
    std::int64_t const edge = map->NextSilenceEdge(0, 1, SilenceRule{});
    EXPECT_LE(std::abs(model.Marker(MarkerSide::Start).Sample - edge), 1);
    // A drag within reach of an edge lands on it; one out of reach stays.
    EXPECT_EQ(model.SnappedToEdge(edge + 300, 400), edge);
    EXPECT_EQ(model.SnappedToEdge(edge - 300, 400), edge);
    EXPECT_EQ(model.SnappedToEdge(edge + 3000, 400), edge + 3000);
}

} // namespace
