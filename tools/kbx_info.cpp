// kbx info: what a song image (or the image a source compiles to) holds, as text or JSON.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/device_types.h"
#include "host/system_dir.h"
#include "tools/kbx_commands.h"
#include "tools/song_decompiler.h"
#include "tools/song_input.h"

namespace lanterns::kbx {

namespace {

struct InfoArgs {
  std::string input;
  std::string systemDir = defaultSystemDir();
  bool json = false;
};

// The length is truncated to whole seconds at 44100 frames per second. For example, 132300 frames
// gives "0:03".
std::string lengthText(uint64_t frames) {
  const uint64_t seconds = frames / 44100;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

// The rows a device is active in, as the source's "active" gives them.
std::string activeText(const ChunkInfo& c) {
  // First row 0 and last row 65535 means "always". Otherwise stored rows are one above the
  // source's rows, so stored 5..8 prints "rows 4..7". Values outside that pattern print as stored.
  if (c.firstRow == 0 && c.lastRow == 65535) return "always";
  char text[48];
  if (c.firstRow >= 1 && c.lastRow >= c.firstRow) {
    std::snprintf(text, sizeof text, "rows %d..%d", c.firstRow - 1, c.lastRow - 1);
  } else {
    std::snprintf(text, sizeof text, "stored rows %d..%d", c.firstRow, c.lastRow);
  }
  return text;
}

// Escapes only quotes and backslashes; other characters are copied as they are.
std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// `names` is indexed by device number, with entry 0 for the master, so it must have at least
// deviceCount() entries.
void printText(const SongImage& img, const std::vector<std::string>& names, const std::vector<song::Section>& sections) {
  const uint64_t frames = img.framesForRows(img.songRows());
  std::printf("tempo %d, %d rows per beat, %d frames per row\n", img.tempo(), img.rowsPerBeat(),
              samplesPerRowFor(img.tempo(), img.rowsPerBeat()));
  std::printf("%u rows, %s (%llu frames)\n", img.songRows(), lengthText(frames).c_str(),
              static_cast<unsigned long long>(frames));
  std::printf("master: %d rows of row data\n", img.masterRows());
  std::printf("devices: %d, besides the master\n", img.deviceCount() - 1);
  size_t width = 4;
  // The name column is at least 4 wide and grows to fit the longest device name.
  for (int i = 1; i < img.deviceCount(); ++i) width = std::max(width, names[i].size());
  for (int i = 1; i < img.deviceCount(); ++i) {
    const ChunkInfo& c = img.chunk(i);
    // A type whose `create` is null is still listed, with a note that this build cannot run it.
    const DeviceTypeInfo* info = deviceTypeInfo(c.type);
    std::printf("  %3d  %-*s  type %2d %-16s %-18s stream rows %5d  channels %d%s\n", i, static_cast<int>(width),
                names[i].c_str(), c.type, info->name, activeText(c).c_str(), c.rows, c.channels,
                info->create ? "" : "  (not supported by this build)");
  }
  std::printf("routes: %zu\n", img.routes().size());
  for (const Route& r : img.routes()) {
    // The gain byte is shown both raw and as a fraction of 255. For example, 128 shows as 0.5020.
    std::printf("  %3d -> %3d  gain %3d (%.4f)  %s -> %s\n", r.source, r.destination, r.gain, r.gain / 255.0,
                names[r.source].c_str(), names[r.destination].c_str());
  }
  std::printf("order:");
  // The order lists deviceCount() - 1 entries.
  for (int k = 0; k + 1 < img.deviceCount(); ++k) std::printf(" %d", img.order(k));
  std::printf("\n");
  // The text report has a sections block only when there are sections; the JSON always has its
  // "sections" key.
  if (!sections.empty()) {
    std::printf("sections: %zu\n%s", sections.size(), song::formatSections(sections, img.rowsPerBeat(), false).c_str());
  }
}

void printJson(const SongImage& img, const std::vector<std::string>& names, const std::vector<song::Section>& sections) {
  const uint64_t frames = img.framesForRows(img.songRows());
  std::printf("{\n  \"tempo\": %d,\n  \"rowsPerBeat\": %d,\n  \"framesPerRow\": %d,\n", img.tempo(),
              img.rowsPerBeat(), samplesPerRowFor(img.tempo(), img.rowsPerBeat()));
  std::printf("  \"rows\": %u,\n  \"frames\": %llu,\n  \"length\": \"%s\",\n  \"masterRows\": %d,\n",
              img.songRows(), static_cast<unsigned long long>(frames), lengthText(frames).c_str(),
              img.masterRows());
  std::printf("  \"devices\": [");
  for (int i = 1; i < img.deviceCount(); ++i) {
    const ChunkInfo& c = img.chunk(i);
    const DeviceTypeInfo* info = deviceTypeInfo(c.type);
    // Devices start at index 1, so every device after the first is preceded by a comma.
    std::printf("%s\n    {\"index\": %d, \"name\": %s, \"type\": %d, \"typeName\": \"%s\", \"always\": %s, "
                "\"firstRow\": %d, \"lastRow\": %d, \"streamRows\": %d, \"channels\": %d, \"supported\": %s}",
                i > 1 ? "," : "", i, jsonText(names[i]).c_str(), c.type, info->name,
                c.firstRow == 0 && c.lastRow == 65535 ? "true" : "false", c.firstRow, c.lastRow, c.rows, c.channels,
                info->create ? "true" : "false");
  }
  std::printf("\n  ],\n  \"routes\": [");
  bool first = true;
  for (const Route& r : img.routes()) {
    std::printf("%s\n    {\"source\": %d, \"destination\": %d, \"gain\": %d}", first ? "" : ",", r.source,
                r.destination, r.gain);
    first = false;
  }
  std::printf("\n  ],\n  \"order\": [");
  for (int k = 0; k + 1 < img.deviceCount(); ++k) std::printf("%s%d", k ? ", " : "", img.order(k));
  std::printf("],\n  \"sections\": %s\n}\n", song::formatSections(sections, img.rowsPerBeat(), true).c_str());
}

}  // namespace

void addInfoCommand(CLI::App& app) {
  auto args = std::make_shared<InfoArgs>();
  CLI::App* cmd = app.add_subcommand("info", "Show the timing, devices, routes and order of a song image or source");
  cmd->add_option("SONG", args->input, "Song image, or song source (.toml), whose device names are then shown")->required();
  cmd->add_option("--system-dir", args->systemDir, "Folder whose drivers/gm.dls a source's wave names are looked up in")
      ->capture_default_str();
  cmd->add_flag("--json", args->json, "Print JSON instead of text");
  // A source's wave names are looked up in the bank under the given system folder. If loading
  // fails, the status is 2.
  cmd->callback([args] {
    std::optional<SongInput> input = loadSongInput(args->input, bankUnder(args->systemDir));
    if (!input) {
      exitStatus() = 2;
      return;
    }
    // An image carries no names: it gets those that kbx decompile would give.
    const std::vector<std::string> names =
        input->fromSource ? input->deviceNames : song::decompiledDeviceNames(input->image);
    if (args->json) {
      printJson(input->image, names, input->sections);
    } else {
      printText(input->image, names, input->sections);
    }
  });
}

}  // namespace lanterns::kbx
