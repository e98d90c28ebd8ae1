// Reads the [[device]] tables of a song source: type, channels, rows, parameters by name,
// the stored samples of a sample player and the sound-bank header of a granular sampler.
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "instruments/gsm_codec.h"
#include "tools/base64.h"
#include "tools/did_you_mean.h"
#include "tools/song_source_compiler.h"

namespace lanterns::song {

namespace {

bool validName(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace

// Device 0 is always the master bus, pushed before any [[device]] table is read, so each later
// device's index equals its position in devices_ and a song without [[device]] tables still has a
// master.
void SourceCompiler::readDevices(const toml::table& root) {
  DeviceSource master;
  master.name = "master";
  devices_.push_back(master);
  deviceIndex_["master"] = 0;
  const toml::node* node = root.get("device");
  if (node == nullptr) return;
  const toml::array* list = node->as_array();
  // Checking for an array of tables first means each element dereferenced as a table on the next
  // line is one.
  if (list == nullptr || !list->is_array_of_tables()) {
    error(lineOf(*node), "devices are written as [[device]] tables");
    return;
  }
  for (const toml::node& n : *list) readDevice(*n.as_table(), lineOf(n));
  // The count includes the master, so 255 entries means 254 written devices.
  if (devices_.size() > 255) error(0, "the song has " + std::to_string(devices_.size() - 1) + " devices; at most 254");
}

// A device is appended even when its name or type is wrong, so the indices of later devices stay
// their written positions. Its name enters deviceIndex_ only at the end, which is why like can
// name earlier devices only, never itself or later ones.
void SourceCompiler::readDevice(const toml::table& t, int line) {
  DeviceSource d;
  d.line = line;
  d.index = static_cast<int>(devices_.size());
  std::string where = "device " + std::to_string(d.index) + ": ";
  // Until a name is read, messages name the device by its index, then by its quoted name.
  if (auto name = readString(t, "name", where)) {
    d.name = *name;
    where = "device " + inQuotes(d.name) + ": ";
    if (!validName(d.name)) error(line, where + "a name is letters, digits, '_', '-' and '.' only");
    if (d.name == "master") {
      error(line, where + "the name master stands for device 0, the master bus; choose another name");
    } else if (deviceIndex_.count(d.name)) {
      error(line, where + "the name is taken by an earlier device; give each device its own name");
    }
  } else {
    error(line, where + "name is missing: give the device a name such as name = \"bass\"");
  }
  checkKeys(t, {"name", "like", "type", "channels", "active", "active_stored", "stream_rows", "checks", "params", "sample",
                "bank"},
            where);
  // A device like an earlier one starts from its type, channels, rows, parameters and sounds.
  const DeviceSource* base = nullptr;
  // Index 0 is refused because the master has no type or parameters to copy. The base pointer into
  // devices_ stays usable because nothing is appended to devices_ before the push_back at the end.
  if (auto like = readString(t, "like", where)) {
    auto it = deviceIndex_.find(*like);
    if (it == deviceIndex_.end() || it->second == 0) {
      error(lineOf(*t.get("like")), where + "like names " + inQuotes(*like) + ", which is not an earlier device");
    } else {
      base = &devices_[it->second];
    }
  }
  // -1 marks an unknown type, and every later step that needs a type checks d.type > 0.
  d.type = -1;
  if (base != nullptr && t.get("type") == nullptr) {
    d.type = base->type;
  } else if (const toml::node* n = t.get("type")) {
    // An integer type is turned into decimal text, so typeFromName handles numbers and names
    // alike.
    std::string typeText = n->is_integer() ? std::to_string(n->value<int64_t>().value_or(-1)) : n->value<std::string>().value_or("");
    d.type = typeFromName(typeText);
    if (d.type <= 0) {
      error(lineOf(*n), where + "type " + inQuotes(typeText) + " is not a device type" +
                            didYouMean(typeText, {"DrumSynth", "Clipper", "Filter", "StereoDelay", "Distortion", "ModDelay",
                                                  "Equalizer", "CombReverb", "SamplePlayer", "PolySynth", "StereoReverb",
                                                  "GranularSampler", "Chorus"}) +
                            " (use DrumSynth, Clipper, Filter, StereoDelay, Distortion, ModDelay, Equalizer, CombReverb, "
                            "SamplePlayer, PolySynth, StereoReverb, GranularSampler or Chorus)");
      d.type = -1;
    } else if (base != nullptr && d.type != base->type) {
      error(lineOf(*n), where + "type " + typeName(d.type) + " differs from that of " + inQuotes(base->name) +
                            ", which it is like; leave the type out or drop like");
    }
  } else {
    error(line, where + "type is missing: give type = \"PolySynth\" or another device type");
  }
  // Types 18, 20 and 23 take a channel count of 0..10, defaulting to 1. Any other type takes a
  // byte 0..255 from defaultChannelByte, and std::max keeps an unknown type's -1 from reaching it.
  const bool hasChannels = d.type == 18 || d.type == 20 || d.type == 23;
  d.channels = hasChannels ? 1 : defaultChannelByte(std::max(d.type, 0));
  // Inherited values override the type's defaults, and the keys read below override them in turn.
  if (base != nullptr) {
    d.channels = base->channels;
    d.firstRow = base->firstRow;
    d.lastRow = base->lastRow;
    d.checks = base->checks;
    d.samples = base->samples;
    d.bank = base->bank;
  }
  if (auto v = readInt(t, "channels", 0, hasChannels ? 10 : 255, where)) d.channels = static_cast<int>(*v);
  // The source counts rows from 0, and the stored numbers are one higher: active = [0, 15] stores
  // firstRow 1 and lastRow 16. "always" leaves the rows as they stand, either the defaults or the
  // base's.
  if (const toml::node* n = t.get("active")) {
    const toml::array* a = n->as_array();
    std::optional<int64_t> from, to;
    if (a != nullptr && a->size() == 2) {
      from = (*a)[0].value_exact<int64_t>();
      to = (*a)[1].value_exact<int64_t>();
    }
    if (n->value<std::string>() == "always") {
    } else if (!from || !to || *from < 0 || *to < *from || *to > 65534) {
      error(lineOf(*n), where + "active must be [first, last], rows counted from 0 with 0 <= first <= last <= 65534, or \"always\"");
    } else {
      d.firstRow = static_cast<int>(*from) + 1;
      d.lastRow = static_cast<int>(*to) + 1;
    }
  }
  // Stored numbers are taken as they are, with no order check. Because this key is read after
  // active, it wins when both are given.
  if (const toml::node* n = t.get("active_stored")) {
    const toml::array* a = n->as_array();
    std::optional<int64_t> from, to;
    if (a != nullptr && a->size() == 2) {
      from = (*a)[0].value_exact<int64_t>();
      to = (*a)[1].value_exact<int64_t>();
    }
    if (!from || !to || *from < 0 || *to < 0 || *from > 65535 || *to > 65535) {
      error(lineOf(*n), where + "active_stored must be the two stored row numbers [first, last], each 0..65535");
    } else {
      d.firstRow = static_cast<int>(*from);
      d.lastRow = static_cast<int>(*to);
    }
  }
  if (auto v = readInt(t, "stream_rows", 0, 65535, where)) {
    d.streamRows = static_cast<int>(*v);
    d.streamRowsLine = lineOf(*t.get("stream_rows"));
  }
  // A value that is not a boolean is reported and then read as true.
  if (const toml::node* n = t.get("checks")) {
    if (!n->is_boolean()) error(lineOf(*n), where + "checks must be true or false");
    d.checks = n->value<bool>().value_or(true);
  }
  if (d.type > 0) {
    // Columns depend on the channel count as well as the type, so they are built only after
    // channels is settled.
    d.columns = columnsFor(d.type, d.channels);
    d.params.assign(d.columns.size(), Cell{});
    // Parameters are copied from the base only when the types match, and position by position up
    // to the shorter list, since the channel counts may differ. Note columns are left empty.
    if (base != nullptr && base->type == d.type) {
      for (size_t j = 0; j < d.params.size() && j < base->params.size(); ++j) {
        if (!d.columns[j].note) d.params[j] = base->params[j];
      }
    }
    if (const toml::node* n = t.get("params")) {
      if (const toml::table* p = n->as_table()) {
        for (auto&& [key, value] : *p) {
          const std::string k(key.str());
          auto it = std::find_if(d.columns.begin(), d.columns.end(), [&](const Column& c) { return c.name == k; });
          // The message lists only settable parameters. Note columns are skipped because they
          // cannot be written in params.
          if (it == d.columns.end()) {
            std::string list;
            std::vector<std::string> names;
            for (const Column& c : d.columns) {
              if (c.note) continue;
              list += (list.empty() ? "" : ", ") + c.name;
              names.push_back(c.name);
            }
            error(lineOf(value), where + inQuotes(k) + " is not a parameter of " + typeName(d.type) + didYouMean(k, names) +
                                     " (its parameters: " + list + ")");
            continue;
          }
          if (it->note) {
            error(lineOf(value), where + "notes are played by patterns, not set in params");
            continue;
          }
          std::string text;
          // An integer is turned into text, so cellValue parses the bare and quoted forms through
          // the same path.
          if (value.is_integer()) {
            text = std::to_string(value.value<int64_t>().value_or(-1));
          } else if (value.is_string()) {
            text = value.value<std::string>().value_or("");
            // A number in quotes reads as a byte, which for a time or a frequency is rarely meant.
            const bool bare = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            // For example, cutoff = "120" on a column with a frequency unit warns and is still
            // read as byte 120. Byte and Enum columns expect a plain number, so they get no
            // warning.
            if (bare && it->unit != Unit::Byte && it->unit != Unit::Enum) {
              std::string why;
              const std::optional<int> byte = parseValue(*it, text, &why);
              warn(lineOf(value), where + k + " = \"" + text + "\" has no unit, so it is read as byte " + text +
                                      (byte ? " (" + describeByte(*it, *byte) + ")" : std::string()) +
                                      "; give the unit (such as \"" + (byte ? describeByte(*it, *byte) : "...") +
                                      "\") or write the byte without quotes");
            }
          } else {
            error(lineOf(value), where + k + " must be a byte (120) or a value with its unit in quotes (\"2 kHz\")");
            continue;
          }
          if (auto v = cellValue(*it, text, lineOf(value), where)) {
            // The cell keeps the value's own line so that later messages can point at it.
            d.params[it - d.columns.begin()] = {*v, lineOf(value)};
          }
        }
      } else {
        error(lineOf(*n), where + "params must be a table: params = { cutoff = 120 }");
      }
    }
    if (const toml::node* n = t.get("sample")) readSamples(d, *n);
    if (const toml::node* n = t.get("bank")) readBank(d, *n);
    // A device like another inherits that device's bank, so only a device without a base must give
    // one.
    if (d.type == 23 && t.get("bank") == nullptr && base == nullptr) {
      error(line, where + "a GranularSampler needs a bank table: bank = { offset = 12345 } or bank = { wave = \"name\" }");
    }
  }
  // An unnamed device keeps its slot in devices_ but cannot be named by like or by routes.
  if (!d.name.empty()) deviceIndex_[d.name] = d.index;
  devices_.push_back(std::move(d));
}

void SourceCompiler::readSamples(DeviceSource& d, const toml::node& node) {
  const std::string where = "device " + inQuotes(d.name) + ": ";
  // Type 18 is the only type whose samples are read; any other type reports an error and keeps its
  // samples.
  if (d.type != 18) {
    error(lineOf(node), where + "only a SamplePlayer has samples");
    return;
  }
  const toml::array* list = node.as_array();
  if (list == nullptr || !list->is_array_of_tables()) {
    error(lineOf(node), where + "samples are written as [[device.sample]] tables");
    return;
  }
  // The used set catches duplicate slots. A duplicate is still stored, so the count check after
  // the loop can exceed 10 even though slots run 0..9.
  d.samples.clear();  // a device's own samples replace those of the device it is like
  std::set<int> used;
  for (const toml::node& n : *list) {
    const toml::table& t = *n.as_table();
    SampleSource s;
    s.line = lineOf(n);
    checkKeys(t, {"slot", "wav", "data", "format", "decoded_size"}, where + "sample: ");
    if (auto v = readInt(t, "slot", 0, 9, where + "sample: ")) {
      s.slot = static_cast<int>(*v);
      if (!used.insert(s.slot).second) error(s.line, where + "slot " + std::to_string(s.slot) + " is stored twice; give each sample its own slot 0..9");
    } else if (t.get("slot") == nullptr) {
      error(s.line, where + "sample: slot is missing: give slot = 0..9");
    }
    // The standard format is set before wav or data is read, so the encoder may replace it and a
    // later format key overrides both.
    s.encoded.format = standardGsmFormat();
    if (auto wav = readString(t, "wav", where + "sample: ")) {
      if (t.get("data") != nullptr) error(s.line, where + "sample: give either wav or data, not both");
      namespace fs = std::filesystem;
      // The wav path is resolved from the directory of the source file holding this line. It is
      // recorded as an input even when encoding fails.
      const std::string path = (fs::path(fileOf(s.line).path).parent_path() / *wav).string();
      result_.inputFiles.push_back(path);
      std::string why;
      if (!options_.encodeWav) {
        error(lineOf(*t.get("wav")), where + "sample: this build has no GSM encoder for WAV files; give the encoded data instead");
      } else if (!options_.encodeWav(path, &s.encoded, &why)) {
        error(lineOf(*t.get("wav")), where + "sample: " + why);
      }
    } else if (auto data = readString(t, "data", where + "sample: ")) {
      std::optional<std::vector<uint8_t>> bytes = base64Decode(*data);
      if (!bytes) {
        error(lineOf(*t.get("data")), where + "sample: data is not base64 text");
      } else {
        s.encoded.data = std::move(*bytes);
        // Each 65-byte block decodes to 640 samples, so 130 bytes give 1280. A trailing partial
        // block counts for nothing, and an explicit decoded_size replaces this estimate.
        s.encoded.decodedSize = static_cast<uint32_t>(s.encoded.data.size() / 65 * 640);
      }
    } else {
      error(s.line, where + "sample: give wav = \"file.wav\" or the encoded data = \"base64\"");
    }
    if (auto fmt = readString(t, "format", where + "sample: ")) {
      std::vector<uint8_t> block;
      std::istringstream in(*fmt);
      std::string hex;
      bool ok = true;
      while (in >> hex) {
        char* end = nullptr;
        const long v = std::strtol(hex.c_str(), &end, 16);
        // Every token must be one or two hex digits with nothing after them. A bad token is still
        // pushed, so the block is rejected as a whole below.
        ok = ok && hex.size() <= 2 && *end == 0 && v >= 0 && v <= 255;
        block.push_back(static_cast<uint8_t>(v));
      }
      if (!ok || block.size() != 20) {
        error(lineOf(*t.get("format")), where + "sample: format must be 20 bytes in hex, such as \"31 00 01 00 ...\"");
      } else {
        s.encoded.format = block;
      }
    }
    if (auto v = readInt(t, "decoded_size", 0, 4294967295LL, where + "sample: ")) s.encoded.decodedSize = static_cast<uint32_t>(*v);
    // Base64 text that decodes to no bytes reaches this point with empty data.
    if (s.encoded.data.empty() && (t.get("data") != nullptr)) error(s.line, where + "sample: the data is empty; a stored sample needs at least one byte");
    if (!s.encoded.data.empty()) {
      // An empty fault string means the format, data size and decoded size agree.
      const std::string fault = gsmRecordFault(s.encoded.format.data(), static_cast<uint32_t>(s.encoded.data.size()),
                                               s.encoded.decodedSize);
      if (!fault.empty()) error(s.line, where + "sample: " + fault + "; store GSM 6.10 blocks as the encoder writes them");
    }
    d.samples.push_back(std::move(s));
  }
  if (d.samples.size() > 10) error(lineOf(node), where + "at most 10 samples");
}

void SourceCompiler::readBank(DeviceSource& d, const toml::node& node) {
  const std::string where = "device " + inQuotes(d.name) + ": bank: ";
  // Type 23 is the only type whose bank is read; any other type reports an error and keeps its
  // bank.
  if (d.type != 23) {
    error(lineOf(node), where + "only a GranularSampler has a bank table");
    return;
  }
  const toml::table* t = node.as_table();
  if (t == nullptr) {
    error(lineOf(node), where + "bank must be a table");
    return;
  }
  // A bank table given here replaces an inherited one entirely, including its offset, root and
  // loop.
  d.bank = BankSource{};
  d.bank.line = lineOf(node);
  checkKeys(*t, {"wave", "offset", "loop", "random_reverse", "flags", "root", "loop_start", "loop_end"}, where);
  if (auto v = readInt(*t, "offset", 0, 4294967295LL, where)) d.bank.offset = static_cast<uint32_t>(*v);
  std::optional<WaveInfo> info;
  if (auto wave = readString(*t, "wave", where)) {
    std::string why;
    // An explicit offset excludes wave. It is reported here rather than letting one value silently
    // beat the other.
    if (t->get("offset") != nullptr) {
      error(lineOf(*t->get("wave")), where + "give either wave or offset, not both");
    } else if (!options_.findWave) {
      error(lineOf(*t->get("wave")), where + "this build has no sound bank listing to find " + inQuotes(*wave) + "; give offset = N instead");
    } else if ((info = options_.findWave(*wave, &why))) {
      // The wave's own key and loop unless the source gives others.
      d.bank.offset = info->offset;
      // The clamp keeps the wave's key in the same -128..127 range that an explicit root is
      // checked against.
      d.bank.root = std::clamp(info->rootKey, -128, 127);
      d.bank.loopStart = info->loopStart;
      d.bank.loopEnd = info->loopEnd;
    } else {
      error(lineOf(*t->get("wave")), where + why);
    }
  } else if (t->get("offset") == nullptr) {
    error(d.bank.line, where + "give the sound with wave = \"name\" or offset = N");
  }
  int loopMode = 0;
  if (const toml::node* n = t->get("loop")) {
    static const char* kModes[] = {"one_shot", "loop", "back_and_forth", "one_shot_3"};
    std::optional<int64_t> num = n->value_exact<int64_t>();
    std::string text = n->value<std::string>().value_or("");
    // -1 stands for no match. The value is accepted as a mode name, at its index in kModes, or as
    // an integer 0..3.
    loopMode = -1;
    for (int i = 0; i < 4; ++i) {
      if (text == kModes[i]) loopMode = i;
    }
    if (num && *num >= 0 && *num <= 3) loopMode = static_cast<int>(*num);
    if (loopMode < 0) {
      error(lineOf(*n), where + "loop must be \"one_shot\", \"loop\", \"back_and_forth\" or 0..3");
      loopMode = 0;
    }
  }
  bool randomReverse = true;
  if (const toml::node* n = t->get("random_reverse")) {
    if (!n->is_boolean()) error(lineOf(*n), where + "random_reverse must be true or false");
    randomReverse = n->value<bool>().value_or(true);
  }
  // Bits 0 and 1 hold the loop mode, and bit 2 is set when random_reverse is false: back_and_forth
  // with random_reverse = false gives 2 | 4 = 6.
  d.bank.flags = loopMode | (randomReverse ? 0 : 4);
  // Raw flags replace the bits built above. Giving them alongside loop or random_reverse is
  // reported, but the raw flags are still used.
  if (auto v = readInt(*t, "flags", 0, 255, where)) {
    if (t->get("loop") || t->get("random_reverse")) error(lineOf(*t->get("flags")), where + "give either flags or loop and random_reverse, not both");
    d.bank.flags = static_cast<int>(*v);
  }
  if (auto v = readInt(*t, "root", -128, 127, where)) d.bank.root = static_cast<int>(*v);
  if (auto v = readInt(*t, "loop_start", 0, 4294967295LL, where)) d.bank.loopStart = static_cast<uint32_t>(*v);
  if (auto v = readInt(*t, "loop_end", 0, 4294967295LL, where)) d.bank.loopEnd = static_cast<uint32_t>(*v);
  // The check runs only when the wave was found by name, since only then is its length known, and
  // only for modes 1 and 2. It uses the loop points after explicit loop_start and loop_end have
  // overridden the wave's own.
  const int mode = d.bank.flags & 3;
  if (info && d.checks && (mode == 1 || mode == 2) &&
      (d.bank.loopEnd > info->samples || d.bank.loopStart >= d.bank.loopEnd)) {
    error(d.bank.line, where + "the loop " + std::to_string(d.bank.loopStart) + ".." + std::to_string(d.bank.loopEnd) +
                           " does not lie inside the wave's " + std::to_string(info->samples) +
                           " samples; give loop_start < loop_end <= " + std::to_string(info->samples) + " or loop = \"one_shot\"");
  }
}

}  // namespace lanterns::song
