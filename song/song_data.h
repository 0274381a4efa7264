// The song document: chords of every beat, the melody on an eighth-note grid with its lyric
// syllables, the song header, time signature and key, read from a `.mwd` file or from the
// memory image of a downloaded one. The program never writes songs.
//
// Capacity is fixed by the file layouts: 1024 beats with two chords each, 2048 eighth-note
// cells (two per beat) with up to three sub-slot notes and syllables each. Every operation
// works on at most BeatCount() beats, so a document whose bar count or beats per bar were
// set out of range never reads or writes outside its tables.
//
// Texts (chord names, syllables, credits, key names) are Shift-JIS bytes, zero-terminated
// inside their fixed fields. Not thread-safe; one owner at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_sink.h"

namespace vmp {

// The file layouts, named by their sizes in bytes (a file has no other version mark).
enum class SongLayout : uint32_t {
  Oldest = 32780,            // short chord table, short melody cells, tail
  ShortChords = 81932,       // short chord table, full melody cells, tail
  WithHeader = 90444,        // full chord table, full cells, song header, tail
  WithFreeText = 92492,      // + free text
  WithChordNumbers = 94540,  // + chord 1 and chord 2 numbers
  Full = 121880,             // + reserved blocks G, H and I
};

// Byte offsets and sizes of the blocks in the file layouts.
namespace song_file {
inline constexpr size_t kBeats = 1024;
inline constexpr size_t kCells = 2048;
inline constexpr size_t kShortBeatSize = 8;
inline constexpr size_t kFullBeatSize = 16;
inline constexpr size_t kShortCellSize = 12;
inline constexpr size_t kFullCellSize = 36;
inline constexpr size_t kShortChordTableSize = kBeats * kShortBeatSize;  // 8192
inline constexpr size_t kFullChordTableSize = kBeats * kFullBeatSize;    // 16384
inline constexpr size_t kShortCellsSize = kCells * kShortCellSize;       // 24576
inline constexpr size_t kFullCellsSize = kCells * kFullCellSize;         // 73728
inline constexpr size_t kHeaderOffset = 90112;
inline constexpr size_t kHeaderSize = 320;
inline constexpr size_t kTailSize = 12;
inline constexpr size_t kFreeTextOffset = 90444;
inline constexpr size_t kFreeTextSize = 2048;
inline constexpr size_t kChord1NumbersOffset = 92492;
inline constexpr size_t kChord2NumbersOffset = 93516;
inline constexpr size_t kBlockGOffset = 94540;
inline constexpr size_t kBlockHOffset = 95052;
inline constexpr size_t kBlockIOffset = 99148;
// Where the tail (bars, beats per bar, denominator, key index) starts in each layout.
constexpr size_t TailOffset(SongLayout layout) {
  return layout == SongLayout::Oldest ? 32768 : layout == SongLayout::ShortChords ? 81920 : 90432;
}
}  // namespace song_file

// Melody note codes; a value >= 0 is a MIDI note number.
namespace note_code {
inline constexpr int32_t kRest = -1;
inline constexpr int32_t kContinue = -2;  // continuation of the previous note or rest
inline constexpr int32_t kAbsent = -3;    // in notes[2]: the cell has two sixteenth sub-slots
inline constexpr int32_t kReserved = -4;
}  // namespace note_code

// One beat: chord1, and chord2 for the beat's second half (empty when none).
struct BeatRecord {
  char chord1[8];
  char chord2[8];
};

// One eighth-note cell: two sixteenth sub-slots, or three triplet sub-slots when
// notes[2] is not -3.
struct MelodyCell {
  int32_t notes[3];
  char syllables[3][8];
};

// The 320-byte song header of the later layouts.
struct SongHeader {
  char composer[64];
  char lyricist[64];
  char reserved1[64];
  int32_t genre;             // 0..8
  int32_t styleSlot;         // 1..23 within the genre
  int32_t tempo;             // beats per minute, 40..240
  int32_t guideProgram;      // 0..127
  int32_t formatCode;        // 0, 1, 2 and 100 upward are readable
  int32_t interludeProgram;  // 0: the guide-melody program is used
  int32_t mainProgram;       // main and sub both 0: the style's programs
  int32_t subProgram;
  char reserved2[32];
  char title[64];
};
static_assert(sizeof(BeatRecord) == 16 && sizeof(MelodyCell) == 36 && sizeof(SongHeader) == 320);

// The header of the reset state: genre 0, style slot 1, tempo 120, everything else zero.
constexpr SongHeader ResetSongHeader() {
  SongHeader h{};
  h.styleSlot = 1;
  h.tempo = 120;
  return h;
}

enum class SongKeyMode : uint8_t { Major = 0, Minor = 1 };

struct KeyInfo {
  SongKeyMode mode;
  int8_t signature;  // number of sharps, negative for flats
  const char* name;
  int32_t tonic;  // pitch class, 0 = C
};

inline constexpr int kKeyCount = 30;
// The 30 keys: 15 major (index 0..14), then 15 minor (15..29).
const std::array<KeyInfo, kKeyCount>& KeyTable();

// How a document came to be (the readers set it; other constructors leave Built).
enum class SongReadResult {
  Built,               // made empty or copied, not read
  Read,                // read from a file or an image
  NotOpened,           // the file could not be opened: the empty song stands in
  Refused,             // the file or image was refused with a report: empty song
  TimeSignatureReset,  // beats per bar outside 1..8: replaced by the empty 4-bar song
};

// SGDT reporter: "SGDT%08X %s" (codes 0 to 5 are raw, with no code base).
namespace sgdt {
inline constexpr uint32_t kSongInformation = 1;  // any code other than 2..5 shows this text
inline constexpr uint32_t kNoteValue = 2;
inline constexpr uint32_t kLyricLength = 3;
inline constexpr uint32_t kOldData = 4;
inline constexpr uint32_t kTimeSignatureMismatch = 5;
}  // namespace sgdt
const ModuleTable& SongDataTable();

class CSongData {
 public:
  static constexpr int kMaxBeats = static_cast<int>(song_file::kBeats);
  static constexpr int kMaxCells = static_cast<int>(song_file::kCells);
  static constexpr int kFreeLineCount = 12;
  static constexpr size_t kFreeLineSize = 2048;
  static constexpr size_t kPathSize = 260;

  // The reset state: everything zero, genre 0, style slot 1, tempo 120, 4 beats per bar,
  // no bars, key 0 (no key name).
  CSongData();
  // Reads a song file. On success bars, beatsPerBar and keyIndex receive the tail's values;
  // when the file cannot be opened (or is refused) they give the dimensions of the empty
  // song built instead, or 4, 4 and 0 when they are not a valid song. `denominator`, when
  // given, receives the stored denominator (0 reads as 1) unless it holds 2.
  CSongData(const std::string& path, int& bars, int& beatsPerBar, int& keyIndex,
            int* denominator = nullptr);
  // Reads the memory image of a downloaded song (92492 bytes, 94540 bytes or more).
  explicit CSongData(std::span<const uint8_t> image);
  // The bars firstBar .. endBar - 1 of source (the bar count is endBar - firstBar).
  CSongData(const CSongData& source, int firstBar, int endBar);

  CSongData(const CSongData&) = default;
  CSongData& operator=(const CSongData&) = default;

  // Rebuilds the document as the empty song: one tonic chord per beat, whole-bar rests.
  void MakeEmpty(int bars, int beatsPerBar, int keyIndex, int denominator);
  // Every sub-slot that carries a syllable, and every note of a melisma (melody_roles.h),
  // becomes a rest without syllable; instrumental notes stay.
  void RemoveSungNotes();
  // Removes beat `beat` of bar `bar`; later beats move down, rest cells fill the end.
  void DeleteBeat(int bar, int beat);
  // Deletes every beat whose chord 1 is "Skip"; the bar count drops by whole bars only.
  void RemoveSkipBeats();
  // Whether RemoveSkipBeats would delete a beat.
  bool HasSkipBeats() const;
  // The syllable of a sub-slot (0..2), or the cell's three syllables joined (subSlot -1),
  // as Shift-JIS bytes. A field holding the 0xCD 0xCD fill is emptied in the document first.
  std::string SyllableText(int cellIndex, int subSlot);
  std::string SyllableText(int bar, int beat, int half, int subSlot);
  // The text SyllableText gives for one sub-slot (0..2), leaving the document as it is.
  std::string PeekSyllable(int cellIndex, int subSlot) const;
  // Sets keyName from the key table; a major name gets a trailing blank. An index outside
  // 0..29 reports SGDT 1 and leaves the name empty.
  bool SetKeyName(int keyIndex);

  // Shows "SGDT%08X %s" (with the detail in brackets when given).
  static void Report(uint32_t code, std::string_view detail = {});

  // Number of beats the operations work on: bars x beatsPerBar, limited to 0..1024.
  int BeatCount() const;
  SongReadResult ReadResult() const { return readResult_; }
  // The song's bar count limited to what the tables hold (0 when not a valid song).
  int UsableBars() const;

  // ---- The document's fields (read by the arrangement input, karaoke assembly, window).
  std::array<BeatRecord, song_file::kBeats> chordTable{};
  std::array<MelodyCell, song_file::kCells> melodyCells{};
  // A new document is in the reset state.
  SongHeader header = ResetSongHeader();
  int32_t bars = 0;
  int16_t beatsPerBar = 4;
  int16_t denominator = 0;  // as read; not used
  int32_t keyIndex = 0;
  std::array<char, song_file::kFreeTextSize> freeText{};
  std::array<uint8_t, song_file::kBeats> chord1Numbers{};
  std::array<uint8_t, song_file::kBeats> chord2Numbers{};
  std::array<char, 16> keyName{};
  std::array<char, kPathSize> sourcePath{};
  // Texts found in non-note sub-slots of a song file (not used by other parts).
  std::array<std::array<char, kFreeLineSize>, kFreeLineCount> freeLines{};
  // What reading a MusicXML score laid on the document's nearest terms or cut (UTF-8
  // sentences; empty for `.mwd` files). Not copied by the bar-range copy.
  std::vector<std::string> readNotes;

 private:
  void Reset();
  void ReadFile(const std::string& path, int& bars, int& beatsPerBar, int& keyIndex,
                int* denominator);
  void ReadImage(std::span<const uint8_t> image);
  bool ReadBlocks(const std::string& path, size_t size);
  void ParseBlocks(std::span<const uint8_t> bytes, size_t size);
  void ParseFullTables(const uint8_t* p);
  void ParseFromHeader(const uint8_t* p, size_t size);
  void ParseTail(const uint8_t* p);
  void MoveFreeTexts();
  void RespellNinthChords();
  void RepairHeader();
  bool CheckDimensions(std::string_view detail);

  SongReadResult readResult_ = SongReadResult::Built;
};

// A zero-terminated text of a fixed field, at most the field's size.
std::string_view FieldText(const char* field, size_t size);
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}
template <size_t N>
std::string_view FieldText(const std::array<char, N>& field) {
  return FieldText(field.data(), N);
}
// Copies text into a fixed field, cut to size - 1 bytes (never splitting a double-byte
// Shift-JIS character) and zero-filled.
void SetFieldText(char* field, size_t size, std::string_view text);
template <size_t N>
void SetFieldText(char (&field)[N], std::string_view text) {
  SetFieldText(field, N, text);
}

}  // namespace vmp
