// Entry of the song programs; the song itself comes from the source generated for each program.
#include "host/embedded_song.h"

int main(int argc, char** argv) { return lanterns::runSongProgram(lanterns::kEmbeddedSong, argc, argv); }
