// Follows every note column of the song's synthesizers and granular samplers row by row, from the
// compiled image, to find what still sounds where a section begins.
#include "tools/song_harmony.h"

#include <algorithm>
#include <map>
#include <set>

#include "tools/song_columns.h"

namespace lanterns::song {

namespace {

constexpr int kPolySynth = 20;
constexpr int kGranular = 23;

// A device's stream as the image stores it: column-major, one byte per row.
struct Stream {
  int type = 0;
  std::string name;
  std::vector<Column> columns;
  int rows = 0;
  const uint8_t* data = nullptr;
  int at(int row, int column) const {
    return row < rows ? data[static_cast<size_t>(column) * rows + row] : emptyByte(type, columns[column]);
  }
};

bool isNote(int byte) { return byte > 0 && byte < 255 && (byte & 15) >= 1 && (byte & 15) <= 12; }
int pitchClass(int byte) { return (byte & 15) - 1; }

const char* kPitchNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

}  // namespace

std::vector<std::string> heldNoteClashes(const CompileResult& compiled) {
  std::vector<std::string> found;
  ImageError why;
  const std::optional<SongImage> image = SongImage::parse(compiled.image, &why);
  if (!image || compiled.sections.empty()) return found;
  const int rowsPerBar = 4 * image->rowsPerBeat();

  std::vector<Stream> streams;
  for (int d = 1; d < image->deviceCount(); ++d) {
    const int type = image->type(d);
    if (type != kPolySynth && type != kGranular) continue;
    const DeviceChunk chunk = image->deviceChunk(d);
    Stream s;
    s.type = type;
    s.name = d < static_cast<int>(compiled.deviceNames.size()) ? compiled.deviceNames[d] : "device " + std::to_string(d);
    s.columns = columnsFor(type, chunk.channels);
    s.rows = chunk.rows;
    s.data = chunk.payload + (type == kGranular ? 14 : 0);  // the granular header comes first
    streams.push_back(std::move(s));
  }

  for (const Section& section : compiled.sections) {
    const int start = static_cast<int>(section.row);
    std::set<int> chord;
    for (const Stream& s : streams) {
      for (int row = start; row < start + rowsPerBar; ++row) {
        std::vector<int> struck;
        for (size_t j = 0; j < s.columns.size(); ++j) {
          if (s.columns[j].note && isNote(s.at(row, static_cast<int>(j)))) struck.push_back(pitchClass(s.at(row, static_cast<int>(j))));
        }
        if (struck.size() >= 2) chord.insert(struck.begin(), struck.end());
      }
    }
    if (chord.empty()) continue;
    std::string tones;
    for (const int p : chord) tones += (tones.empty() ? "" : " ") + std::string(kPitchNames[p]);

    for (const Stream& s : streams) {
      int sustainColumn = -1;
      for (size_t j = 0; j < s.columns.size(); ++j) {
        if (s.columns[j].name == "amp_sustain") sustainColumn = static_cast<int>(j);
      }
      for (size_t j = 0; j < s.columns.size(); ++j) {
        if (!s.columns[j].note) continue;
        // The note the channel holds just before the section, and whether a new note or an off
        // at the section's first row replaces it.
        int held = 0, sustain = 255;
        for (int row = 0; row < start; ++row) {
          const int b = s.at(row, static_cast<int>(j));
          if (b == 255) held = 0;
          else if (isNote(b)) held = b;
          if (sustainColumn >= 0 && s.at(row, sustainColumn) != 255) sustain = s.at(row, sustainColumn);
        }
        const int first = s.at(start, static_cast<int>(j));
        if (held == 0 || first == 255 || isNote(first) || sustain == 0) continue;
        if (chord.count(pitchClass(held))) continue;
        found.push_back("section \"" + section.name + "\" (row " + std::to_string(start) + "): " + s.name + " holds " +
                        noteName(held) + ", not in the bar's chord tones (" + tones + ")");
      }
    }
  }
  return found;
}

}  // namespace lanterns::song
