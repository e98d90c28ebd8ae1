// The named columns of every device type, and how a byte maps to a musician's unit and back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lanterns::song {

// How a column's byte reads in a musician's terms.
enum class Unit {
  Byte,       // the byte itself
  Level,      // byte / 255 (also written in % or dB)
  Level256,   // byte / 256
  LevelSq,    // (byte / 255)^2, the stereo reverb's wet level
  Hz,         // byte x scale
  HzSquare,   // (byte / 255)^2 x 22050, the synthesizer's cutoff
  HzSigned,   // byte / 255 x 44100 - 22050
  HzRate,     // byte x scale, shown in Hz (oscillator rates)
  Ms,         // byte x scale milliseconds
  MsGrain,    // rint((byte / 255)^4 x 440999 + 1) frames, in ms
  MsInterval, // rint(byte / 255 x 88199 + 1) frames, in ms
  Semitones,  // byte - 128
  Times,      // byte x scale + offset, a multiplier
  Q,          // byte / 255 x 10
  Enum,       // names for the first bytes
  Note,       // note byte: C-4 is 0x41, "off" is 255
};

struct Column {
  std::string name;
  Unit unit = Unit::Byte;
  double scale = 1;
  double offset = 0;
  std::vector<std::string> names;  // Enum only
  bool note = false;               // a note column: empty cells are 0, 255 is note off
};

// Whether the type may occur in a song (0, 1, 2, 4, 5, 6, 8, 9, 16, 18, 20, 22, 23, 24).
bool isSongType(int type);
// Type number from a name ("PolySynth", "polysynth") or its decimal number; -1 if none.
int typeFromName(const std::string& name);
const char* typeName(int type);

// The columns of a device of `type` with `channels` channels, in stream order.
std::vector<Column> columnsFor(int type, int channels);
// Columns per stream row for the type's chunk framing (the channel byte counts only for 18, 20, 23).
int columnCount(int type, int channels);
// The channel byte a device of the type is stored with when the source does not give one.
int defaultChannelByte(int type);

// Whether the keep rule applies: 255 leaves the value, and an empty cell stores 255.
bool keepsValues(int type);
// The byte an empty cell of column `column` stores.
int emptyByte(int type, const Column& column);

// The value a byte stands for, in the column's unit (Hz, ms, semitones, a level 0..1...).
double unitValue(const Column& column, int byte);
// A short text for a byte: "1.20 kHz", "250 ms", "-12 st", "50.2%", "saw". Empty for Unit::Byte.
std::string describeByte(const Column& column, int byte);

// Reads a cell or parameter text: a byte ("120", "$78"), a value with a unit ("2kHz", "-6dB",
// "250 ms", "50%", "-12st"), an enum name, or a note ("C-4", "C#4", "off", "$41").
// On a fault returns nothing and sets `error` to what to write instead.
std::optional<int> parseValue(const Column& column, const std::string& text, std::string* error);

// Note names: "C-4" for 0x41, "A#3" for 0x3B; other low nibbles as "$4D".
std::string noteName(int byte);

}  // namespace lanterns::song
