// velmorant info SONG.mwd [--json]: shows what a song file holds — header, credits, key,
// time signature, the chord of every beat and the melody with its lyrics. The bar lines use
// the notation of the song-file authoring tool ([chords] then NOTE/LENGTH syllable ...).
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/gene.h"
#include "common/services.h"
#include "cli/commands.h"
#include "cli/text_writer.h"
#include "platform/sjis.h"
#include "song/song_data.h"

namespace vmp::cli {
namespace {

// Each beat counts 480 ticks whatever the time signature's denominator.
constexpr int kTicksPerQuarter = 480;
// A melody cell is an eighth of 240 ticks; two cells make a beat, which is why MelodyNotes walks
// BeatCount() * 2 cells.
constexpr int kCellTicks = kTicksPerQuarter / 2;

// One note or rest of the melody with its length, in ticks of 480 a quarter (the 2048
// cells of a song end before tick 491520).
struct MelodyNote {
  // Start in ticks from the song's start: the cell index times 240 plus the slot's offset within
  // the cell.
  int32_t tick;
  // Starts as one slot and grows with each following continuation slot, so it can cross bar lines.
  int32_t lengthTicks;
  int32_t note;  // MIDI note, or -1 for a rest
  // The note's syllable: bytes syllableStart .. syllableEnd of the melody's lyrics.
  uint32_t syllableStart;
  // The end is exclusive; equal start and end mean the note has no syllable.
  uint32_t syllableEnd;
};

// The melody's notes and its lyrics (UTF-8), the syllables of the notes in order.
struct Melody {
  std::vector<MelodyNote> notes;
  // The syllables joined in note order with no separator, converted from Shift JIS.
  std::string lyrics;

  std::string_view Syllable(const MelodyNote& n) const {
    return std::string_view(lyrics).substr(n.syllableStart, n.syllableEnd - n.syllableStart);
  }
};

// Makes two passes over the cells: the first counts the slots holding a note or rest so that the
// vector is reserved once, and the second builds the notes and lyrics.
Melody MelodyNotes(CSongData& song) {
  Melody melody;
  const int cells = song.BeatCount() * 2;
  size_t count = 0;
  for (int c = 0; c < cells; ++c) {
    const MelodyCell& cell = song.melodyCells[size_t(c)];
    // A cell holds three slots when its third is not kAbsent, and two otherwise.
    const int slots = cell.notes[2] == note_code::kAbsent ? 2 : 3;
    for (int s = 0; s < slots; ++s) count += cell.notes[s] >= 0 || cell.notes[s] == note_code::kRest;
  }
  melody.notes.reserve(count);
  for (int c = 0; c < cells; ++c) {
    const MelodyCell& cell = song.melodyCells[size_t(c)];
    const int slots = cell.notes[2] == note_code::kAbsent ? 2 : 3;
    // Slots split the 240-tick cell evenly, two of 120 ticks or three of 80; slot 1 of cell 3 with
    // three slots starts at 3 * 240 + 80 = 800.
    const int slotTicks = kCellTicks / slots;
    for (int s = 0; s < slots; ++s) {
      const int32_t tick = c * kCellTicks + s * slotTicks;
      const int32_t code = cell.notes[s];
      if (code >= 0 || code == note_code::kRest) {
        const auto start = static_cast<uint32_t>(melody.lyrics.size());
        // The syllable's bytes are bracketed by the lyrics length before and after the append, so
        // a note without a syllable gets an empty range.
        AppendSjisAsUtf8(melody.lyrics, song.SyllableText(c, s));
        melody.notes.push_back({tick, slotTicks, code >= 0 ? code : -1, start,
                                static_cast<uint32_t>(melody.lyrics.size())});
      } else if (!melody.notes.empty()) {
        melody.notes.back().lengthTicks += slotTicks;  // continuation (or an absent/reserved slot)
      }
    }
  }
  return melody;
}

// Octaves count so that note 60 prints C4 and 61 prints C#4 (60 / 12 - 1 = 4); a negative note,
// which MelodyNotes gives rests, prints r.
void PutNoteName(TextWriter& out, int32_t note) {
  if (note < 0) {
    out.Put('r');
    return;
  }
  static constexpr std::string_view kNames[] = {"C",  "C#", "D",  "Eb", "E",  "F",
                                                "F#", "G",  "Ab", "A",  "Bb", "B"};
  out.Put(kNames[note % 12]);
  out.PutNumber(note / 12 - 1);
}

// Only exact lengths get a name, with 1920 as the whole note: 720 prints 4. and 320 prints 4t,
// while 600 prints 600ticks.
void PutLengthName(TextWriter& out, int64_t ticks) {
  struct Name {
    int64_t ticks;
    std::string_view name;
  };
  static constexpr Name kNames[] = {{1920, "1"}, {1440, "2."}, {960, "2"},  {720, "4."},
                                    {480, "4"},  {360, "8."},  {320, "4t"}, {240, "8"},
                                    {160, "8t"}, {120, "16"},  {80, "16t"}};
  for (const Name& n : kNames) {
    if (n.ticks == ticks) {
      out.Put(n.name);
      return;
    }
  }
  out.PutNumber(ticks);
  out.Put("ticks");
}

// The bar number as "%4d " writes it.
void PutBarNumber(TextWriter& out, int number) {
  // Pads to four columns: 7 gets three spaces (widths 1000, 100 and 10), 42 gets two, and 1000 or
  // more gets none.
  for (int width = 1000; width > 1 && number < width; width /= 10) out.Put(' ');
  out.PutNumber(number);
  out.Put(' ');
}

void PutChordText(TextWriter& out, const BeatRecord& beat) {
  out.PutSjis(FieldText(beat.chord1));
  // Chord2 is shown after a comma only when its first byte is neither 0 nor 0xCD; PrintJson
  // applies the same test.
  if (beat.chord2[0] != 0 && uint8_t(beat.chord2[0]) != 0xCD) {
    out.Put(',');
    out.PutSjis(FieldText(beat.chord2));
  }
}

std::string Text(std::string_view sjis) { return SjisToUtf8(sjis); }

// Prints the header fields with one printf each, then builds every bar line into one string,
// writes it at once and ends with the lyrics.
void PrintText(const std::string& path, uint32_t size, CSongData& song, const Melody& melody) {
  const std::vector<MelodyNote>& notes = melody.notes;
  const SongHeader& h = song.header;
  const KeyInfo& key = KeyTable()[size_t(song.keyIndex)];
  std::printf("File:        %s (%u bytes)\n", path.c_str(), size);
  std::printf("Title:       %s\n", Text(FieldText(h.title)).c_str());
  std::printf("Composer:    %s\n", Text(FieldText(h.composer)).c_str());
  std::printf("Lyricist:    %s\n", Text(FieldText(h.lyricist)).c_str());
  std::printf("Genre:       %d   Style slot: %d   Tempo: %d\n", h.genre, h.styleSlot, h.tempo);
  std::printf("Programs:    guide %d, interlude %d, main %d, sub %d\n", h.guideProgram,
              h.interludeProgram, h.mainProgram, h.subProgram);
  std::printf("Format code: %d\n", h.formatCode);
  std::printf("Key:         %d %s (%s, signature %+d)\n", song.keyIndex, key.name,
              key.mode == SongKeyMode::Major ? "major" : "minor", key.signature);
  std::printf("Time:        %d/%d\n", song.beatsPerBar, song.denominator);
  std::printf("Bars:        %d\n", song.bars);
  for (const std::string& note : song.readNotes) std::printf("Read:        %s\n", note.c_str());
  if (song.freeText[0] != 0)
    std::printf("Free text:   %s\n", Text(FieldText(song.freeText)).c_str());
  for (const auto& line : song.freeLines) {
    if (line[0] != 0) std::printf("Free line:   %s\n", Text(FieldText(line)).c_str());
  }
  std::printf("\n");
  const int b = song.beatsPerBar;
  // A bar spans beatsPerBar beats of 480 ticks, for example 1920 in 4/4, matching the tick scale
  // of MelodyNotes.
  const int64_t barTicks = int64_t(b) * kTicksPerQuarter;
  size_t next = 0;
  int64_t carried = 0;  // ticks of a note that continues from the previous bar
  // The bars go out as one text: "%4d [chords] notes" a line.
  std::string text;
  text.reserve(size_t(song.UsableBars()) * 128);  // a bar line of eight notes takes about 100
  TextWriter out(text);
  for (int bar = 0; bar < song.UsableBars(); ++bar) {
    const size_t lineStart = text.size();
    PutBarNumber(out, bar + 1);
    out.Put('[');
    for (int beat = 0; beat < b; ++beat) {
      if (beat) out.Put(' ');
      PutChordText(out, song.chordTable[size_t(bar * b + beat)]);
    }
    out.Put(']');
    const int64_t barStart = bar * barTicks, barEnd = barStart + barTicks;
    // A note from earlier bars is shown as " -/" with the part that falls in this bar; a note
    // longer than a whole bar carries its rest on again.
    if (carried > 0) {
      const int64_t part = std::min(carried, barTicks);
      out.Put(" -/");
      PutLengthName(out, part);
      carried -= part;
    }
    // Notes are in tick order, so next only moves forward and each note is printed once, in the
    // bar where it starts.
    while (next < notes.size() && notes[next].tick < barEnd) {
      const MelodyNote& n = notes[next++];
      // In 4/4 a 480-tick note at tick 1800 shows 120 ticks ("16") in its bar and carries 360,
      // printed as " -/8." at the start of the next bar.
      const int64_t inBar = std::min<int64_t>(n.lengthTicks, barEnd - n.tick);
      carried = n.lengthTicks - inBar;
      out.Put(' ');
      PutNoteName(out, n.note);
      out.Put('/');
      PutLengthName(out, inBar);
      const std::string_view syllable = melody.Syllable(n);
      if (!syllable.empty()) {
        out.Put(' ');
        out.Put(syllable);
      }
    }
    // Flushes first so that all of the line's bytes are in text before it is searched.
    out.Flush();
    // The line ends at a zero byte, as printf's %s would end it.
    const size_t zero = text.find('\0', lineStart);
    if (zero != std::string::npos) text.resize(zero);
    out.Put('\n');
  }
  out.Flush();
  std::fputs(text.c_str(), stdout);
  // A song without syllables is played whole by the interlude part: say so, not nothing.
  const char* none = notes.empty() ? "(none)" : "(none: the melody is played by the interlude part)";
  std::printf("\nLyrics:      %s\n", melody.lyrics.empty() ? none : melody.lyrics.c_str());
}

// The JSON counterpart of PrintText, with the chord numbers added: bars and beats count from 1,
// rests carry note -1, chord2 is an empty string where the text form would omit it, and empty free
// lines are left out.
void PrintJson(const std::string& path, uint32_t size, CSongData& song, const Melody& melody) {
  const std::vector<MelodyNote>& notes = melody.notes;
  const SongHeader& h = song.header;
  const KeyInfo& key = KeyTable()[size_t(song.keyIndex)];
  std::printf("{\n  \"path\": %s,\n  \"size\": %u,\n", JsonString(path).c_str(), size);
  std::printf("  \"title\": %s,\n  \"composer\": %s,\n  \"lyricist\": %s,\n",
              JsonString(Text(FieldText(h.title))).c_str(), JsonString(Text(FieldText(h.composer))).c_str(),
              JsonString(Text(FieldText(h.lyricist))).c_str());
  std::printf(
      "  \"genre\": %d,\n  \"styleSlot\": %d,\n  \"tempo\": %d,\n  \"guideProgram\": %d,\n"
      "  \"interludeProgram\": %d,\n  \"mainProgram\": %d,\n  \"subProgram\": %d,\n"
      "  \"formatCode\": %d,\n",
      h.genre, h.styleSlot, h.tempo, h.guideProgram, h.interludeProgram, h.mainProgram,
      h.subProgram, h.formatCode);
  std::printf("  \"keyIndex\": %d,\n  \"key\": %s,\n  \"mode\": \"%s\",\n", song.keyIndex,
              JsonString(key.name).c_str(), key.mode == SongKeyMode::Major ? "major" : "minor");
  std::printf("  \"beatsPerBar\": %d,\n  \"denominator\": %d,\n  \"bars\": %d,\n", song.beatsPerBar,
              song.denominator, song.bars);
  std::printf("  \"readNotes\": [");
  for (size_t i = 0; i < song.readNotes.size(); ++i) {
    std::printf("%s%s", i ? ", " : "", JsonString(song.readNotes[i]).c_str());
  }
  std::printf("],\n");
  std::printf("  \"freeText\": %s,\n  \"freeLines\": [",
              JsonString(Text(FieldText(song.freeText))).c_str());
  bool first = true;
  for (const auto& line : song.freeLines) {
    if (line[0] == 0) continue;
    std::printf("%s%s", first ? "" : ", ", JsonString(Text(FieldText(line))).c_str());
    first = false;
  }
  std::printf("],\n  \"beats\": [");
  // Beats run to BeatCount(), where the text form walks UsableBars() bars.
  const int beats = song.BeatCount();
  for (int i = 0; i < beats; ++i) {
    const BeatRecord& r = song.chordTable[size_t(i)];
    const bool hasChord2 = r.chord2[0] != 0 && uint8_t(r.chord2[0]) != 0xCD;
    std::printf(
        "%s\n    {\"bar\": %d, \"beat\": %d, \"chord1\": %s, \"chord2\": %s, \"chord1Number\": %d, "
        "\"chord2Number\": %d}",
        i ? "," : "", i / song.beatsPerBar + 1, i % song.beatsPerBar + 1,
        JsonString(Text(FieldText(r.chord1))).c_str(),
        JsonString(hasChord2 ? Text(FieldText(r.chord2)) : std::string()).c_str(),
        song.chord1Numbers[size_t(i)], song.chord2Numbers[size_t(i)]);
  }
  std::printf("\n  ],\n  \"notes\": [");
  for (size_t i = 0; i < notes.size(); ++i) {
    const MelodyNote& n = notes[i];
    std::printf("%s\n    {\"tick\": %lld, \"lengthTicks\": %lld, \"note\": %d, \"syllable\": %s}",
                i ? "," : "", static_cast<long long>(n.tick), static_cast<long long>(n.lengthTicks),
                n.note, JsonString(melody.Syllable(n)).c_str());
  }
  std::printf("\n  ],\n  \"lyrics\": %s\n}\n", JsonString(melody.lyrics).c_str());
}

}  // namespace

// Reads the file, builds the melody and prints it in one of the two forms; --json is taken first
// so that only the path remains.
int RunInfo(const Args& arguments) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  if (args.size() != 1) return UsageError("info: give one song file");
  const std::string& path = args[0];
  int bars = 4, beatsPerBar = 4, keyIndex = 0, denominator = 0;
  auto song = std::make_unique<CSongData>(path, bars, beatsPerBar, keyIndex, &denominator);
  switch (song->ReadResult()) {
    case SongReadResult::Read:
      break;
    case SongReadResult::NotOpened:
      // Only a file that could not be opened gets a message here.
      ReportGene(0x01000005, path);  // "ファイルが見つかりませんでした。"
      return kExitFailure;
    default:
      return kExitFailure;  // the reader has shown why
  }
  // The byte count comes from the file system, not from the reader.
  const uint32_t size = FileSize(path);
  const Melody melody = MelodyNotes(*song);
  if (json)
    PrintJson(path, size, *song, melody);
  else
    PrintText(path, size, *song, melody);
  return kExitOk;
}

}  // namespace vmp::cli
