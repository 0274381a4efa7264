// The singing sequence: a format-1 Standard MIDI File at 480 ticks per quarter note that
// the singing run plays. Track 0 holds the tempo map, track 1 the voice (the sequence text
// in "DM:%04d:" text metas, then the control-change sequences the plug-in receives on the
// singing channel; a song of very many sung notes continues them in further "Voice" tracks,
// each short enough for a reader), and one track per other channel of the karaoke file
// carries the accompaniment, moved later by the singing delay at every tempo. Tracks and
// image are sized from the notes, so every sung note the list holds is written.
//
// The writer works without pauses: a long song is written in a few milliseconds, so the
// singing starts as soon as the arrangement ends.
//
// Not thread-safe: the singing thread builds and saves one writer per render.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "midi/midi_file.h"
#include "platform/message_sink.h"
#include "voice/singing_cc.h"
#include "voice/vocaloid.h"

namespace vmp {

class CXfKaraokeFile;
struct Vocalist;

namespace vofw {
inline constexpr uint32_t kWrongTempo = 0x00000001;
}  // namespace vofw
const ModuleTable& VofwTable();
// Shows "VOFW%08X %s". Any thread.
void ReportVofw(uint32_t code);

inline constexpr int kSequenceCapacity = 0xF0000;
inline constexpr int kAccompanimentCapacity = 0x60000;
inline constexpr int kSequenceDivision = 480;
// The text metas of the voice track are at most this many bytes long.
inline constexpr int kSequenceTextBytes = 127;
// The four bars of "PreMeasure=4" ahead of the first note in the sequence text.
inline constexpr int kPreMeasureTicks = 7680;
inline constexpr const char* kSingingErrorMessage = "エラー発生、一旦終了してください。";
inline constexpr const char* kNoteErrorMessage = "note error";
inline constexpr const char* kPairCountMessage = "Error Num";

// The quarter-note time sent with every note: the source's first tempo (500000 when it has
// none) in milliseconds, clamped to 100..2000.
int QuarterNoteTime(const CXfKaraokeFile& source);

// The most text metas these lines are packed into.
int64_t TextEventBound(const std::vector<std::string>& lines);
// The capacity of a voice track that holds these text lines and control-change pairs: the
// designed half of the sequence's image, or more for a song with many sung notes.
int VoiceTrackCapacity(const std::vector<std::string>& lines, size_t pairs);

// The ticks by which the accompaniment moves at a tempo (microseconds per quarter note):
// division x BPM x delayMs / 60000, with the whole BPM of the tempo (integer divisions).
int64_t SingingDelayTicks(int division, int tempo, int delayMs);

class CVocaloidFileWriter {
 public:
  // Builds the master and voice tracks of the output. `notes` are the sung notes, the last
  // one the end entry (note -1). Only form 0 and lyric mode 0 (the lyric handle form
  // written here) exist.
  CVocaloidFileWriter(const CXfKaraokeFile& source, const std::vector<SungNote>& notes,
                      int singingChannel, const std::string& singerName, int voiceValue,
                      int transposeOctaves, int quarterMs, int form, int lyricMode);

  // Adds one track per channel of the source other than the singing channel that has
  // events, every event `delayMs` milliseconds later at every tempo.
  void AddAccompaniment(int delayMs);
  // Writes the output file. False when nothing complete could be written.
  bool Save(const std::string& path);

  CMidiFile1& Output() { return *output_; }
  // The voice track's sequence text, line by line as packed into the text metas.
  const std::vector<std::string>& SequenceText() const { return lines_; }

 private:
  std::unique_ptr<CMidiTrack> BuildMasterTrack();
  std::vector<std::unique_ptr<CMidiTrack>> BuildVoiceTracks();
  void BuildSequenceText();
  void PackText(CMidiTrack& track);
  void AddPairs(CMidiTrack& track, const std::vector<CcPair>& pairs, int firstDelta);
  int Pitch(int note) const;

  const CXfKaraokeFile& source_;
  std::vector<SungNote> notes_;
  int channel_;
  std::string singerName_;
  int voiceValue_;
  int transpose_;
  int quarterMs_;
  int textEventNumber_ = 0;
  std::vector<std::string> lines_;
  std::unique_ptr<CMidiFile1> output_;
};

// Writes the singing sequence of the converted karaoke file to `path`: the singer named by
// `singerNumber` in `singers`, the accompaniment `delayMs` later. Without a singer list
// (or with a number outside it) shows kSingingErrorMessage and writes nothing.
bool RenderSinging(const CVocaloid& vocaloid, const std::string& path, const CXfKaraokeFile& source,
                   int delayMs, int singerNumber, const std::vector<Vocalist>* singers,
                   int transposeOctaves, int quarterMs, int form);

}  // namespace vmp
