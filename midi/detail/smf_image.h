// Helpers shared by the format-0 and format-1 songs: the file header and the walk over
// the chunks of an image.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "midi/midi_track.h"

namespace vmp::detail {

struct SmfHeader {
  int format = 0;
  int trackCount = 0;
  int division = 0;
};

enum class HeaderStatus { Ok, NotMidi };

// Removes a 128-byte Mac binary header in front of "MThd", checks "MThd" and reads the
// format, track count and division at offsets 8, 10 and 12 (the length field is not
// read). The buffer's cursor is left at offset 14.
HeaderStatus ReadSmfHeader(CMidiBuffer& buffer, SmfHeader& out);

// Writes "MThd", 6, format, track count and division at the start of the buffer (which
// holds at least 14 bytes); used becomes 14.
void WriteSmfHeader(CMidiBuffer& buffer, int format, int trackCount, int division);

enum class ChunkStatus { Read, Truncated, End };

// Reads the next track chunk at or after the buffer's cursor, skipping chunks with other
// tags (reported once through MDTK 0x0D000007 per call of the walk's owner via
// `unknownReported`). A chunk that runs past the image is read as far as the image goes
// (Truncated). The cursor moves past the chunk. The track gets an End of Track when its
// events do not end with one. End when no chunk header is left. With `noteForm` the track
// may come in the note form instead (see CMidiTrack's noteForm constructor).
ChunkStatus ReadNextTrack(CMidiBuffer& buffer, int trackCapacity, int yieldMs,
                          bool& unknownReported, std::unique_ptr<CMidiTrack>& track,
                          bool noteForm = false);

// Appends the track's built chunk to the buffer when it fits; false otherwise.
bool AppendChunk(CMidiBuffer& buffer, const CMidiTrack& track);

// A copy of the track in whatever form it is (the events and the form; not the chunk).
std::unique_ptr<CMidiTrack> CopyTrack(const CMidiTrack& source, int capacity);

}  // namespace vmp::detail
