// The time from saving a song source to its new version entering the ring, as `kbx play --watch`
// takes it in: the file's notification, the settling wait, the compiler, the rows rendered
// unheard and the switch. The ring is played by a simulated card at real speed. Three edits at
// the start, middle and end of the song: one that changes the song from its first row on (the
// master volume: every row must be rendered again), one that changes only what is still to come
// (the song's length: the playing engine takes the new version over at the next row), and one
// that changes notes a few bars behind the playing row (brought on from the trailing engine).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include <unistd.h>

#include "engine/task_graph.h"
#include "host/system_dir.h"
#include "host/virtual_audio_output.h"
#include "tools/file_watch.h"
#include "tools/kbx_commands.h"
#include "tools/live_player.h"
#include "tools/song_input.h"

namespace fs = std::filesystem;
using namespace lanterns;
using Clock = std::chrono::steady_clock;

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One save while playing from `row`, once `due` says so of the playing row (or after 60 s); the
// saved text comes from `edit`. Seconds from the save to the switch, or -1.
double measure(const std::string& source, const std::function<std::string()>& edit, uint32_t row, int threads,
               const std::function<bool(int, double)>& due) {
  const std::string original = readText(source);
  const std::string bank = kbx::bankUnder(defaultSystemDir());
  std::vector<std::string> files;
  std::string message;
  std::shared_ptr<const SongImage> image = kbx::compileSourceVersion(source, bank, &files, &message);
  if (!image) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return -1;
  }
  VirtualAudioOutput output;
  EngineOptions options;
  options.systemDir = defaultSystemDir();
  options.warnings = false;
  kbx::LivePlayer::Range range;
  range.from = row;
  range.trailRows = 64;  // as kbx play --watch keeps
  std::string error;
  std::unique_ptr<kbx::LivePlayer> live = kbx::LivePlayer::create(output, image, options, threads, range, &error);
  if (!live) return -1;
  kbx::FileWatch watch;
  watch.watch(files);
  live->start();
  const Clock::time_point begin = Clock::now();
  auto playTo = [&](Clock::time_point now) {
    const int64_t frames = std::chrono::duration_cast<std::chrono::microseconds>(now - begin).count() * 441 / 10000;
    output.setCursor(static_cast<int>(frames % AudioOutput::kRingFrames));
  };
  while (!due(live->player().rowsStarted(), std::chrono::duration<double>(Clock::now() - begin).count()) &&
         Clock::now() - begin < std::chrono::seconds(60)) {
    playTo(Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string edited = edit();
  if (edited == original) {
    live->stop();
    return -1;
  }
  { std::ofstream(source) << edited; }
  const Clock::time_point saved = Clock::now();
  const int before = live->player().switches();
  bool pending = false;
  Clock::time_point lastChange;
  double took = -1;
  while (Clock::now() - saved < std::chrono::seconds(60)) {
    playTo(Clock::now());
    if (watch.changed()) {
      pending = true;
      lastChange = Clock::now();
    }
    if (pending && Clock::now() - lastChange >= std::chrono::milliseconds(80)) {
      pending = false;
      std::shared_ptr<const SongImage> next = kbx::compileSourceVersion(source, bank, &files, &message);
      live->reload([next](std::string*) { return next; });
    }
    if (live->player().switches() != before) {
      took = std::chrono::duration<double>(Clock::now() - saved).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  live->stop();
  for (const std::string& m : live->takeMessages()) std::fprintf(stderr, "  %s\n", m.c_str());
  { std::ofstream(source) << original; }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reload_latency SOURCE.toml [THREADS]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  // A copy of the source's folder, so that the song's own files are never touched.
  const fs::path dir = fs::temp_directory_path() / ("reload_latency_" + std::to_string(::getpid()));
  fs::copy(fs::path(argv[1]).parent_path(), dir, fs::copy_options::recursive);
  const std::string source = (dir / fs::path(argv[1]).filename()).string();
  const std::string text = readText(source);

  std::vector<std::string> files;
  std::string message;
  std::shared_ptr<const SongImage> image =
      kbx::compileSourceVersion(source, kbx::bankUnder(defaultSystemDir()), &files, &message);
  if (!image) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 2;
  }
  const uint32_t rows = image->songRows();
  std::smatch m;
  // The length edit: one row more.
  std::string longer = text;
  if (std::regex_search(text, m, std::regex("\\nrows = ([0-9]+)"))) {
    longer = m.prefix().str() + "\nrows = " + std::to_string(std::stoul(m[1].str()) + 1) + m.suffix().str();
  }
  // The volume edit: the master's volume at the first row, 253 instead of what it was (254 by default).
  std::string quieter = text;
  if (std::regex_search(text, m, std::regex("grid = \"\"\"\n(;[^\n]*\n)?[^ \n]+"))) {
    quieter = m.prefix().str() + "grid = \"\"\"\n" + m[1].str() + "253" + m.suffix().str();
  }
  // The edit behind the playhead: the first arrangement entry of notes at least 150 rows after
  // the start (time for the trailing engine to be made), a semitone up, saved once the playing
  // row is 8 rows past it; the rows before it stay as they were.
  struct Entry {
    long row;
    size_t nameEnd;
  };
  std::vector<Entry> entries;
  const std::regex entry("\"([0-9]+)((?:\\s+x[0-9]+)?\\s+)((?:arp|chords|stab|melody|bassline)[a-z_0-9]*)(?![a-z_0-9:@])");
  // Patterns that only move a filter or stop voices play no notes to transpose; an entry already
  // transposed or placed on another device is passed over.
  const std::regex noNotes("_(open|closed|wide|off|sweep)$");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it) {
    if (std::regex_search((*it)[3].str(), noNotes)) continue;
    entries.push_back({std::stol((*it)[1].str()), static_cast<size_t>(it->position(3) + it->length(3))});
  }
  std::printf("song %s, %u rows, %d threads\n", argv[1], rows, threads > 0 ? threads : allCores());
  std::printf("%-8s %8s %18s %22s %18s\n", "where", "row", "volume (all rows)", "behind the playhead", "length (to come)");
  const std::pair<const char*, uint32_t> places[] = {{"start", 16}, {"middle", rows / 2}, {"end", rows - 500}};
  for (const auto& [name, row] : places) {
    // Half a second of playing, then the save.
    auto halfSecond = [](int, double seconds) { return seconds >= 0.5; };
    const double a = measure(source, [&] { return quieter; }, row, threads, halfSecond);
    const Entry* e = nullptr;
    for (const Entry& x : entries) {
      if (x.row >= static_cast<long>(row) + 150 && (e == nullptr || x.row < e->row)) e = &x;
    }
    double b = -1;
    if (e != nullptr) {
      const std::string behind = text.substr(0, e->nameEnd) + ":+1" + text.substr(e->nameEnd);
      b = measure(source, [&] { return behind; }, row, threads, [e](int playing, double) { return playing >= e->row + 8; });
    }
    const double c = measure(source, [&] { return longer; }, row, threads, halfSecond);
    std::printf("%-8s %8u %16.2f s %14.2f s (row %ld) %16.2f s\n", name, row, a, b, e ? e->row : -1L, c);
  }
  fs::remove_all(dir);
  return 0;
}
