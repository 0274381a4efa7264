// The singing converter: turns the melody and lyrics of a karaoke file into sung notes,
// one per syllable, with kana, phonemes and a consonant value.
//
// ConvertLyrics runs the reading steps (lyric_reading.h) in their order, gives notes
// without a lyric a syllable of the lyric before them (AlignLyrics), builds one entry per
// sung note with its syllable units (BuildNoteList), sings melismas on (SpreadOverMelismas)
// and divides each note among its syllables. The list holds 2048 sung notes and the
// end-of-song entry after them; a longer song is cut, keeping the end-of-song entry last,
// and says so once.
//
// Not thread-safe: the singing thread converts while nothing else uses the file.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "voice/kana_phoneme.h"

namespace vmp {

class CXfKaraokeFile;

inline constexpr int kMaxSungNotes = 2048;
// Division every sung note's ticks assume; another one shows kResolutionWarning.
inline constexpr int kSingingDivision = 480;
inline constexpr const char* kResolutionWarning = "分解能警告";
inline constexpr const char* kTooManySungNotesMessage =
    "歌う音が多すぎるため、2048音を超えた部分は歌いません。";

// One sung syllable. note -1 marks the end of the song.
struct SungNote {
  int tick = 0;
  int note = 0;
  int length = 0;
  std::string lyric;    // kana (Shift-JIS)
  std::string phoneme;  // phonemes separated by blanks
  int consonant = kWithConsonant;
};

// One note of the melody with the syllables of its lyric (none: not sung).
struct NoteEntry {
  int tick = 0;
  int note = 0;
  int duration = 0;
  std::vector<SyllableUnit> units;
};

// A gap of at least this many ticks (a sixteenth note at 480 per quarter) between the end of
// a sung note and the start of the next is a rest; a shorter one is sung legato.
inline constexpr int kRestTicks = 120;

// Gives notes of the channel without a lyric of their own a part of the lyric before them,
// except those that the note before leads into legato (melismas, SpreadOverMelismas).
void AlignLyrics(CXfKaraokeFile& file, int singingChannel);
// One entry per note of the channel and one for the End of Track (note -1, unit "あ").
std::vector<NoteEntry> BuildNoteList(const CXfKaraokeFile& file, int singingChannel, bool wholeText);
// Melismas: a note without a lyric that a sung note leads into legato (less than kRestTicks
// between them), directly or through other such notes, is sung on. The units of the lyric
// before go one to a note, the last note of the run taking any left over; each note after
// them carries the last unit's vowel to its own pitch, as a long-vowel mark would (no new
// consonant). So a kanji word typed on the first of its notes sings its reading over them
// (春 on two notes: は, る), and a syllable held over a run of notes sings its vowel on each
// (ゆ over G, F: ゆ, う). A note after a rest, or before any lyric, stays unsung.
void SpreadOverMelismas(std::vector<NoteEntry>& entries);
// True when no lyric holds a double-byte character other than the minus sign (81 7C).
bool LyricsAreWholeText(const CXfKaraokeFile& file);
// Divides each entry among its units: unit i at tick + i * q (q = duration / n), q - 1
// ticks long, or 10 when q is below 2. Appends to `out` up to kMaxSungNotes sung notes and
// the end entry.
void DivideEntries(const std::vector<NoteEntry>& entries, std::vector<SungNote>& out);

class CVocaloid {
 public:
  // Rewrites the karaoke file's lyrics and fills Notes(). The file is changed in place.
  void ConvertLyrics(CXfKaraokeFile& file, int singingChannel, const std::string& programFolder);

  const std::vector<SungNote>& Notes() const { return notes_; }
  int NoteCount() const { return static_cast<int>(notes_.size()); }
  int singingChannel = 0;
  int writerPauseMs = 5;

 private:
  std::vector<SungNote> notes_;
};

}  // namespace vmp
