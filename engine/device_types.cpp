// The table of device types; each device unit fills in its factory here.
#include "engine/device_types.h"

#include <array>

namespace lanterns {

// Each device unit defines its factory (and, where its payload needs more than framing, its
// validator); an entry whose factory is null is a type this build cannot render.
std::unique_ptr<Device> makeDrumSynth(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeClipper(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeFilter(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeStereoDelay(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeDistortion(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeModDelay(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeEqualizer(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeCombReverb(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeSamplePlayer(const DeviceChunk&, DeviceEnv&);
bool validateSamplePlayer(const DeviceChunk&, size_t*, std::string*);
std::unique_ptr<Device> makePolySynth(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeStereoReverb(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeGranularSampler(const DeviceChunk&, DeviceEnv&);
std::unique_ptr<Device> makeChorus(const DeviceChunk&, DeviceEnv&);

namespace {

const DeviceTypeInfo kTypes[] = {
    {kMaster, "master", false, nullptr, nullptr},
    {kDrumSynth, "DrumSynth", true, makeDrumSynth, nullptr},
    {kClipper, "Clipper", false, makeClipper, nullptr},
    {kFilter, "Filter", false, makeFilter, nullptr},
    {kStereoDelay, "StereoDelay", false, makeStereoDelay, nullptr},
    {kDistortion, "Distortion", false, makeDistortion, nullptr},
    {kModDelay, "ModDelay", false, makeModDelay, nullptr},
    {kEqualizer, "Equalizer", false, makeEqualizer, nullptr},
    {kCombReverb, "CombReverb", false, makeCombReverb, nullptr},
    {kSamplePlayer, "SamplePlayer", true, makeSamplePlayer, validateSamplePlayer},
    {kPolySynth, "PolySynth", true, makePolySynth, nullptr},
    {kStereoReverb, "StereoReverb", false, makeStereoReverb, nullptr},
    {kGranularSampler, "GranularSampler", true, makeGranularSampler, nullptr},
    {kChorus, "Chorus", false, makeChorus, nullptr},
};

}  // namespace

std::span<const DeviceTypeInfo> deviceTypes() { return kTypes; }

const DeviceTypeInfo* deviceTypeInfo(int type) {
  for (const DeviceTypeInfo& info : kTypes) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

bool isGeneratorType(int type) {
  // Asked for every device in every block: the table's flags by type number.
  static const std::array<bool, 256> generator = [] {
    std::array<bool, 256> g{};
    for (const DeviceTypeInfo& info : kTypes) g[info.type] = info.generator;
    return g;
  }();
  return type >= 0 && type < 256 && generator[type];
}

bool isAlwaysActiveType(int type) { return type == kStereoDelay || type == kCombReverb || type == kStereoReverb; }

}  // namespace lanterns
