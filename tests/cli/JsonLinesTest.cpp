// palquin-trim --json read by a real JSON reader, Python's, as a script would read it.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr std::int64_t Size = 262152;

// Reads the lines of the file named first, each as UTF-8 (strictly) holding one JSON object, and
// prints each as one line of fields apart by " | ": names as the hex of their bytes, taken from
// the base64 beside them where there is one.
char const Reader[] = R"(
import base64, json, sys
def name(o, key):
    if o[key] is None:
        return "-"
    raw = base64.b64decode(o[key + "_base64"]) if o[key + "_base64"] is not None else o[key].encode("utf-8")
    return raw.hex()
def value(v):
    return "-" if v is None else str(v)
for line in open(sys.argv[1], "rb").read().decode("utf-8").splitlines():
    o = json.loads(line)
    fields = [name(o, "file"), o["status"], value(o["error"]), ";".join(o["warnings"])]
    if "info" in o:
        i = o["info"]
        fields += ["-"] if i is None else [value(i["version"]), value(i["layer"]), value(i["sample_rate"]), value(i["frames"]),
                                           value(i["markers"]), ",".join(t["kind"] for t in i["tags"])]
    else:
        k = o["kept"]
        fields += [name(o, "output")]
        fields += ["-"] if k is None else [",".join(value(k[f]) for f in ("from", "to", "bytes", "frames", "seconds"))]
    print(" | ".join(fields))
)";

std::string Hex(std::string const& bytes)
{
    std::string hex;
    for (char const c : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        hex += digits;
    }
    return hex;
}

// The lines palquin-trim prints with these options for the files, as the reader prints them.
std::string ReadBack(ScratchFolder const& folder, std::vector<std::string> const& options, std::vector<std::string> const& files,
                     int status)
{
    std::vector<std::string> command = { PALQUIN_TRIM_PATH, "--json" };
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), files.begin(), files.end());
    ProgramRun const run = RunProgram(command, folder.Path());
    EXPECT_EQ(run.Status, status);
    ScratchFolder scratch;
    WriteWholeFile(scratch / "lines", run.Out);
    ProgramRun const read = RunProgram({ "python3", "-c", Reader, scratch / "lines" }, folder.Path());
    EXPECT_EQ(read.Status, 0) << read.Err;
    return read.Out;
}

} // namespace

TEST(PalquinTrimJson, EveryModeWritesOneObjectALineThatNamesRoundTrip)
{
    ScratchFolder folder;
    // A name that is not UTF-8 (Latin-1 and a stray byte) and one with a line break and quotes.
    std::string const latin = "caf\xE9 \xFF.mp3";
    std::string const odd = "line\nbreak \"q\".mp3";
    for (std::string const& name : { std::string("clip.mp3"), latin, odd })
        WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, name);
    WriteInput(folder, Size, { 100 }, "few.mp3");
    WriteWholeFile(folder / "frames.mp3", XingFrame("Info") + Frames(0xFFFB9064, 417, 100) + Id3v1Tag());
    std::vector<std::string> const files = { "clip.mp3", latin, odd, "few.mp3", "missing.mp3" };
    std::string const tooFew = "Not that many frames found in the second half of the file.";

    auto const trimmed = [](std::string const& name) { return name.substr(0, name.size() - 4) + " (trimmed).mp3"; };
    std::string const kept = " | 1000,250000,249000,-,-";
    std::string const trims = Hex("clip.mp3") + " | done | - |  | " + Hex(trimmed("clip.mp3")) + kept + "\n" +
                              Hex(latin) + " | done | - |  | " + Hex(trimmed(latin)) + kept + "\n" +
                              Hex(odd) + " | done | - |  | " + Hex(trimmed(odd)) + kept + "\n" +
                              Hex("few.mp3") + " | too many frames | - | " + tooFew + " | - | -\n" +
                              Hex("missing.mp3") + " | read error (sharing? moved?) | No such file or directory |  | - | -\n";
    EXPECT_EQ(ReadBack(folder, { "--start", "1", "--end", "1", "--dry-run" }, files, 1), trims);
    EXPECT_FALSE(std::filesystem::exists(folder / trimmed(latin)));
    EXPECT_EQ(ReadBack(folder, { "--start", "1", "--end", "1" }, files, 1), trims);
    EXPECT_TRUE(std::filesystem::exists(folder / trimmed(latin)));
    // In place the output's name is the file's own, bytes and all.
    std::string const inPlace = "in place \xE9.mp3";
    WriteInput(folder, Size, { 100, 1000, 250000, 260000 }, inPlace);
    EXPECT_EQ(ReadBack(folder, { "--in-place", "--start", "1", "--end", "1" }, { inPlace }, 0),
              Hex(inPlace) + " | done | - |  | " + Hex(inPlace) + kept + "\n");

    // Real frames know what they keep: 98 frames of 1152 samples at 44.1 kHz, after the info frame.
    EXPECT_EQ(ReadBack(folder, { "--exact", "--start", "1", "--end", "1" }, { "frames.mp3" }, 0),
              Hex("frames.mp3") + " | done | - |  | " + Hex(trimmed("frames.mp3")) + " | 834,41700,41283,98,2.56\n");
    // And so does what is heard: the 113,624 samples the input plays (its LAME tag's delay of 576 and
    // padding of 1000 off) less a frame's worth at each end, carried by the frames from the first to
    // the one before the last, behind the info frame rewritten.
    EXPECT_EQ(ReadBack(folder, { "--gapless", "--start", "1", "--end", "1" }, { "frames.mp3" }, 0),
              Hex("frames.mp3") + " | done | - |  | " + Hex(trimmed("frames.mp3")) + " | 417,41700,41700,99,2.524263\n");

    EXPECT_EQ(ReadBack(folder, { "--info" }, { "frames.mp3", latin, "missing.mp3" }, 1),
              Hex("frames.mp3") + " | done | - |  | MPEG-1 | 3 | 44100 | 100 | 101 | ID3v1\n" +
              Hex(latin) + " | done | - | No MPEG audio frames found in the file. | - | - | - | 0 | 4 | \n" +
              Hex("missing.mp3") + " | read error (sharing? moved?) | No such file or directory |  | -\n");
}
