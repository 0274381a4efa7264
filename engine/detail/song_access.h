// The song document for units that also see the style record. Both headers declare a
// `vmp::KeyMode` (the song's 0/1 and the style's 1/2); here the song's one is read under
// the name SongKeyMode so that one unit can include both. Include this header instead of
// song/song_data.h wherever styles/style_params.h is visible too.
#pragma once

#define KeyMode SongKeyMode
#include "song/song_data.h"
#undef KeyMode
