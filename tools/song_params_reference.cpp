// Each row of the reference comes from a column of columnsFor() and its describeByte() texts.
#include "tools/song_params_reference.h"

#include "tools/song_columns.h"

namespace lanterns::song {

namespace {

// Exactly these four type numbers are reported as instruments.
bool isInstrument(int type) { return type == 1 || type == 18 || type == 20 || type == 23; }

// Several Hz and ms units share one label. The return after the switch covers a value outside the
// listed units.
std::string unitText(const Column& c) {
  switch (c.unit) {
    case Unit::Byte: return "byte";
    case Unit::Level: return "level";
    case Unit::Level256: return "level (b/256)";
    case Unit::LevelSq: return "level (squared)";
    case Unit::Hz:
    case Unit::HzSquare:
    case Unit::HzSigned:
    case Unit::HzRate: return "Hz";
    case Unit::Ms:
    case Unit::MsGrain:
    case Unit::MsInterval: return "ms";
    case Unit::Semitones: return "st";
    case Unit::Times: return "x";
    case Unit::Q: return "Q";
    case Unit::Enum: return "name";
    case Unit::Note: return "note";
  }
  return "byte";
}

// Enum names joined by spaces, skipping empty slots, so the range lists only the bytes that have a
// name.
std::string namesText(const Column& c) {
  std::string out;
  for (size_t b = 0; b < c.names.size(); ++b) {
    if (c.names[b].empty()) continue;
    out += (out.empty() ? "" : " ") + c.names[b];
  }
  return out;
}

std::string withoutSpace(std::string s) {
  std::string out;
  for (const char ch : s) {
    if (ch != ' ') out += ch;
  }
  return out;
}

// Byte, Enum and Note columns get fixed texts. Every other unit is described through describeByte:
// the range from bytes 0 and 254, the zero value from 0, and the example from 128 with its spaces
// removed.
ParamReference describe(const Column& c) {
  ParamReference r;
  r.name = c.name;
  r.unit = unitText(c);
  switch (c.unit) {
    case Unit::Byte:
      r.range = "0 .. 254";
      r.zero = "0";
      r.example = "128";
      break;
    case Unit::Enum:
      r.range = namesText(c);
      r.zero = c.names.empty() || c.names[0].empty() ? "0" : c.names[0];
      // The example prefers the name of byte 1, else the first listed name. When no byte has a
      // name, substr of the empty range gives an empty quoted example.
      r.example = "\"" + (c.names.size() > 1 && !c.names[1].empty() ? c.names[1] : r.range.substr(0, r.range.find(' '))) + "\"";
      break;
    case Unit::Note:
      r.range = "C-0 .. B-9, off";
      r.zero = "no note";
      r.example = "\"A-4\"";
      break;
    default:
      r.range = describeByte(c, 0) + " .. " + describeByte(c, 254);
      r.zero = describeByte(c, 0);
      r.example = "\"" + withoutSpace(describeByte(c, 128)) + "\"";
      break;
  }
  return r;
}

}  // namespace

// A type whose column count grows from 0 to 1 channel has per-channel columns. The count reported
// is the one for a single channel.
std::vector<ParamsType> paramsTypes() {
  std::vector<ParamsType> out;
  for (int type = 1; type < 256; ++type) {
    if (!isSongType(type)) continue;
    const size_t fixed = columnsFor(type, 0).size();
    const size_t one = columnsFor(type, 1).size();
    out.push_back({type, typeName(type), isInstrument(type), static_cast<int>(one), one > fixed});
  }
  return out;
}

std::vector<ParamReference> paramsReference(int type) {
  const std::vector<Column> fixed = columnsFor(type, 0);
  const std::vector<Column> one = columnsFor(type, 1);
  const size_t perChannel = one.size() - fixed.size();
  std::vector<ParamReference> out;
  for (size_t i = 0; i < one.size(); ++i) {
    ParamReference r = describe(one[i]);
    if (i < fixed.size()) {
      r.column = std::to_string(i);
    } else {
      // A channel's columns follow the fixed ones, channel after channel.
      const size_t k = i - fixed.size();
      // With 3 fixed columns and 2 per channel, i = 3 gives "3+2N" and i = 4 gives "3+2N+1". With
      // no fixed columns and one per channel, the single column is "N".
      r.column = (fixed.empty() ? "" : std::to_string(fixed.size()) + "+") +
                 (perChannel > 1 ? std::to_string(perChannel) + "N" : "N") + (k > 0 ? "+" + std::to_string(k) : "");
      // A name ending in '0' (channel 0's column) gets an 'N' in place of that '0', to match the N
      // in the column text.
      if (!r.name.empty() && r.name.back() == '0') r.name.back() = 'N';
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace lanterns::song
