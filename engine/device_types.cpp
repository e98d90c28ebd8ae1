// The table of device types; each device unit fills in its factory here.
#include "engine/device_types.h"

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
    {0, "master", false, nullptr, nullptr},

    {1, "DrumSynth", true, makeDrumSynth, nullptr},

    {2, "Clipper", false, makeClipper, nullptr},

    {4, "Filter", false, makeFilter, nullptr},

    {5, "StereoDelay", false, makeStereoDelay, nullptr},

    {6, "Distortion", false, makeDistortion, nullptr},

    {8, "ModDelay", false, makeModDelay, nullptr},

    {9, "Equalizer", false, makeEqualizer, nullptr},

    {16, "CombReverb", false, makeCombReverb, nullptr},

    {18, "SamplePlayer", true, makeSamplePlayer, validateSamplePlayer},

    {20, "PolySynth", true, makePolySynth, nullptr},

    {22, "StereoReverb", false, makeStereoReverb, nullptr},

    {23, "GranularSampler", true, makeGranularSampler, nullptr},

    {24, "Chorus", false, makeChorus, nullptr},
};

}  // namespace

const DeviceTypeInfo* deviceTypeInfo(int type) {
  for (const DeviceTypeInfo& info : kTypes) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

bool isGeneratorType(int type) {
  switch (type) {
    case 1: case 3: case 7: case 17: case 18: case 20: case 21: case 23: return true;
    default: return false;
  }
}

bool isAlwaysActiveType(int type) { return type == 5 || type == 16 || type == 22; }

}  // namespace lanterns
