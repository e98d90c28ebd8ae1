// The two stored songs as built: the image reader accepts them, and they keep the length, timing,
// device mix and routing that the players and the speed measurements rely on; their sources name
// the sections of the form, and no voice holds a note into a section whose chord it clashes with.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/song_image.h"
#include "tools/song_build_options.h"
#include "tools/song_harmony.h"

namespace lanterns {
namespace {

struct StoredSong {
  const char* file;
  uint32_t rows;
  const char* source;
};

const StoredSong kSongs[] = {{"lanterns-edit.kbx", 2064, "lanterns_edit.toml"},
                             {"lanterns-full.kbx", 2352, "lanterns_full.toml"}};

SongImage load(const std::string& file) {
  std::ifstream in(std::string(LANTERNS_BUILD_DIR) + "/songs/" + file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ImageError error;
  std::optional<SongImage> image = SongImage::parse(bytes, &error);
  if (!image) ADD_FAILURE() << file << ": byte " << error.offset << ": " << error.message;
  return image ? *image : SongImage();
}

// Every device from which `to` can be reached along the routes.
std::set<int> feeders(const SongImage& image, int to) {
  std::set<int> found;
  std::vector<int> todo{to};
  while (!todo.empty()) {
    const int d = todo.back();
    todo.pop_back();
    for (const Route& r : image.routes()) {
      if (r.destination == d && found.insert(r.source).second) todo.push_back(r.source);
    }
  }
  return found;
}

std::vector<int> sourcesOf(const SongImage& image, int to) {
  std::vector<int> out;
  for (const Route& r : image.routes()) {
    if (r.destination == to) out.push_back(r.source);
  }
  return out;
}

TEST(StoredSongs, LengthTimingAndMaster) {
  for (const StoredSong& s : kSongs) {
    SCOPED_TRACE(s.file);
    const SongImage image = load(s.file);
    if (image.bytes().empty()) continue;
    EXPECT_EQ(image.tempo(), 129);
    EXPECT_EQ(image.rowsPerBeat(), 4);
    EXPECT_EQ(image.songRows(), s.rows);
    ASSERT_EQ(image.masterRows(), 1);
    EXPECT_EQ(image.masterByte(0, 0), 255);  // the volume is kept
    EXPECT_EQ(image.masterByte(1, 0), 4);
    EXPECT_EQ(image.masterByte(2, 0), 129);
  }
}

TEST(StoredSongs, DeviceMixAndRouting) {
  const std::map<int, int> mix = {{0, 1},  {1, 1},  {2, 8},  {4, 8},  {5, 11}, {6, 2},  {8, 1},
                                  {9, 7},  {16, 1}, {18, 2}, {20, 18}, {22, 5}, {23, 4}, {24, 8}};
  std::vector<int> editTypes;
  for (const StoredSong& s : kSongs) {
    SCOPED_TRACE(s.file);
    const SongImage image = load(s.file);
    if (image.bytes().empty()) continue;
    ASSERT_EQ(image.deviceCount(), 77);
    EXPECT_EQ(image.routes().size(), 77u);
    std::map<int, int> counted;
    std::vector<int> types;
    for (int d = 0; d < image.deviceCount(); ++d) {
      ++counted[image.type(d)];
      types.push_back(image.type(d));
    }
    EXPECT_EQ(counted, mix);
    // Both songs have the same devices in the same places.
    if (editTypes.empty()) editTypes = types;
    EXPECT_EQ(types, editTypes);

    // master <- comb reverb <- one distortion, which every other chain reaches.
    const std::vector<int> intoMaster = sourcesOf(image, 0);
    ASSERT_EQ(intoMaster.size(), 1u);
    const int comb = intoMaster[0];
    EXPECT_EQ(image.type(comb), 16);
    const std::vector<int> intoComb = sourcesOf(image, comb);
    ASSERT_EQ(intoComb.size(), 1u);
    const int glue = intoComb[0];
    EXPECT_EQ(image.type(glue), 6);
    const std::set<int> reachGlue = feeders(image, glue);
    for (int d = 1; d < image.deviceCount(); ++d) {
      if (d == comb || d == glue) continue;
      EXPECT_TRUE(reachGlue.count(d)) << "device " << d << " does not lead into the final distortion";
    }
    // The other distortion also leads into it.
    for (int d = 1; d < image.deviceCount(); ++d) {
      if (image.type(d) == 6 && d != glue) {
        EXPECT_TRUE(reachGlue.count(d));
      }
    }
  }
}

TEST(StoredSongs, SectionsNamedAndNoNoteHeldIntoAClash) {
#ifdef _WIN32
  GTEST_SKIP() << "the stored songs' samples are WAV files, which the Windows build cannot read";
#endif
  for (const StoredSong& s : kSongs) {
    SCOPED_TRACE(s.source);
    const song::CompileResult r = song::compileSongFile(std::string(LANTERNS_SOURCE_DIR) + "/songs/" + s.source,
                                                        song::projectCompileOptions(song::defaultBankPath()));
    ASSERT_TRUE(r.errors.empty()) << song::formatDiagnostic(r.errors.front());
    const SongImage image = load(s.file);
    EXPECT_EQ(r.image, image.bytes());  // the sections stay in the source
    std::set<std::string> names;
    for (const song::Section& section : r.sections) names.insert(section.name);
    for (const char* name : {"intro", "drop", "drop2", "climax", "outro"}) EXPECT_TRUE(names.count(name)) << name;
    for (const std::string& clash : song::heldNoteClashes(r)) ADD_FAILURE() << clash;
  }
}

}  // namespace
}  // namespace lanterns
