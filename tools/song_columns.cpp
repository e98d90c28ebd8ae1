// Column names and unit mappings of every device type, shared by the compiler and decompiler.
#include "tools/song_columns.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/device_types.h"
#include "engine/maths.h"

namespace lanterns::song {

namespace {

// Divides the scales of the rate columns (lfo_rate and the chorus rate).
constexpr double kTwoPi = 6.283185307179586;

// For the Hz, Ms, HzRate and Times units unitValue gives byte * scale + offset; the other units
// ignore scale and offset.
Column col(const char* name, Unit unit = Unit::Byte, double scale = 1, double offset = 0) {
  Column c;
  c.name = name;
  c.unit = unit;
  c.scale = scale;
  c.offset = offset;
  return c;
}

// Byte i is named names[i]; an empty name leaves that byte unnamed for both describeByte and
// parseValue.
Column enumCol(const char* name, std::vector<std::string> names) {
  Column c = col(name, Unit::Enum);
  c.names = std::move(names);
  return c;
}

// The `note` flag is what the stream checks and emptyByte use to tell note columns from value
// columns.
Column noteCol(const std::string& name) {
  Column c = col("", Unit::Note);
  c.name = name;
  c.note = true;
  return c;
}

// Drum pitch columns step 10.75 Hz per byte, so byte 100 reads 1075 Hz.
const double kDrumHz = 10.75;             // a pitch byte step sounds 21.5 / 2 Hz
// 3.90625 ms per byte.
const double kDrumMs = 1000.0 / 256.0;    // length bytes count 1/256 s
// 10 ms per byte, which is 441 frames at 44100 Hz.
const double kPolyMs = 10.0;              // 441 frames
// About 11.56 ms per byte, which is 510 frames.
const double kGlideMs = 510.0 / 44.1;

// Seventeen columns in this order, the count columnCount gives for the drum synth.
void drumColumns(std::vector<Column>& c) {
  c.push_back(col("tone_sweep_start", Unit::Hz, kDrumHz));
  c.push_back(col("tone_pitch", Unit::Hz, kDrumHz));
  c.push_back(col("tone_sweep_length", Unit::Ms, kDrumMs));
  c.push_back(col("tone_sweep_shape"));
  c.push_back(col("tone_decay_length", Unit::Ms, kDrumMs));
  c.push_back(col("tone_decay_shape"));
  c.push_back(col("mixed_pitch", Unit::Hz, kDrumHz));
  c.push_back(col("mixed_balance", Unit::Level256));
  c.push_back(col("mixed_sweep_length", Unit::Ms, kDrumMs));
  c.push_back(col("mixed_sweep_shape"));
  c.push_back(col("mixed_decay_length", Unit::Ms, kDrumMs));
  c.push_back(col("mixed_decay_shape"));
  c.push_back(col("noise_decay_length", Unit::Ms, kDrumMs));
  c.push_back(col("noise_decay_shape"));
  c.push_back(col("tone_trigger", Unit::Level));
  c.push_back(col("mixed_trigger", Unit::Level));
  c.push_back(col("noise_trigger", Unit::Level));
}

// The stream checks rely on this order: unison 0, osc1..3 wave, level and transpose at 1..9,
// detune 10, filter 11, cutoff 12, resonance 13, amp envelope 14..18, filter envelope 19..23, five
// more, then one note column per channel from 29, giving columnCount's 29 + channels.
void polyColumns(std::vector<Column>& c, int channels) {
  const std::vector<std::string> waves = {"off", "sine", "saw", "square", "noise", "triangle"};
  c.push_back(col("unison"));
  for (int o = 1; o <= 3; ++o) {
    const std::string p = "osc" + std::to_string(o) + "_";
    Column w = enumCol("", waves);
    w.name = p + "wave";
    c.push_back(w);
    Column l = col("", Unit::Level);
    l.name = p + "level";
    c.push_back(l);
    Column t = col("", Unit::Semitones);
    t.name = p + "transpose";
    c.push_back(t);
  }
  c.push_back(col("detune"));
  c.push_back(enumCol("filter", {"off", "lowpass", "highpass", "bandpass_q", "bandpass", "notch", "allpass"}));
  c.push_back(col("cutoff", Unit::HzSquare));
  c.push_back(col("resonance", Unit::Q));
  for (const char* env : {"amp", "filter_env"}) {
    const std::string p = std::string(env) + "_";
    c.push_back(col("", Unit::Ms, kPolyMs));
    c.back().name = p + "attack";
    c.push_back(col("", Unit::Ms, kPolyMs));
    c.back().name = p + "decay";
    c.push_back(col("", Unit::Level));
    c.back().name = p + "sustain";
    // Hold steps 100 ms per byte, ten times the other envelope stages.
    c.push_back(col("", Unit::Ms, 100.0));
    c.back().name = p + "hold";
    c.push_back(col("", Unit::Ms, kPolyMs));
    c.back().name = p + "release";
  }
  c.push_back(col("filter_env_amount", Unit::HzSigned));
  c.push_back(col("lfo_rate", Unit::HzRate, 32.0 / 255.0 / kTwoPi));
  c.push_back(col("lfo_amount", Unit::HzSigned));
  c.push_back(col("glide", Unit::Ms, kGlideMs));
  c.push_back(col("spread", Unit::Level));
  for (int ch = 0; ch < channels; ++ch) c.push_back(noteCol("note" + std::to_string(ch)));
}

// Five columns per channel (note, slot, volume, command, value), so a channel's slot sits right
// after its note; columnsFor fills in the command names.
void sampleColumns(std::vector<Column>& c, int channels) {
  for (int ch = 0; ch < channels; ++ch) {
    const std::string n = std::to_string(ch);
    c.push_back(noteCol("note" + n));
    c.push_back(col("", Unit::Byte));
    c.back().name = "slot" + n;
    c.push_back(col("", Unit::Byte));
    c.back().name = "volume" + n;
    Column cmd = enumCol("", {});
    cmd.name = "command" + n;
    c.push_back(cmd);
    c.push_back(col("", Unit::Byte));
    c.back().name = "value" + n;
  }
}

// Seven grain columns and two five-stage envelopes make 17, then the note columns, matching
// columnCount's 17 + channels.
void granularColumns(std::vector<Column>& c, int channels) {
  c.push_back(col("grain_interval", Unit::MsInterval));
  c.push_back(col("grain_position"));
  c.push_back(col("position_spread", Unit::Ms, 1000.0 / 255.0));
  c.push_back(col("grain_amplitude", Unit::Level));
  c.push_back(col("amplitude_spread", Unit::Level));
  c.push_back(col("stereo_spread", Unit::Level));
  c.push_back(col("pitch_spread"));
  for (const char* env : {"grain", "voice"}) {
    const std::string p = std::string(env) + "_";
    c.push_back(col("", Unit::MsGrain));
    c.back().name = p + "attack";
    c.push_back(col("", Unit::MsGrain));
    c.back().name = p + "decay";
    c.push_back(col("", Unit::Level));
    c.back().name = p + "sustain";
    c.push_back(col("", Unit::MsGrain));
    c.back().name = p + "hold";
    c.push_back(col("", Unit::MsGrain));
    c.back().name = p + "release";
  }
  for (int ch = 0; ch < channels; ++ch) c.push_back(noteCol("note" + std::to_string(ch)));
}

// Case-insensitive whole-string equality: both strings must end together, so "C" does not match
// "C-".
bool sameLetters(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == 0;
}

// Splits "2.5kHz" or "-6 dB" into a number and a unit.
bool splitNumber(const std::string& text, double* number, std::string* unit) {
  const char* s = text.c_str();
  char* end = nullptr;
  *number = std::strtod(s, &end);
  // Fails when no number leads the text or it is infinite or NaN; spaces after the number are
  // skipped and the rest, possibly empty, becomes the unit word.
  if (end == s || !std::isfinite(*number)) return false;
  while (*end == ' ') ++end;
  *unit = end;
  return true;
}

std::string fixed(double v, int decimals) {
  char text[48];
  // Rounds to `decimals` places: fixed(1037.6, 1) gives "1037.6".
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// Returns 1..12 for C..B, or 0 when the text names no note; takes the dash and sharp spellings and
// the flats Db, Eb, Gb, Ab and Bb, case-insensitively, so "db" gives 2.
int semitoneOf(const std::string& name) {
  static const char* kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  static const char* kFlats[] = {"", "Db", "", "Eb", "", "", "Gb", "", "Ab", "", "Bb", ""};
  for (int i = 0; i < 12; ++i) {
    if (sameLetters(name, kNames[i]) || (kFlats[i][0] != 0 && sameLetters(name, kFlats[i]))) return i + 1;
  }
  // A lone letter names the natural note: "c" gives 1 and "B" gives 12, while "H" gives 0.
  if (name.size() == 1) {
    for (int i = 0; i < 12; ++i) {
      if (kNames[i][1] == '-' && std::toupper(static_cast<unsigned char>(name[0])) == kNames[i][0]) return i + 1;
    }
  }
  return 0;
}

// Reads decimal, or hex after '$', with no sign or spaces; nullopt on empty text, a bare "$", any
// other character, or a value over 255, which is checked after each digit so long strings cannot
// overflow.
std::optional<int> parseByteText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  int base = 10;
  size_t start = 0;
  if (text[0] == '$') {
    base = 16;
    start = 1;
  }
  if (start >= text.size()) return std::nullopt;
  int v = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const int c = std::tolower(static_cast<unsigned char>(text[i]));
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (d < 0) return std::nullopt;
    v = v * base + d;
    if (v > 255) return std::nullopt;
  }
  return v;
}

// Which unit words a column takes, and the factor that turns them into the column's own unit.
bool unitFactor(Unit unit, const std::string& word, double number, double* value) {
  // Levels read "%" as a fraction (50% gives 0.5) and dB as an amplitude ratio (-6 dB gives about
  // 0.501); only the spellings listed match, so "KHZ" or "Ms" are refused.
  switch (unit) {
    case Unit::Level:
    case Unit::Level256:
    case Unit::LevelSq:
      if (word == "%") return *value = number / 100.0, true;
      if (word == "dB" || word == "db") return *value = std::pow(10.0, number / 20.0), true;
      return false;
    case Unit::Hz:
    case Unit::HzSquare:
    case Unit::HzSigned:
    case Unit::HzRate:
      if (word == "Hz" || word == "hz") return *value = number, true;
      if (word == "kHz" || word == "khz") return *value = number * 1000.0, true;
      return false;
    case Unit::Ms:
    case Unit::MsGrain:
    case Unit::MsInterval:
      if (word == "ms") return *value = number, true;
      if (word == "s") return *value = number * 1000.0, true;
      return false;
    case Unit::Semitones:
      if (word == "st") return *value = number, true;
      return false;
    case Unit::Times:
      if (word == "x") return *value = number, true;
      return false;
    case Unit::Q:
      if (word == "Q" || word == "q") return *value = number, true;
      return false;
    default:
      return false;
  }
}

// The words unitFactor accepts for each unit, for error messages.
const char* unitWords(Unit unit) {
  switch (unit) {
    case Unit::Level: case Unit::Level256: case Unit::LevelSq: return "% or dB";
    case Unit::Hz: case Unit::HzSquare: case Unit::HzSigned: case Unit::HzRate: return "Hz or kHz";
    case Unit::Ms: case Unit::MsGrain: case Unit::MsInterval: return "ms or s";
    case Unit::Semitones: return "st";
    case Unit::Times: return "x";
    case Unit::Q: return "Q";
    default: return "";
  }
}

}  // namespace

// A type is known when the engine's device table has an entry for it.
bool isSongType(int type) { return deviceTypeInfo(type) != nullptr; }

// A name matches case-insensitively; failing that, a byte such as "18" or "$12" is taken if it is
// a known type, and anything else gives -1.
int typeFromName(const std::string& name) {
  for (const DeviceTypeInfo& t : deviceTypes()) {
    if (sameLetters(name, t.name)) return t.type;
  }
  std::optional<int> number = parseByteText(name);
  if (number && isSongType(*number)) return *number;
  return -1;
}

const char* typeName(int type) {
  const DeviceTypeInfo* info = deviceTypeInfo(type);
  return info != nullptr ? info->name : "?";
}

std::vector<Column> columnsFor(int type, int channels) {
  std::vector<Column> c;
  switch (type) {
    case kMaster:
      c = {col("volume"), col("rows_per_beat"), col("tempo")};
      break;
    case kDrumSynth:
      drumColumns(c);
      break;
    case kClipper:
      // pre_gain is byte / 25.5 + 1: byte 0 is 1x and byte 255 is 11x.
      c = {col("pre_gain", Unit::Times, 1 / 25.5, 1), col("clip_level", Unit::Level)};
      break;
    case kFilter:
      // The filter cutoff steps 44100 / 255, about 172.9 Hz per byte.
      c = {enumCol("mode", {"bypass", "lowpass", "highpass", "bandpass", "notch"}),
           col("cutoff", Unit::Hz, 44100.0 / 255.0), col("resonance", Unit::Level)};
      break;
    case kStereoDelay:
      // Lengths step 340 frames (about 7.71 ms) per byte, the step the stream checks quote.
      c = {col("left_dry", Unit::Level),   col("right_dry", Unit::Level),
           col("left_wet", Unit::Level),   col("right_wet", Unit::Level),
           col("left_length", Unit::Ms, 340 / 44.1), col("right_length", Unit::Ms, 340 / 44.1),
           col("reserved6"),               col("reserved7"),
           col("left_feedback", Unit::Level), col("right_feedback", Unit::Level)};
      break;
    case kDistortion:
      // drive steps 20 / 255 per byte, so byte 255 is 20x.
      c = {col("level", Unit::Level), col("divisor"), col("drive", Unit::Times, 20.0 / 255.0)};
      break;
    case kModDelay:
      c = {col("rate", Unit::HzRate, 1 / 25.5), col("depth"),
           enumCol("mix", {"replace", "add", "subtract", "reverse_subtract", "ring"})};
      break;
    case kEqualizer:
      c = {col("low_amount"),     col("mid_amount"),      col("high_amount"),
           col("low_freq", Unit::Hz, 2), col("low_resonance", Unit::Level),
           col("mid_freq", Unit::Hz, 44100.0 / 255.0), col("mid_resonance", Unit::Level),
           col("high_freq", Unit::Hz, 44100.0 / 255.0), col("high_resonance", Unit::Level)};
      break;
    case kCombReverb:
      c = {col("dry", Unit::Level), col("wet", Unit::Level), col("room_size"), col("blend", Unit::Level),
           col("reserved4")};
      break;
    case kSamplePlayer:
      sampleColumns(c, channels);
      break;
    case kPolySynth:
      polyColumns(c, channels);
      break;
    case kStereoReverb:
      c = {col("dry", Unit::Level), col("wet", Unit::LevelSq), col("feedback", Unit::Level),
           col("damping", Unit::Level), col("diffusion", Unit::Level)};
      break;
    case kGranularSampler:
      granularColumns(c, channels);
      break;
    case kChorus:
      // base_delay spreads 14112 frames over the byte range, about 1.255 ms per byte.
      c = {col("dry", Unit::Level), col("wet", Unit::Level), col("base_delay", Unit::Ms, 14112.0 / 255.0 / 44.1),
           col("depth", Unit::Level), col("feedback", Unit::Level), col("rate", Unit::HzRate, 10.0 / 255.0 / kTwoPi),
           col("phase"), col("voices")};
      break;
    default:
      break;
  }
  // Command columns get 238 names with only 9 ("offset") and 237 ("delay") filled, so parseValue
  // accepts just those two words and describeByte gives "" for every other command byte.
  if (type == kSamplePlayer) {
    for (Column& c1 : c) {
      if (c1.name.rfind("command", 0) == 0) {
        c1.names.assign(238, "");
        c1.names[9] = "offset";
        c1.names[237] = "delay";
      }
    }
  }
  return c;
}

// Channel-dependent types are counted without building their columns; every other type builds its
// columns with zero channels and counts them.
int columnCount(int type, int channels) {
  switch (type) {
    case kMaster: return 3;
    case kDrumSynth: return 17;
    case kSamplePlayer: return 5 * channels;
    case kPolySynth: return 29 + channels;
    case kGranularSampler: return 17 + channels;
    default: return static_cast<int>(columnsFor(type, 0).size());
  }
}

int defaultChannelByte(int type) { return type == kDrumSynth ? 1 : 0; }

// Only the sample player overwrites every value on each row; the other types keep the last value
// wherever a cell holds 255.
bool keepsValues(int type) { return type != kSamplePlayer; }

// The byte an empty cell holds: 0 for notes and 255 (keep) for the parameters of keeping types; in
// the sample player, command and value cells are 255 and slot and volume cells 0.
int emptyByte(int type, const Column& column) {
  if (column.note) return 0;
  if (type == kSamplePlayer) {
    if (column.name.rfind("command", 0) == 0 || column.name.rfind("value", 0) == 0) return 255;
    return 0;
  }
  return 255;
}

// Level 128 gives 0.502; HzSquare 128 gives about 5556 Hz; HzSigned runs from -22050 at 0 to
// +22050 at 255, with 128 at about 86.5 Hz; Q runs 0..10.
double unitValue(const Column& c, int b) {
  switch (c.unit) {
    case Unit::Level: return b / 255.0;
    case Unit::Level256: return b / 256.0;
    case Unit::LevelSq: return (b / 255.0) * (b / 255.0);
    case Unit::Hz:
    case Unit::Ms:
    case Unit::HzRate:
    case Unit::Times: return b * c.scale + c.offset;
    case Unit::HzSquare: return (b / 255.0) * (b / 255.0) * 22050.0;
    case Unit::HzSigned: return b / 255.0 * 44100.0 - 22050.0;
    case Unit::MsGrain: return rintToInt64(unitFourthPower(b) * 440999.0 + 1.0) / 44.1;
    // Counts frames from 1 at byte 0 to 88200 at byte 255, so from about 0.023 ms to 2000 ms.
    case Unit::MsInterval: return rintToInt64(b / 255.0 * 88199.0 + 1.0) / 44.1;
    case Unit::Semitones: return b - 128;
    case Unit::Q: return b / 255.0 * 10.0;
    default: return b;
  }
}

std::string describeByte(const Column& c, int b) {
  const double v = unitValue(c, b);
  switch (c.unit) {
    case Unit::Level:
    case Unit::Level256:
    case Unit::LevelSq: return fixed(v * 100.0, 1) + "%";
    case Unit::Hz:
    case Unit::HzSquare:
    case Unit::HzSigned:
    case Unit::HzRate:
      // 1037.6 Hz prints as "1.04 kHz", 86.47 Hz as "86.5 Hz" and 5.5 Hz as "5.50 Hz".
      if (std::fabs(v) >= 1000.0) return fixed(v / 1000.0, 2) + " kHz";
      return fixed(v, std::fabs(v) < 10.0 ? 2 : 1) + " Hz";
    case Unit::Ms:
    case Unit::MsGrain:
    case Unit::MsInterval:
      if (v >= 1000.0) return fixed(v / 1000.0, 2) + " s";
      return fixed(v, 1) + " ms";
    case Unit::Semitones: return (b >= 128 ? "+" : "") + std::to_string(b - 128) + " st";
    case Unit::Times: return fixed(v, 2) + "x";
    case Unit::Q: return fixed(v, 2) + " Q";
    case Unit::Enum:
      if (b < static_cast<int>(c.names.size()) && !c.names[b].empty()) return c.names[b];
      return "";
    case Unit::Note: return b == 255 ? "off" : noteName(b);
    default: return "";
  }
}

// The high nibble is the octave and a low nibble of 1..12 the semitone: 65 ($41) is "C-4"; a low
// nibble of 0 or 13..15 prints the byte as hex, such as "$00".
std::string noteName(int b) {
  static const char* kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  const int semitone = b & 15;
  if (semitone < 1 || semitone > 12) {
    char text[8];
    std::snprintf(text, sizeof text, "$%02X", b);
    return text;
  }
  return std::string(kNames[semitone - 1]) + std::to_string(b >> 4);
}

std::optional<int> parseValue(const Column& c, const std::string& text, std::string* error) {
  // Plain byte text wins for every column, so "100" on a Hz column is byte 100, not 100 Hz.
  if (std::optional<int> b = parseByteText(text)) return b;
  if (c.unit == Unit::Note) {
    if (text == "off" || text == "OFF" || text == "===") return 255;
    // A note name and an octave 0..15: C-4, C#4, Db4, C4.
    size_t digits = text.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
    // One or two trailing digits give the octave, at most 15: "C4" is semitone 1 in octave 4, byte
    // 65, and "Db4" is byte 66.
    if (digits > 0 && digits < text.size() && text.size() - digits <= 2) {
      const int semitone = semitoneOf(text.substr(0, digits));
      const int octave = std::atoi(text.c_str() + digits);
      if (semitone > 0 && octave <= 15) return octave * 16 + semitone;
    }
    *error = "\"" + text + "\" is not a note: write C-4, C#4, Db4, off, or a byte such as 65 or $41";
    return std::nullopt;
  }
  if (c.unit == Unit::Enum) {
    for (size_t i = 0; i < c.names.size(); ++i) {
      // Enum names must match exactly, case included.
      if (!c.names[i].empty() && c.names[i] == text) return static_cast<int>(i);
    }
    std::string list;
    for (const std::string& n : c.names) {
      if (!n.empty()) list += (list.empty() ? "" : ", ") + n;
    }
    *error = "\"" + text + "\" is not a value of " + c.name + ": write a byte 0..254" +
             (list.empty() ? "" : " or one of " + list);
    return std::nullopt;
  }
  double number = 0;
  std::string word;
  double want = 0;
  // Byte columns take only byte text; every other unit needs a number followed by one of its unit
  // words.
  if (c.unit == Unit::Byte || !splitNumber(text, &number, &word) || !unitFactor(c.unit, word, number, &want)) {
    if (c.unit == Unit::Byte) {
      *error = "\"" + text + "\" is not a byte: " + c.name + " takes a byte 0..254";
    } else {
      *error = "\"" + text + "\" is not a value of " + c.name + ": write a byte 0..254 or a number in " +
               unitWords(c.unit) + " (such as \"" + describeByte(c, 128) + "\")";
    }
    return std::nullopt;
  }
  // The nearest byte below the keep value; ties go to the lower byte.
  int best = 0;
  double bestDistance = std::fabs(unitValue(c, 0) - want);
  // Because the distance must be strictly smaller to replace `best`, the lower byte keeps a tie.
  // On the filter cutoff "1kHz" picks byte 6 (1037.6 Hz) over byte 5 (864.7 Hz).
  for (int b = 1; b < 255; ++b) {
    const double d = std::fabs(unitValue(c, b) - want);
    if (d < bestDistance) {
      best = b;
      bestDistance = d;
    }
  }
  const double lo = std::min(unitValue(c, 0), unitValue(c, 254));
  const double hi = std::max(unitValue(c, 0), unitValue(c, 254));
  // Allows one mean step beyond the reachable ends: on the filter cutoff (0 to about 43926 Hz)
  // that is about 172.9 Hz, so 44 kHz is accepted as byte 254 and 45 kHz is refused.
  const double slack = (hi - lo) / 254.0;
  if (want < lo - slack || want > hi + slack) {
    *error = "\"" + text + "\" is outside what " + c.name + " reaches (" + describeByte(c, 0) + " to " +
             describeByte(c, 254) + ")";
    return std::nullopt;
  }
  return best;
}

}  // namespace lanterns::song
