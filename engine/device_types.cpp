// The table of device types; each device unit fills in its factory here.
#include "engine/device_types.h"

namespace lanterns {

namespace {

const DeviceTypeInfo kTypes[] = {
    {0, "master", false, nullptr, nullptr},
    {1, "DrumSynth", true, nullptr, nullptr},
    {2, "Clipper", false, nullptr, nullptr},
    {4, "Filter", false, nullptr, nullptr},
    {5, "StereoDelay", false, nullptr, nullptr},
    {6, "Distortion", false, nullptr, nullptr},
    {8, "ModDelay", false, nullptr, nullptr},
    {9, "Equalizer", false, nullptr, nullptr},
    {16, "CombReverb", false, nullptr, nullptr},
    {18, "SamplePlayer", true, nullptr, nullptr},
    {20, "PolySynth", true, nullptr, nullptr},
    {22, "StereoReverb", false, nullptr, nullptr},
    {23, "GranularSampler", true, nullptr, nullptr},
    {24, "Chorus", false, nullptr, nullptr},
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
