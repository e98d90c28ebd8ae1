// The device types a song image may hold: names, column layout, and how each is built.
#pragma once

#include <memory>
#include <string>

#include "engine/device.h"

namespace lanterns {

using DeviceFactory = std::unique_ptr<Device> (*)(const DeviceChunk& chunk, DeviceEnv& env);
// Checks what only the device type knows about its payload (beyond the framing). On a fault it
// fills `error` and returns false; `offset` gets the fault's position relative to the payload.
using DeviceValidator = bool (*)(const DeviceChunk& chunk, size_t* offset, std::string* error);

struct DeviceTypeInfo {
  int type;
  const char* name;
  bool generator;             // renders inside its active row range without input
  DeviceFactory create;       // null while this build cannot render the type
  DeviceValidator validate;   // null when the framing says all
};

// Fixed columns and columns per channel for every type number 0..25.
inline constexpr int kColumnLayout[26][2] = {
    {5, 0},  {14, 3}, {2, 0}, {10, 1}, {3, 0},  {10, 0}, {3, 0},  {17, 1}, {3, 0},
    {9, 0},  {5, 2},  {1, 1}, {1, 1},  {3, 0},  {1, 1},  {3, 0},  {5, 0},  {13, 1},
    {0, 5},  {8, 0},  {29, 1}, {16, 1}, {5, 0}, {17, 1}, {8, 0},  {3, 0}};

// The entry of a type that may occur in an image (0, 1, 2, 4, 5, 6, 8, 9, 16, 18, 20, 22, 23,
// 24), or null.
const DeviceTypeInfo* deviceTypeInfo(int type);

// Whether the activity rule treats the type as a generator (1, 3, 7, 17, 18, 20, 21, 23).
bool isGeneratorType(int type);
// Delays and reverbs (5, 16, 22) render every block to keep their tails going.
bool isAlwaysActiveType(int type);

}  // namespace lanterns
