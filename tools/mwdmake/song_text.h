// The readable song description that the authoring tool turns into a `.mwd` file (format:
// tools/mwdmake/README.md). UTF-8 in; the document's texts come out as Shift-JIS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "song/song_data.h"

namespace vmp {

struct SongTextError {
  int line = 0;  // 1-based; 0 for the text as a whole
  std::string message;
  std::string ToString() const;
};

// Builds `song` from the description. On failure returns false and fills `error` (the
// song's contents are then unspecified). `layout` receives a "layout:" line's value.
bool ParseSongText(std::string_view text, CSongData& song, std::optional<SongLayout>& layout,
                   SongTextError& error);

}  // namespace vmp
