// The device types a song image may hold: names, column layout, and how each is built.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "engine/device.h"

namespace lanterns {

using DeviceFactory = std::unique_ptr<Device> (*)(const DeviceChunk& chunk, DeviceEnv& env);
// Checks what only the device type knows about its payload (beyond the framing). On a fault it
// fills `error` and returns false; `offset` gets the fault's position relative to the payload.
using DeviceValidator = bool (*)(const DeviceChunk& chunk, size_t* offset, std::string* error);

// The type numbers of the devices an image may hold.
enum DeviceType : int {
  kMaster = 0,
  kDrumSynth = 1,
  kClipper = 2,
  kFilter = 4,
  kStereoDelay = 5,
  kDistortion = 6,
  kModDelay = 8,
  kEqualizer = 9,
  kCombReverb = 16,
  kSamplePlayer = 18,
  kPolySynth = 20,
  kStereoReverb = 22,
  kGranularSampler = 23,
  kChorus = 24,
};

struct DeviceTypeInfo {
  int type;
  const char* name;
  bool generator;             // renders inside its active row range without input
  DeviceFactory create;       // null while this build cannot render the type
  DeviceValidator validate;   // null when the framing says all
};

// Fixed columns and columns per channel for every type number 0..25; the numbers without a name
// hold no device an image may use.
inline constexpr int kColumnLayout[26][2] = {
    {5, 0},   // 0 master
    {14, 3},  // 1 DrumSynth
    {2, 0},   // 2 Clipper
    {10, 1},  // 3
    {3, 0},   // 4 Filter
    {10, 0},  // 5 StereoDelay
    {3, 0},   // 6 Distortion
    {17, 1},  // 7
    {3, 0},   // 8 ModDelay
    {9, 0},   // 9 Equalizer
    {5, 2},   // 10
    {1, 1},   // 11
    {1, 1},   // 12
    {3, 0},   // 13
    {1, 1},   // 14
    {3, 0},   // 15
    {5, 0},   // 16 CombReverb
    {13, 1},  // 17
    {0, 5},   // 18 SamplePlayer
    {8, 0},   // 19
    {29, 1},  // 20 PolySynth
    {16, 1},  // 21
    {5, 0},   // 22 StereoReverb
    {17, 1},  // 23 GranularSampler
    {8, 0},   // 24 Chorus
    {3, 0},   // 25
};

// Every type that may occur in an image, with its name and generator flag: the one list of them.
std::span<const DeviceTypeInfo> deviceTypes();
// The entry of a type that may occur in an image, or null.
const DeviceTypeInfo* deviceTypeInfo(int type);

// Whether the activity rule treats the type as a generator (its table entry says).
bool isGeneratorType(int type);
// Delays and reverbs render every block to keep their tails going.
bool isAlwaysActiveType(int type);

}  // namespace lanterns
