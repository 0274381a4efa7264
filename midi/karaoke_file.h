// Karaoke MIDI files in the XF layout: a format-0 song at 480 ticks per quarter note whose
// single "MTrk" chunk is followed by an "XFIH" information chunk and an "XFKM" chunk with
// the lyric syllables as lyric metas (type 05, Shift-JIS, one syllable each). Readers that
// know only "MTrk" skip the two XF chunks; the header counts one track.
//
// BuildKaraokeFile rewrites the arrangement engine's file as such a file, timing the
// song's syllables from its melody cells. Reading never trusts the image: every chunk
// length is checked against the bytes present and the fixed capacities; a missing or
// broken chunk gives XFDT 0x2F000001 (or status 0) and the song keeps what was read.
//
// Not thread-safe: one thread builds, reads or saves a karaoke file at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_file.h"
#include "platform/message_sink.h"

namespace vmp {

class CSongData;

namespace xfdt {
inline constexpr uint32_t kNotKaraokeFile = 0x2F000001;
inline constexpr uint32_t kInternal = 0x2F000002;
inline constexpr uint32_t kNoMasterVolume = 0x2F000003;  // a warning; saving goes on
// Not in the message table: shown with the general text. A chunk runs past the end of the
// file; what the file holds of it is kept.
inline constexpr uint32_t kTruncated = 0x2F000004;
}  // namespace xfdt

const ModuleTable& XfdtTable();
// Shows "XFDT%08X %s" (with " [detail]" when a detail is given). Any thread.
void ReportXfdt(uint32_t code, std::string_view detail = {});

// Ticks per quarter note of a karaoke file.
inline constexpr int kKaraokeDivision = 480;
// The data bytes of the "XFIH" chunk as built: a text meta "XFln:" and End of Track.
inline constexpr uint8_t kXfihData[13] = {0x00, 0xFF, 0x01, 0x05, 0x58, 0x46, 0x6C,
                                          0x6E, 0x3A, 0x00, 0xFF, 0x2F, 0x00};

class CXfKaraokeFile : public CMidiFile0 {
 public:
  // A song of a note-form copy of `track`; takes ownership of the raw-form lyric track and
  // builds the "XFIH" chunk.
  CXfKaraokeFile(const CMidiTrack& track, std::unique_ptr<CMidiTrack> lyricTrack, int division);
  // The same, of the track itself, taken over.
  CXfKaraokeFile(std::unique_ptr<CMidiTrack> track, std::unique_ptr<CMidiTrack> lyricTrack,
                 int division);
  // Loads the file (an empty path asks the installed chooser for one) and parses it when
  // anything was read. With `status`, *status receives 1 on success and 0 for a missing
  // chunk, and a format-1 file is read by merging it; without, failures show XFDT messages.
  CXfKaraokeFile(const std::string& path, int yieldMs, int* status);
  ~CXfKaraokeFile() override;

  // Reads the image: header, "MTrk" (to the note form), "XFIH", "XFKM". True on success.
  bool Parse(int yieldMs, int* status);
  // Writes header, main track, "XFIH" and "XFKM" to the file (an empty path asks for one)
  // and leaves the main track in the form it had, or, without `restoreForms`, its tracks as
  // written chunks (for a file that is done with). False when nothing complete was written.
  bool Save(const std::string& path, bool restoreForms = true,
            WriteSync sync = WriteSync::Durable);
  // Whether every note follows a full master volume after the last reset (fix inserts one).
  bool CheckVolume(bool fix);
  // End of Track with `delta` on the lyric track and on the main track (where missing).
  void AddEndOfTracks(int delta);
  // Rewrites every lyric meta: "]" is deleted, "[" is deleted with the character before it
  // ("漢[かん]" becomes "かん"). A "[" with nothing before it is deleted alone.
  void RemoveLyricBrackets();

  CMidiTrack* LyricTrack() { return lyricTrack.get(); }
  const CMidiTrack* LyricTrack() const { return lyricTrack.get(); }
  const CMidiTrack* XfihTrack() const { return xfihTrack.get(); }
  // The complete "XFIH" chunk (header included) as read or built.
  const std::vector<uint8_t>& XfihBytes() const { return xfihBytes; }

  int32_t yieldMs = 0;

 private:
  void BuildXfih();

  std::vector<uint8_t> xfihBytes;
  std::unique_ptr<CMidiTrack> lyricTrack;
  std::unique_ptr<CMidiTrack> xfihTrack;
};

// One lyric meta as the timing places it: its delta from the previous one and the text.
struct KaraokeLyric {
  int delta = 0;
  std::string text;
};

// The song's syllables timed at 480 ticks per quarter note (a half beat is 240 ticks),
// walking every beat of `song` as it stands (remove its "Skip" beats first). With
// `subdivision` 3 (triplet feel) beats whose two cells both have two positions swing.
// `trailingTicks` receives the ticks after the last lyric.
std::vector<KaraokeLyric> TimeKaraokeLyrics(const CSongData& song, int subdivision,
                                            int& trailingTicks);

// Rewrites the arranged file at `path` as a karaoke file: resolution 480, channels 1 and 0
// exchanged, the song's lyrics (its "Skip" beats left out) in the "XFKM" chunk, GM System
// On first at its tick. `subdivision` is the current style's (3: triplet feel).
// False when the file could not be rewritten (reported).
bool BuildKaraokeFile(const CSongData& song, const std::string& path, int subdivision);
// The same of the arranged file's image in memory, written to `path` (replaced atomically).
// When no karaoke file can be built, the arranged file is written as it is and the result
// is false.
bool BuildKaraokeFile(const CSongData& song, std::span<const uint8_t> arrangedFile,
                      const std::string& path, int subdivision);

}  // namespace vmp
