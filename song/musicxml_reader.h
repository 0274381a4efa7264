// MusicXML lead sheets read into a song document: `.musicxml` / `.xml` scores (partwise, or
// timewise regrouped into partwise) and compressed `.mxl` archives (the root file named by
// META-INF/container.xml). The song is built in memory as a `.mwd` file would give it:
// credits, tempo, key, meter, the chord of every beat from the chord symbols, the melody of
// the first part's first voice on the eighth-note cells with the syllables of verse 1 in
// Shift-JIS, repeats and endings played out in order.
//
// The document's capacities hold whatever the score says: 1024 beats, two cells per beat,
// three sub-slots per cell, 7-byte syllables and chord names, 63-byte credits. What does not
// fit is cut and named in the report; nothing is written past a table. Reading never trusts
// the input: sizes are bounded, archives are read through libzip with a bound on every
// entry, and XML is parsed by pugixml without fetching anything.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vmp {

class CSongData;

struct MusicXmlReport {
  bool read = false;
  std::string error;                    // why the score was refused (read == false)
  std::vector<std::string> cuts;        // what did not fit the document and was cut
  std::vector<std::string> approximations;  // what was laid on the document's nearest terms
  int measuresPlayed = 0;               // measures in playing order (repeats unrolled)
  int chordSymbols = 0;                 // chord symbols read
  int approximatedChords = 0;           // of those, kinds mapped to the nearest the document has
  int syllables = 0;                    // syllables of verse 1 placed
};

// Largest score or archive read, and largest file taken out of an archive.
inline constexpr size_t kMaxMusicXmlBytes = size_t(64) << 20;

// True for the extensions read as MusicXML: .musicxml, .xml, .mxl (any case).
bool IsMusicXmlPath(std::string_view path);
// True for every song file the program opens: .mwd and the MusicXML extensions.
bool IsSongPath(std::string_view path);

// Reads a score or an `.mxl` archive (told apart by its bytes, not its name) into `song`.
// On failure the song is left as it was and report.error says why.
MusicXmlReport ReadMusicXml(std::span<const uint8_t> bytes, CSongData& song);
// Reads the file at `path` (at most kMaxMusicXmlBytes) as above; the song keeps the path.
MusicXmlReport ReadMusicXmlFile(const std::string& path, CSongData& song);

}  // namespace vmp
