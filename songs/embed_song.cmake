# Writes OUT, a C++ source that holds the bytes of the song image IMAGE as the program's song,
# with the program name, banner and WAV name of the header HEADER (relative to the source tree).
file(READ "${IMAGE}" hex HEX)
string(LENGTH "${hex}" length)
if(length EQUAL 0)
  message(FATAL_ERROR "${IMAGE} is empty or missing")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.new" "// Generated from ${IMAGE}; do not edit.
#include \"host/embedded_song.h\"
#include \"${HEADER}\"

namespace lanterns {

namespace {
alignas(16) const uint8_t kImage[] = {
${bytes}
};
}  // namespace

const EmbeddedSong kEmbeddedSong = {song::kProgramName, song::kBanner, song::kWavName, kImage, sizeof kImage};

}  // namespace lanterns
")
file(RENAME "${OUT}.new" "${OUT}")
