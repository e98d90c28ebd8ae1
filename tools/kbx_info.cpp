// kbx info: what a song image holds, as text or JSON.
#include <cstdio>
#include <string>

#include "engine/device_types.h"
#include "tools/image_file.h"
#include "tools/kbx_commands.h"

namespace lanterns::kbx {

namespace {

struct InfoArgs {
  std::string image;
  bool json = false;
};

std::string lengthText(uint64_t frames) {
  const uint64_t seconds = frames / 44100;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
  return text;
}

void printText(const SongImage& img) {
  const uint64_t frames = img.framesForRows(img.songRows());
  std::printf("tempo %d, %d rows per beat, %d samples per row\n", img.tempo(), img.rowsPerBeat(),
              samplesPerRowFor(img.tempo(), img.rowsPerBeat()));
  std::printf("%u rows, %s (%llu frames)\n", img.songRows(), lengthText(frames).c_str(),
              static_cast<unsigned long long>(frames));
  std::printf("master: %d rows of row data\n", img.masterRows());
  std::printf("devices: %d\n", img.deviceCount());
  for (int i = 1; i < img.deviceCount(); ++i) {
    const ChunkInfo& c = img.chunk(i);
    const DeviceTypeInfo* info = deviceTypeInfo(c.type);
    std::printf("  %3d  type %2d %-16s rows %5d..%-5d  stream rows %5d  channels %d%s\n", i, c.type, info->name,
                c.firstRow, c.lastRow, c.rows, c.channels, info->create ? "" : "  (not supported by this build)");
  }
  std::printf("routes: %zu\n", img.routes().size());
  for (const Route& r : img.routes()) {
    std::printf("  %3d -> %3d  gain %3d (%.4f)\n", r.source, r.destination, r.gain, r.gain / 255.0);
  }
  std::printf("order:");
  for (int k = 0; k + 1 < img.deviceCount(); ++k) std::printf(" %d", img.order(k));
  std::printf("\n");
}

void printJson(const SongImage& img) {
  const uint64_t frames = img.framesForRows(img.songRows());
  std::printf("{\n  \"tempo\": %d,\n  \"rowsPerBeat\": %d,\n  \"samplesPerRow\": %d,\n", img.tempo(),
              img.rowsPerBeat(), samplesPerRowFor(img.tempo(), img.rowsPerBeat()));
  std::printf("  \"rows\": %u,\n  \"frames\": %llu,\n  \"length\": \"%s\",\n  \"masterRows\": %d,\n",
              img.songRows(), static_cast<unsigned long long>(frames), lengthText(frames).c_str(),
              img.masterRows());
  std::printf("  \"devices\": [");
  for (int i = 1; i < img.deviceCount(); ++i) {
    const ChunkInfo& c = img.chunk(i);
    const DeviceTypeInfo* info = deviceTypeInfo(c.type);
    std::printf("%s\n    {\"index\": %d, \"type\": %d, \"name\": \"%s\", \"firstRow\": %d, \"lastRow\": %d, "
                "\"streamRows\": %d, \"channels\": %d, \"supported\": %s}",
                i > 1 ? "," : "", i, c.type, info->name, c.firstRow, c.lastRow, c.rows, c.channels,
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
  std::printf("]\n}\n");
}

}  // namespace

void addInfoCommand(CLI::App& app) {
  auto args = std::make_shared<InfoArgs>();
  CLI::App* cmd = app.add_subcommand("info", "Show the timing, devices, routes and order of a song image");
  cmd->add_option("IMAGE", args->image, "Song image file")->required();
  cmd->add_flag("--json", args->json, "Print JSON instead of text");
  cmd->callback([args] {
    std::optional<SongImage> image = loadImageFile(args->image);
    if (!image) {
      exitStatus() = 2;
      return;
    }
    if (args->json) {
      printJson(*image);
    } else {
      printText(*image);
    }
  });
}

}  // namespace lanterns::kbx
