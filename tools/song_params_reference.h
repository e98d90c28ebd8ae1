// The parameter reference that kbx params prints, made from the compiler's own column tables.
#pragma once

#include <string>
#include <vector>

namespace lanterns::song {

struct ParamsType {
  int type;
  const char* name;
  bool instrument;
  int parameters;   // with one channel
  bool perChannel;  // whether some parameters come once per channel (note0, note1...)
};

// Every device type a song may hold, by number.
std::vector<ParamsType> paramsTypes();

// One parameter as a composer reads it: where it sits in the stream ("3", or "29+N" for channel
// N's), its name ("noteN" for every channel's), its unit, the values of bytes 0 and 254, what byte
// 0 means, and a value as a source writes it (quoted when it has a unit), which the compiler reads.
struct ParamReference {
  std::string column;
  std::string name;
  std::string unit;
  std::string range;
  std::string zero;
  std::string example;
};

std::vector<ParamReference> paramsReference(int type);

}  // namespace lanterns::song
