// Lyric and credit texts of a MusicXML score on their way to Shift-JIS fields.
#pragma once

#include <string>
#include <string_view>

namespace vmp::detail {

// Letters with marks that Shift-JIS lacks become their base letters (ő o, ł l, ß ss, œ oe,
// ș s), combining marks go, and a no-break space becomes a blank: UTF-8 in and out.
std::string FoldLatin(std::string_view utf8);

// "1. Oh" -> "Oh": a verse number written before the first syllable.
std::string StripVerseNumber(const std::string& text);

}  // namespace vmp::detail
