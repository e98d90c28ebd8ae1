// Sections of a song source, the held-note check at their starts, and solo and mute: all in the
// compiler's view of a source, none of them in the image bytes.
#include <gtest/gtest.h>

#include "tools/song_compiler.h"
#include "tools/song_harmony.h"

namespace lanterns {
namespace {

using song::compileSong;
using song::CompileOptions;
using song::CompileResult;

const std::string kHead = "[song]\ntempo = 129\nrows_per_beat = 4\nrows = 64\n";  // lines 1-4

// Joins every diagnostic in formatted form, one per line, for failure messages.
std::string allErrors(const CompileResult& r) {
  std::string all;
  for (const song::Diagnostic& d : r.errors) all += song::formatDiagnostic(d) + "\n";
  return all;
}

TEST(SongSections, NamedInTheSourceAndLeftOutOfTheImage) {
  const std::string body = "[[device]]\nname = \"f\"\ntype = \"Filter\"\n[graph]\nroutes = [\"f -> master\"]\n";
  const std::string sections =
      "[[section]]\nname = \"drop\"\nbar = 3\n[[section]]\nname = \"intro\"\nrow = 0\n"
      "[[section]]\nname = \"climax\"\nrow = 48\n";
  const CompileResult plain = compileSong(kHead + body, "s.toml", CompileOptions{});
  const CompileResult named = compileSong(kHead + body + sections, "s.toml", CompileOptions{});
  ASSERT_TRUE(named.errors.empty()) << allErrors(named);
  // Sections belong to the compile result only, so adding them leaves the image bytes unchanged.
  EXPECT_EQ(named.image, plain.image);
  ASSERT_EQ(named.sections.size(), 3u);
  EXPECT_EQ(named.sections[0].name, "intro");  // in the order of their rows
  EXPECT_EQ(named.sections[1].name, "drop");
  EXPECT_EQ(named.sections[1].row, 32u);
  EXPECT_EQ(named.sections[2].row, 48u);
  // With true the sections come out as a JSON list; with false they come out as a padded text
  // table that shows both the row and the bar.
  EXPECT_EQ(song::formatSections(named.sections, 4, true),
            "[{\"name\": \"intro\", \"row\": 0}, {\"name\": \"drop\", \"row\": 32}, {\"name\": \"climax\", \"row\": 48}]");
  EXPECT_NE(song::formatSections(named.sections, 4, false).find("drop    row 32     bar 3"), std::string::npos)
      << song::formatSections(named.sections, 4, false);
  bool explained = false;
  for (const std::string& line : named.conversions) explained = explained || line == "s.toml:10: section \"drop\" -> row 32 (bar 3)";
  EXPECT_TRUE(explained);
}

TEST(SongSections, MistakesNameLineAndFix) {
  struct Case {
    std::string body;  // from line 5
    int line;
    std::string words;
  };
  const Case cases[] = {
      {"[[section]]\nrow = 3\n", 5, "give the section a name"},
      {"[[section]]\nname = \"a\"\nrow = 3\nbar = 1\n", 5, "needs either row (from 0) or bar (from 1), not both"},
      {"[[section]]\nname = \"a\"\n", 5, "not neither"},
      {"[[section]]\nname = \"a\"\nrow = 64\n", 5, "begins at row 64, past the song's last row 63"},
      {"[[section]]\nname = \"a\"\nbar = 0\n", 7, "bar must be a whole number 1.."},
      {"[[section]]\nname = \"a\"\nrow = 1\n[[section]]\nname = \"a\"\nrow = 2\n", 8, "already given"},
      {"[[section]]\nname = \"a\"\nrow = 1\n[[section]]\nname = \"b\"\nrow = 1\n", 8, "as \"a\" does (line 5)"},
      {"[[section]]\nname = \"a\"\nrow = 1\nrows = 2\n", 8, "unknown key \"rows\""},
      {"[section]\nname = \"drop\"\n", 5, "section must be a list of tables"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const CompileResult r = compileSong(kHead + c.body, "bad.toml", CompileOptions{});
    bool found = false;
    // A case passes when any diagnostic has the expected line and contains the words, so extra
    // errors do not fail it.
    for (const song::Diagnostic& d : r.errors) found = found || (d.line == c.line && d.message.find(c.words) != std::string::npos);
    EXPECT_TRUE(found) << allErrors(r);
  }
}

// A three-note pad and a one-note voice; the pad strikes D F A at row 16, where section "b" begins.
std::string heldNoteSong(const std::string& voiceGrid, const std::string& voiceSustain) {
  // The pad sounds C E G at row 0, and ~15 carries it to D F A at row 16, where section b begins;
  // the voice's grid and sustain decide whether its note still sounds there.
  return kHead +
         "[[device]]\nname = \"pad\"\ntype = \"PolySynth\"\nchannels = 3\nchecks = false\n"
         "params = { amp_sustain = \"80%\" }\n"
         "[[device]]\nname = \"voice\"\ntype = \"PolySynth\"\nchecks = false\n"
         "params = { amp_sustain = \"" + voiceSustain + "\" }\n"
         "[pattern.chords]\ndevice = \"pad\"\nlanes = \"note0 note1 note2\"\n"
         "grid = \"C-5 E-5 G-5\\n~15\\nD-5 F-5 A-5\"\n"
         "[pattern.line]\ndevice = \"voice\"\nlanes = \"note0\"\ngrid = \"" + voiceGrid + "\"\n"
         "[arrangement]\nplay = [\"0 chords line\"]\n"
         "[[section]]\nname = \"a\"\nrow = 0\n[[section]]\nname = \"b\"\nrow = 16\n";
}

TEST(HeldNotes, ANoteOutsideTheNewChordIsNamed) {
  struct Case {
    const char* grid;
    const char* sustain;
    size_t clashes;
  };
  // Only the first case keeps E-6 sounding into row 16. A release at row 15, a replacement by F-6
  // on row 16, a chord tone or zero sustain each leave no clash.
  const Case cases[] = {
      {"E-6", "50%", 1},              // E held into D F A
      {"E-6\\n~14\\noff", "50%", 0},  // released in time
      {"E-6\\n~15\\nF-6", "50%", 0},  // replaced on the section's first row
      {"A-6", "50%", 0},              // a chord tone
      {"E-6", "0%", 0},               // died away: no sustain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid);
    const CompileResult r = compileSong(heldNoteSong(c.grid, c.sustain), "h.toml", CompileOptions{});
    ASSERT_TRUE(r.errors.empty()) << allErrors(r);
    // Clashes are found from the compile result, not from the image bytes.
    const std::vector<std::string> found = song::heldNoteClashes(r);
    ASSERT_EQ(found.size(), c.clashes);
    if (c.clashes) {
      EXPECT_EQ(found[0], "section \"b\" (row 16): voice holds E-6, not in the bar's chord tones (D F A)");
    }
  }
}

TEST(SoloAndMute, SilenceTheRoutesOfTheOthers) {
  // Routes in source order: a feeds fx at 50%, which the image stores as gain 128, and the rest
  // are at 255.
  const std::string src = kHead +
                          "[[device]]\nname = \"a\"\ntype = \"Filter\"\n[[device]]\nname = \"b\"\ntype = \"Filter\"\n"
                          "[[device]]\nname = \"fx\"\ntype = \"Filter\"\n[[device]]\nname = \"c\"\ntype = \"Filter\"\n"
                          "[graph]\nroutes = [\"a -> fx 50%\", \"b -> fx\", \"fx -> master\", \"c -> master\"]\n";
  const auto gains = [&](std::vector<std::string> solo, std::vector<std::string> mute) {
    CompileOptions options;
    options.solo = std::move(solo);
    options.mute = std::move(mute);
    const CompileResult r = compileSong(src, "m.toml", options);
    EXPECT_TRUE(r.errors.empty()) << allErrors(r);
    ImageError error;
    const std::optional<SongImage> image = SongImage::parse(r.image, &error);
    std::vector<int> out;
    // A failed parse leaves the vector empty, so the comparison at the call site fails.
    if (image) {
      for (const Route& route : image->routes()) out.push_back(route.gain);
    }
    return out;
  };
  using V = std::vector<int>;
  EXPECT_EQ(gains({}, {}), (V{128, 255, 255, 255}));
  // Soloing a keeps its own route and fx's route, since fx carries a's sound, and zeroes the
  // routes of b and c.
  EXPECT_EQ(gains({"a"}, {}), (V{128, 0, 255, 0}));  // a, and fx which it feeds
  EXPECT_EQ(gains({"a", "c"}, {}), (V{128, 0, 255, 255}));
  // Muting zeroes the routes leaving fx and c, while a and b still feed fx.
  EXPECT_EQ(gains({}, {"fx", "c"}), (V{128, 255, 0, 0}));
  CompileOptions options;
  options.mute = {"nobody"};
  // A muted name that is not in the song is a compile error naming the option.
  const CompileResult r = compileSong(src, "m.toml", options);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "--mute: there is no device \"nobody\" in the song");
}

}  // namespace
}  // namespace lanterns
