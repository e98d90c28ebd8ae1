// The compo edit: its program name, banner and WAV file name.
#pragma once

namespace lanterns::song {

inline constexpr char kProgramName[] = "lanterns-edit";
inline constexpr char kBanner[] =
    "\n \"Paper Lanterns\" (compo edit)\n by Morvik / Halyard\n Meridian 2020\n\n";
inline constexpr char kWavName[] = "morvik_-_paper_lanterns_(compo_edit).wav";

}  // namespace lanterns::song
