// The kbx tool from the outside: render, info, help and the refusal of broken files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "support/image_builder.h"
#include "support/process.h"

namespace lanterns {
namespace {

using test::ImageBuilder;
using test::runCommand;

// The kbx binary is looked up in the build directory that the LANTERNS_BUILD_DIR macro names when
// this test is compiled, so every test runs the built tool as a separate process.
const std::string kKbx = std::string(LANTERNS_BUILD_DIR) + "/kbx";

// Writes the bytes to dir/name and returns that path; the unnamed ofstream is destroyed at the end
// of the statement, which closes and flushes the file before any command reads it.
std::string writeFile(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Reads the whole file into memory; for a file that does not exist the stream fails and the result
// is simply empty, which makes size checks fail instead of crashing.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian 32-bit field, as WAV headers store them; the top byte is widened to
// uint32_t first so that shifting it by 24 cannot overflow a signed int.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The expected length follows integer division of 2646000 by tempo times rows per beat:
// 2646000/(129*4) = 5127 frames for the first row and 2646000/(129*8) = 2563 for each of the other
// two, so 10253 frames in all.
TEST(Kbx, RenderWritesTheWholeSongWithPatchedSizes) {
  const std::string dir = test::makeTempDir();
  ImageBuilder b;
  b.songRows = 3;
  b.masterVolume = {255, 255};
  b.masterRowsPerBeat = {255, 8};  // the second row is shorter
  b.masterTempo = {255, 255};
  const std::string image = writeFile(dir, "song.kbx", b.bytes());
  test::ProcessResult r = runCommand(kKbx + " render " + image);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> wav = readFile(dir + "/song.wav");
  const uint32_t frames = 5127 + 2 * (2646000 / (129 * 8));
  // Each frame takes 4 bytes after a 44-byte header, so 10253 frames make a file of 41056 bytes.
  ASSERT_EQ(wav.size(), 44 + 4u * frames);
  // Offset 40 holds the data chunk size and offset 4 the RIFF size, which counts everything after
  // its own 8 bytes: 41012 + 36.
  EXPECT_EQ(u32(wav, 40), 4u * frames);
  EXPECT_EQ(u32(wav, 4), 4u * frames + 36);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");

  // With --rows 1 only the first row is rendered, so the file holds exactly one row of 5127
  // frames.
  r = runCommand(kKbx + " render " + image + " --rows 1 -o " + dir + "/one.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir + "/one.wav").size(), 44u + 4 * 5127);
  runCommand("rm -rf " + dir);
}

// The builder's clip has raw rows 3..9; the text listing is expected to show them as 2..8, while
// the JSON keeps the raw values 3 and 9.
TEST(Kbx, InfoDescribesTheImage) {
  const std::string dir = test::makeTempDir();
  ImageBuilder b;
  b.songRows = 2064;
  test::DeviceSpec clip;
  clip.type = 2;
  clip.firstRow = 3;
  clip.lastRow = 9;
  clip.rows = {{1, 2}};
  b.add(clip);
  b.route(1, 0, 200);
  const std::string image = writeFile(dir, "song.kbx", b.bytes());
  test::ProcessResult r = runCommand(kKbx + " info " + image);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("tempo 129, 4 rows per beat, 5127 frames per row"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("devices: 1, besides the master"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("clipper1  type  2 Clipper          rows 2..8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2064 rows, 3:59"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Clipper"), std::string::npos) << r.out;
  // Route 1 -> 0 with gain 200 comes from the b.route(1, 0, 200) call above.
  EXPECT_NE(r.out.find("1 ->   0  gain 200"), std::string::npos) << r.out;
  r = runCommand(kKbx + " info --json " + image);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"clipper1\", \"type\": 2, \"typeName\": \"Clipper\", \"always\": false, "
                       "\"firstRow\": 3, \"lastRow\": 9"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"order\": [1]"), std::string::npos) << r.out;
  runCommand("rm -rf " + dir);
}

TEST(Kbx, BrokenFilesGiveOneLineAndStatusTwo) {
  const std::string dir = test::makeTempDir();
  ImageBuilder b;
  std::vector<uint8_t> bytes = b.bytes();
  // Byte 4 is where the expected error places the tempo, so zeroing it must be reported with that
  // exact byte offset.
  bytes[4] = 0;
  const std::string bad = writeFile(dir, "bad.kbx", bytes);
  // Both commands must refuse the image in the same way: status 2 and one exact line on stderr,
  // and the same status for a file that cannot be opened.
  for (const std::string cmd : {"info", "render"}) {
    test::ProcessResult r = runCommand(kKbx + " " + cmd + " " + bad);
    EXPECT_EQ(r.status, 2) << cmd;
    EXPECT_EQ(r.err, "kbx: " + bad + ": byte 4: tempo is 0\n") << cmd;
    r = runCommand(kKbx + " " + cmd + " " + dir + "/missing.kbx");
    EXPECT_EQ(r.status, 2) << cmd;
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
  }
  // The refused render must not have created its default output next to the image.
  EXPECT_FALSE(std::ifstream(dir + "/bad.wav").good());
  runCommand("rm -rf " + dir);
}

// Ctrl-C (a real SIGINT) in the middle of a long render.
TEST(Kbx, InterruptedRenderFailsAndLeavesNoFile) {
  // The helper is handed the .part path, and the checks below expect neither that file nor the
  // final WAV to survive the interruption.
  const std::string dir = test::makeTempDir();
  ImageBuilder b;
  b.songRows = 100000;  // nearly four hours: far from done when the signal comes
  const std::string image = writeFile(dir, "song.kbx", b.bytes());
  const std::string wav = dir + "/song.wav";
  test::ProcessResult r = test::interruptMidRender(kKbx + " render " + image, wav + ".part");
  // An interrupted render exits with status 1, unlike the status 2 given for bad input.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("interrupted; " + wav + " was not written"), std::string::npos) << r.err;
  EXPECT_FALSE(std::ifstream(wav).good());
  EXPECT_FALSE(std::ifstream(wav + ".part").good());
  runCommand("rm -rf " + dir);
}

// Writes to /dev/full fail for lack of space, and a path through missing folders cannot be
// created; both output failures give status 1.
TEST(Kbx, UnwritableOutputFailsWithoutLeavingAFile) {
  const std::string dir = test::makeTempDir();
  const std::string image = writeFile(dir, "song.kbx", ImageBuilder().bytes());
  test::ProcessResult r = runCommand(kKbx + " render " + image + " -o /dev/full");
  EXPECT_EQ(r.status, 1);
  r = runCommand(kKbx + " render " + image + " -o " + dir + "/no/such/folder/out.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
  runCommand("rm -rf " + dir);
}

TEST(Kbx, HelpExitsWithZero) {
  // Every spelling of help, for the tool and for one command, must exit with 0 and print a usage
  // text on stdout.
  for (const std::string args : {"--help", "render --help", "info --help", "help", "help render"}) {
    test::ProcessResult r = runCommand(kKbx + " " + args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << args;
  }
}

// A source that plays three notes through a synthesizer into the master, and the names it gives.
const char* kSource = R"([song]
tempo = 129
rows_per_beat = 4
rows = 8

[[device]]
name = "lead"
type = "PolySynth"
params = { unison = 1, osc1_wave = "saw", osc1_level = "80%", osc1_transpose = "0st", amp_attack = "10ms", amp_sustain = "70%", amp_release = "200ms", amp_hold = 5, filter_env_release = "100ms" }

[[device]]
name = "room"
type = "StereoReverb"
params = { dry = "100%", wet = "30%", feedback = "70%", damping = "40%", diffusion = "50%" }

[pattern.tune]
device = "lead"
lanes = "note0"
grid = """
C-4
...
E-4
...
G-4
"""

[arrangement]
play = ["0 tune"]

[graph]
routes = ["lead -> room", "room -> master"]
)";

// Passes the text's bytes unchanged to writeFile, with no terminator added.
std::string writeText(const std::string& dir, const std::string& name, const std::string& text) {
  return writeFile(dir, name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Every command line a user gets wrong: status 2 and one line that names the argument.
TEST(Kbx, CommandLinesGetStatusAndOneLine) {
  const std::string dir = test::makeTempDir();
  ImageBuilder b;
  b.songRows = 3;
  const std::string image = writeFile(dir, "song.kbx", b.bytes());
  // Only a RIFF/WAVE header with no chunks, enough for the tool to see that it starts with "RIFF".
  std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'};
  const std::string wav = writeFile(dir, "sound.wav", riff);
  // Six bytes that are neither image nor text; the expected message escapes only the first four of
  // them.
  const std::string notes = writeFile(dir, "notes.bin", {0, 1, 2, 3, 4, 5});
  // A case's expected stderr is either compared whole or, with a leading '~', searched for. The
  // 4294967295-row case is refused because 209428 rows of 5127 frames take 4294949424 data bytes,
  // while one more row would go past 2^32.
  const struct Case {
    std::string args;
    int status;
    std::string err;  // the whole of stderr, or with a leading '~' a part of it
  } cases[] = {
      {"", 2, "~Usage: kbx [OPTIONS] SUBCOMMAND"},
      {"rendr " + image, 2, "kbx: unknown command \"rendr\"; did you mean \"render\"?\n"},
      {"foo", 2, "~kbx: unknown command \"foo\" (commands: render, info,"},
      {"help rendr", 2, "kbx: help: unknown command \"rendr\"; did you mean \"render\"?\n"},
      {"--frobnicate", 2, "~kbx: unknown option \"--frobnicate\""},
      {"render", 2, "kbx render: SONG is required (see kbx render --help)\n"},
      {"render " + image + " --rwos 3", 2, "kbx render: unknown option \"--rwos\"; did you mean \"--rows\"? (see kbx render --help)\n"},
      {"info " + image + " more", 2, "kbx info: unexpected argument \"more\" (see kbx info --help)\n"},
      {"render " + image + " --rows -5", 2, "kbx: --rows takes a number of rows from 0 to 4294967295, not \"-5\"\n"},
      {"render " + image + " --rows 4294967296", 2, "kbx: --rows takes a number of rows from 0 to 4294967295, not \"4294967296\"\n"},
      {"render " + image + " --rows 18446744073709551632", 2, "~not \"18446744073709551632\""},
      {"render " + image + " --rows 12x", 2, "~not \"12x\""},
      {"render " + image + " -o", 2, "~kbx render: --output needs a value (WAV file to write"},
      {"gsm-encode " + wav + " -o " + dir + "/slot.bin --slot 10", 2, "kbx: --slot takes a slot index from 0 to 9, not \"10\"\n"},
      {"render " + image + " --threads abc", 2, "kbx: --threads takes a number of threads from 1 to 64, not \"abc\"\n"},
      {"render " + image + " --threads 65", 2, "~from 1 to 64, not \"65\""},
      {"render " + image + " -o " + dir + "/out.flac", 2, "~kbx render writes WAV files only"},
      {"render " + image + " --rows 4294967295", 2, "~past the 4 GiB a WAV file can hold; render at most 209428 rows (--rows)"},
      {"render " + wav, 2, "kbx: " + wav + ": not a song image or song source (it starts with \"RIFF\")\n"},
      {"build " + image, 2, "kbx: " + image + ": a song image, not a song source; kbx decompile " + image + " writes its source\n"},
      {"build " + wav, 2, "kbx: " + wav + ": not a song source (it starts with \"RIFF\")\n"},
      {"info " + notes, 2, "kbx: " + notes + ": not a song image or song source (it starts with \"\\x00\\x01\\x02\\x03\")\n"},
      {"render " + image + " --rows 5 -o " + dir + "/long.wav", 0, "kbx: note: the song ends after 3 rows; the 2 rows past its end hold only what still sounds\n"},
      {"--version", 0, ""},
  };
  for (const Case& c : cases) {
    test::ProcessResult r = runCommand(kKbx + " " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    // rfind with a start position of 0 checks only whether the string begins with '~'.
    if (c.err.rfind("~", 0) == 0) {
      EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << c.args << "\n" << r.err;
      // Partial matches must still be a single line of stderr; for the empty command line the
      // count is compared with itself, so the multi-line usage text passes.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.args.empty() ? std::count(r.err.begin(), r.err.end(), '\n') : 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.args;
    }
  }
  // Nothing was started for the refused renders.
  EXPECT_FALSE(std::ifstream(dir + "/out.flac").good());
  // No case without -o reached the point of writing the default song.wav, since each one was
  // refused first.
  EXPECT_FALSE(std::ifstream(dir + "/song.wav").good());
  // Rendering 5 rows of a 3-row song writes all 5 rows, the last 2 holding only what still sounds.
  EXPECT_EQ(readFile(dir + "/long.wav").size(), 44u + 4 * 5 * 5127);
  test::ProcessResult r = runCommand(kKbx + " --version");
  // The version line starts with "kbx 0." and also names a commit and a sound bank.
  EXPECT_EQ(r.out.rfind("kbx 0.", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" (commit "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sound bank: "), std::string::npos) << r.out;
  runCommand("rm -rf " + dir);
}

// Standard output carries the same bytes as the file, header included, into a pipe or a file.
TEST(Kbx, RenderToStandardOutputEqualsTheFile) {
  // A source renders to a WAV named after it, here 8 rows of 5127 frames.
  const std::string dir = test::makeTempDir();
  const std::string source = writeText(dir, "tune.toml", kSource);
  test::ProcessResult r = runCommand(kKbx + " render " + source);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<uint8_t> file = readFile(dir + "/tune.wav");
  ASSERT_EQ(file.size(), 44u + 4 * 8 * 5127);
  // "-o -" means standard output; both a pipe and a shell redirect must receive the same bytes as
  // the file.
  r = runCommand(kKbx + " render " + source + " -o - | cat > " + dir + "/piped.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir + "/piped.wav"), file);
  r = runCommand(kKbx + " render " + source + " -o - > " + dir + "/redirected.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir + "/redirected.wav"), file);
  // The dash must not be taken as a file name.
  EXPECT_FALSE(std::ifstream(dir + "/-").good());
  runCommand("rm -rf " + dir);
}

// On a terminal the render ends with one line: file, length, speed, true peak and loudness.
TEST(Kbx, RenderOnATerminalEndsWithASummary) {
  const std::string dir = test::makeTempDir();
  const std::string source = writeText(dir, "tune.toml", kSource);
  // script(1) gives the program a terminal and copies what it writes there to its own output.
  test::ProcessResult r = runCommand("script -qec '" + kKbx + " render " + source + "' /dev/null");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The summary line begins with the output path and the length of 8 rows of 5127 frames.
  const std::string expected = dir + "/tune.wav: 0:00.9, ";
  const size_t at = r.out.find(expected);
  ASSERT_NE(at, std::string::npos) << r.out;
  // Cuts out the single summary line, from its start up to the next newline.
  const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
  EXPECT_NE(line.find(" s of audio per second, true peak -"), std::string::npos) << line;
  EXPECT_NE(line.find(" dBTP, -"), std::string::npos) << line;
  EXPECT_NE(line.find(" LUFS integrated"), std::string::npos) << line;
  // Without a terminal it says nothing.
  r = runCommand(kKbx + " render " + source);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  runCommand("rm -rf " + dir);
}

// A source is compiled in memory into the image kbx build writes, and renders the same bytes.
TEST(Kbx, SourcesWorkWhereImagesDo) {
  const std::string dir = test::makeTempDir();
  const std::string source = writeText(dir, "tune.toml", kSource);
  // Any text that is not an image is a source too, whatever its name.
  const std::string plain = writeText(dir, "tune.txt", kSource);
  // Building must be silent on stderr; the built image then sets the reference bytes for direct
  // renders.
  test::ProcessResult r = runCommand(kKbx + " build " + source + " -o " + dir + "/tune.kbx");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = runCommand(kKbx + " render " + dir + "/tune.kbx -o " + dir + "/built.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  // The .toml and the .txt copy must both render the very bytes of the built image.
  for (const std::string& input : {source, plain}) {
    r = runCommand(kKbx + " render " + input + " -o " + dir + "/direct.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir + "/direct.wav"), readFile(dir + "/built.wav")) << input;
  }
  r = runCommand(kKbx + " decompile " + source);
  ASSERT_EQ(r.status, 0) << r.err;
  test::ProcessResult fromImage = runCommand(kKbx + " decompile " + dir + "/tune.kbx");
  EXPECT_EQ(r.out.substr(r.out.find('\n')), fromImage.out.substr(fromImage.out.find('\n')));
  r = runCommand(kKbx + " info " + source);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("devices: 2, besides the master"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    1  lead  type 20 PolySynth        always"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("lead -> room"), std::string::npos) << r.out;
  r = runCommand(kKbx + " info --json " + source);
  EXPECT_NE(r.out.find("\"index\": 2, \"name\": \"room\", \"type\": 22, \"typeName\": \"StereoReverb\", \"always\": true"),
            std::string::npos)
      << r.out;
  // A source with errors is refused as a whole, naming its lines.
  const std::string broken = writeText(dir, "broken.toml", std::string(kSource) + "[[device]]\nname = \"x\"\ntype = \"PolySinth\"\n");
  r = runCommand(kKbx + " render " + broken);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("broken.toml:34: device \"x\": type \"PolySinth\" is not a device type; did you mean \"PolySynth\"?"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::ifstream(dir + "/broken.wav").good());
  runCommand("rm -rf " + dir);
}

// A stretch named by rows, bars or sections holds the very samples of the whole render there,
// the first and the last row included; what cannot be a stretch is refused with status 2.
TEST(Kbx, StretchesAreSlicesOfTheWholeRender) {
  // The song comes from the test data in the source tree, not from the builder.
  const std::string dir = test::makeTempDir();
  const std::string song = std::string(LANTERNS_SOURCE_DIR) + "/tests/data/songs/block_cuts.toml";
  ASSERT_EQ(runCommand(kKbx + " render " + song + " -o " + dir + "/whole.wav").status, 0);
  const std::vector<uint8_t> whole = readFile(dir + "/whole.wav");
  // Each row of this song takes 5512 frames of 4 bytes.
  constexpr size_t kRowBytes = 5512 * 4;
  struct Case {
    std::string options;
    size_t firstRow, endRow;
  };
  // Going by the table, bar:beat is counted from 1 with 4 rows per beat and 16 per bar (2:1 is row
  // 16, 1:2 is row 4), the song ends at row 48, a lone --from runs to that end, and --rows gives
  // the end row, so "--from 1:2 --rows 9" covers rows 4 to 9.
  const Case cases[] = {
      {"--from 0 --to 1", 0, 1},        {"--from 47", 47, 48},          {"--from 2:1 --to 3:1", 16, 32},
      {"--from turn", 32, 48},          {"--from verse --to turn", 0, 32}, {"--from 1:2 --rows 9", 4, 9},
      {"--from 40 --to 52", 40, 52},
  };
  for (const Case& c : cases) {
    const test::ProcessResult r = runCommand(kKbx + " render " + song + " " + c.options + " -o " + dir + "/part.wav");
    ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
    const std::vector<uint8_t> part = readFile(dir + "/part.wav");
    // Every stretch is a 44-byte header plus its rows, even when it runs past the song's end.
    ASSERT_EQ(part.size(), 44 + (c.endRow - c.firstRow) * kRowBytes) << c.options;
    if (c.endRow > 48) continue;  // past the song's end: its tails, which the whole render lacks
    // The stretch's samples must equal the whole render's bytes from the first row of the stretch
    // on.
    EXPECT_TRUE(std::equal(part.begin() + 44, part.end(), whole.begin() + 44 + static_cast<long>(c.firstRow * kRowBytes)))
        << c.options;
  }
  // A partial section name, a beat past its bar, a reversed range and --to together with --rows
  // must each be refused with status 2 and one line.
  for (const char* bad : {"--from tur", "--from 3:5", "--from 20 --to 10", "--to 2:1 --rows 5"}) {
    const test::ProcessResult r = runCommand(kKbx + " render " + song + " " + bad + " -o " + dir + "/bad.wav");
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << bad << ": " << r.err;
  }
  // A misspelled section name gets a suggestion, as misspelled commands and options do.
  EXPECT_NE(runCommand(kKbx + " render " + song + " --from tur -o " + dir + "/bad.wav").err.find("did you mean \"turn\""),
            std::string::npos);
  runCommand("rm -rf " + dir);
}

}  // namespace
}  // namespace lanterns
