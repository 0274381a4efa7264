// Chord codes and chord records: the 4-character code a chord name is turned into, the
// segment table the song input writes, and the record every part generator reads.
//
// Code: [0] root 'C' 'D' 'E' 'F' 'G' 'A' 'B', black keys 'd' 'e' 'g' 'a' 'b', 'N' none;
// [1] third 'M' 'm' '4'; [2] fifth 'P' 'd' 'A'; [3] top 'o' 's' 'S' '6' '9'.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vmp {

// A chord segment: [length high, length low, code 4 bytes].
inline constexpr int kSegmentBytes = 6;
inline constexpr int kMaxSegments = 682;
inline constexpr int kSegmentTableBytes = 4096;
using ChordSegment = std::array<uint8_t, kSegmentBytes>;

// Rewrites a chord name buffer (at least 4 bytes, zero-terminated within `size`) in place
// into its code in the first four bytes. "----" becomes "CMPS"; "Skip" stays.
void ChordNameToCode(char* name, int size);
// The code of a name as a 4-character array (the name is not changed).
std::array<char, 4> ChordCodeOf(std::string_view name);

// Semitone of a code's root letter above C (C 0 .. B 11); -1 for 'N' or an unknown letter.
int RootSemitone(char root);
// The root letter of a semitone 0..11 in the order C d D e E F g G a A b B.
char RootLetter(int semitone);

struct CChordRecord {
  ChordSegment segment{};
  uint8_t root = 0;  // MIDI note 60..71; 0 for no chord
  int32_t duration = 0;
  uint8_t bass = 0;
  uint8_t third = 0;
  uint8_t fifth = 0;
  uint8_t seventh = 0;  // the top tone (seventh, sixth, ninth or doubled root)
  char chordCode[4] = {};
  char bassDigits[2] = {};
  bool hasBassDigits = false;

  // Pitch-class tests (a tone of 0 is "none" and matches nothing).
  bool IsSeventhClass(int pitch) const;
  bool IsTriadClass(int pitch) const;  // root, third or fifth
  bool IsChordToneClass(int pitch) const;
};

}  // namespace vmp
