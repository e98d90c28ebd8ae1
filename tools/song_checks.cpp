// The regions of each device's parameters that the devices leave undefined: the compiler
// refuses them unless a device is written with its checks off.
#include "tools/song_checks.h"

#include <cmath>
#include <set>

namespace lanterns::song {

bool checkDeviceStream(const DeviceSource& d, const std::function<void(int line, std::string message)>& error) {
  const size_t k = d.columns.size();
  // `cur` holds each column's byte in force at the current row and `lineOfValue` the source line
  // that set it, both starting from 0 and the device's own line.
  std::vector<int> cur(k, 0), lineOfValue(k, d.line);
  std::set<std::string> said;
  auto fail = [&](int column, int row, const std::string& what, const std::string& fix) {
    // Keyed by column name and message text, so a fault that repeats on later rows is reported
    // once, while a different value in the same column makes a new message and is reported again.
    const std::string key = d.columns[column].name + what;
    if (!said.insert(key).second) return;
    error(lineOfValue[column], "device " + inQuotes(d.name) + ": " + d.columns[column].name + " " + what + " at row " +
                                   std::to_string(row) + "; " + fix);
  };
  auto idx = [&](const std::string& name) {
    for (size_t j = 0; j < k; ++j) {
      if (d.columns[j].name == name) return static_cast<int>(j);
    }
    return -1;
  };
  bool noteSeen = false;
  std::set<int> slots;
  for (const SampleSource& s : d.samples) slots.insert(s.slot);
  for (size_t row = 0; row < d.rows.size(); ++row) {
    const int rowNo = static_cast<int>(row);
    std::vector<int> pending;
    for (size_t j = 0; j < k; ++j) {
      const Cell& c = d.rows[row][j];
      if (d.columns[j].note) {
        // In note columns 0 is an empty cell and 255 a note off; only the other bytes start a note
        // and go into `pending`.
        if (c.byte != 0) lineOfValue[j] = c.line ? c.line : d.line;
        if (c.byte != 0 && c.byte != 255) pending.push_back(static_cast<int>(j));
        cur[j] = c.byte;
        continue;
      }
      // For types that keep values a 255 cell means no change, so `cur` and `lineOfValue` keep the
      // earlier byte and line; the sample player overwrites every column on every row.
      if (!keepsValues(d.type) || c.byte != 255) {
        cur[j] = c.byte;
        if (c.line) lineOfValue[j] = c.line;
      }
    }
    switch (d.type) {
      case 4:
        if (cur[0] > 4) fail(0, rowNo, "is " + std::to_string(cur[0]) + ", which names no filter output", "use 0..4 (bypass, lowpass, highpass, bandpass, notch)");
        break;
      case 5:
        // Columns 4 and 5 are the two delay lengths; each is checked on its own.
        for (int j : {4, 5}) {
          if (cur[j] == 0) fail(j, rowNo, "is 0, a delay of no length", "set it to 1..254 (steps of 340 frames, 7.7 ms)");
        }
        break;
      case 6:
        if (cur[1] == 0) fail(1, rowNo, "is 0, which divides by zero", "set divisor to 1..254");
        break;
      case 8:
        if (cur[2] > 4) fail(2, rowNo, "is " + std::to_string(cur[2]) + ", which names no mix mode", "use 0..4 (replace, add, subtract, reverse_subtract, ring)");
        break;
      case 24: {
        const int v = cur[7];
        if (v > 6) fail(7, rowNo, "is " + std::to_string(v) + ", above the 6 voices the chorus has", "use 0..6 voices");
        if (v >= 1 && v <= 6) {
          const float c = static_cast<float>(cur[2] / 255.0);
          // The base delay in frames, less (voices - 1) / 100 of the 14112-frame range, must not
          // go negative. With 6 voices `need` is ceil(5 * 2.55) = 13: byte 12 gives (0.0471 -
          // 0.05) * 14112 < 0 and fails, byte 13 gives about +14 frames and passes.
          const float t = static_cast<float>((static_cast<double>(c) - (v - 1) / 100.0) * 14112.0);
          if (t < 0) {
            const int need = static_cast<int>(std::ceil((v - 1) * 2.55));
            fail(2, rowNo, "is " + std::to_string(cur[2]) + ", too short for " + std::to_string(v) + " voices",
                 "set base_delay to at least " + std::to_string(need) + " or use fewer voices");
          }
        }
        break;
      }
      case 18:
        for (int j : pending) {
          // In the sample player's layout each note column is followed by its slot column, so j +
          // 1 is the slot a new note plays.
          const int slot = cur[j + 1];
          if (slots.count(slot) == 0) {
            fail(j + 1, rowNo, "plays slot " + std::to_string(slot) + ", which holds no sample",
                 "store a sample in that slot or play another slot");
          }
        }
        break;
      case 20: {
        // From the first row that starts a note onward the synth's values are checked; rows before
        // it may hold anything.
        if (!pending.empty()) noteSeen = true;
        if (!noteSeen) break;
        // Indices follow the poly layout: unison 0, waves 1, 4 and 7, transposes 3, 6 and 9,
        // filter 11, resonance 13.
        const int unison = cur[0];
        if (unison == 0 || unison > 32) fail(0, rowNo, "is " + std::to_string(unison) + " while notes play", "set unison to 1..32");
        for (int o = 0; o < 3; ++o) {
          if (cur[1 + 3 * o] > 5) fail(1 + 3 * o, rowNo, "is " + std::to_string(cur[1 + 3 * o]) + ", which names no waveform", "use 0..5 (off, sine, saw, square, noise, triangle)");
        }
        if (cur[11] > 6) fail(11, rowNo, "is " + std::to_string(cur[11]) + ", which names no filter", "use 0..6");
        if (cur[11] >= 1 && cur[11] <= 6 && cur[13] == 0) {
          fail(13, rowNo, "is 0 with filter " + describeByte(d.columns[11], cur[11]) + ", which makes the filter infinite", "set resonance to 1..254 or the filter to off");
        }
        for (const char* rel : {"amp_release", "filter_env_release"}) {
          const int j = idx(rel);
          if (cur[j] == 0) fail(j, rowNo, "is 0 while notes play, which leaves the release undefined", "set it to 1..254 (10 ms steps)");
        }
        for (int j : pending) {
          const int note = cur[j];
          for (int o = 0; o < 3; ++o) {
            if (cur[1 + 3 * o] == 0) continue;  // a silent oscillator's pitch is never heard
            // kk counts semitones (12 per octave plus the note's semitone plus the transpose byte
            // minus 128), and index puts it back into the 16-per-octave byte layout. C-4 (65) with
            // transpose 128 gives kk 49 and index 65; B-15 with no transpose gives kk 192 and
            // index 256, past 254.
            const int kk = 12 * (note >> 4) + (note & 15) + (cur[3 + 3 * o] - 128);
            const int index = 16 * (kk / 12) + (kk % 12);
            if (kk < 0 || index > 254) {
              fail(j, rowNo, "plays " + noteName(note) + ", which oscillator " + std::to_string(o + 1) +
                                 " transposes outside the pitch table",
                   "play a note within the table or change osc" + std::to_string(o + 1) + "_transpose");
            }
          }
        }
        break;
      }
      default:
        break;
    }
  }
  // True only when no fault was reported on any row.
  return said.empty();
}

}  // namespace lanterns::song
