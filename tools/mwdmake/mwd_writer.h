// Writes a song document as a `.mwd` file image in any of the six layouts. Used by the
// song-file authoring tool and by tests; the player itself never saves songs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "song/song_data.h"

namespace vmp {

// The layout whose size is `size`, if it is one of the six.
std::optional<SongLayout> LayoutOfSize(uint64_t size);

// The file bytes of `song` in `layout`. Fields the layout has no room for are left out
// (see LayoutLosses); reserved blocks are zero.
std::vector<uint8_t> WriteSongImage(const CSongData& song, SongLayout layout);

// What `layout` cannot keep of `song` (one English sentence each); empty when nothing is
// lost. Only the song's own beats (bars x beats per bar) are examined.
std::vector<std::string> LayoutLosses(const CSongData& song, SongLayout layout);

}  // namespace vmp
