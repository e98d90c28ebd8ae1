// The full piece: its program name, banner and WAV file name.
#pragma once

namespace lanterns::song {

inline constexpr char kProgramName[] = "lanterns-full";
inline constexpr char kBanner[] = "\n \"Paper Lanterns\"\n by Morvik / Halyard\n Meridian 2020\n\n";
inline constexpr char kWavName[] = "morvik_-_paper_lanterns.wav";

}  // namespace lanterns::song
