// Standard MIDI Files of format 0 and 1 held as songs in memory.
//
// Both classes keep the file's byte image in their CMidiBuffer base and move through three
// states: image only, tracks parsed in the raw form, tracks in the note form. Reading never
// trusts the image: the header, every chunk length and the track count are checked
// against the bytes present and against the fixed capacities (the image buffer, the table
// of 64 tracks, each track's buffer and event table); faults are reported through M0DT,
// M1DT or MDTK and the song keeps what could be read.
//
// Decisions where the file layout leaves room:
// - A file that is neither a one-track format-0 file nor a format-1 file: each path
//   constructor tries its own format, then the other one once (never back again), and
//   reports its own header fault when both fail; the song is then empty.
// - Chunks with an unknown tag are skipped (MDTK 0x0D000007) and do not count as tracks.
// - A chunk whose length runs past the end of the file is read as far as the file goes;
//   a track that does not end with End of Track gets one.
// - SplitByChannel puts channels 16..31 (the second port) on tracks 17..32.
// - When chunks are left out because the image is full, the header's track count says how
//   many were written, and the tracks stay in memory.
//
// Not thread-safe: a song is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "midi/midi_track.h"
#include "platform/message_sink.h"

namespace vmp {

// Field `state` of both file classes.
enum class FileState : int32_t {
  Image = 0,  // image only (tracks absent or already written out)
  Raw = 1,    // tracks parsed, raw form
  Note = 2,   // tracks in the note form
};

// Usual capacity of a song's image buffer.
inline constexpr int kFileCapacity = 0x60000;
// Division of a new format-0 song.
inline constexpr int kNewSongDivision = 960;
// Table size of a format-1 song, and the count used when a header claims too many.
inline constexpr int kMaxTracks = 64;
inline constexpr int kTracksWhenTooMany = 32;
// Size of the Mac binary header some files carry before "MThd".
inline constexpr int kMacBinaryHeaderBytes = 128;
// "MThd", its length, format, track count and division.
inline constexpr int kHeaderBytes = 14;

// ---- M0DT and M1DT reporters ----
namespace m0dt {
inline constexpr uint32_t kNotFormat0 = 0x04000001;
inline constexpr uint32_t kCannotOpen = 0x04000002;
inline constexpr uint32_t kWrongTrackCount = 0x04000003;
inline constexpr uint32_t kNotMidiFile = 0x04000004;
inline constexpr uint32_t kWrongState = 0x04000005;
inline constexpr uint32_t kTimeSignaturePosition = 0x04000007;  // once
inline constexpr uint32_t kWrongBars = 0x04000008;
inline constexpr uint32_t kBadPerformanceData = 0x04000009;
inline constexpr uint32_t kStopFailed = 0x0400000A;
inline constexpr uint32_t kEndOfFile = 0x0400000B;
// Not in the message table: shown with the general message.
inline constexpr uint32_t kTooLarge = 0x0400000C;
}  // namespace m0dt
namespace m1dt {
inline constexpr uint32_t kTrackCount = 0x03000001;
inline constexpr uint32_t kNotFormat1 = 0x03000002;
inline constexpr uint32_t kWrongState = 0x03000003;
inline constexpr uint32_t kNotMidiFile = 0x03000004;
inline constexpr uint32_t kCannotOpen = 0x03000005;
inline constexpr uint32_t kSeveralMasterVolumes = 0x03000006;
inline constexpr uint32_t kNoMasterVolume = 0x03000016;
inline constexpr uint32_t kTooLarge = 0x03000019;
inline constexpr uint32_t kChannelError = 0x0300001E;
// Not in the message table: shown with the general message (image ended early).
inline constexpr uint32_t kTruncated = 0x0300001C;
}  // namespace m1dt

const ModuleTable& M0dtTable();
const ModuleTable& M1dtTable();
// "M0DT%08X %s" / "M1DT%08X %s"; the once-only warnings are shown the first time after
// their flags were cleared (when a song of that format is constructed). Any thread.
void ReportM0dt(uint32_t code);
void ReportM1dt(uint32_t code);
void ClearM0dtOnceFlags();
void ClearM1dtOnceFlags();

// Milliseconds slept before each format-1 track's form conversion and given to each track
// read from a chunk (default 0). Any thread.
void SetFormat1YieldMs(int ms);
int Format1YieldMs();

// A song capacity that holds a file of `fileBytes` bytes whole: the image, and in each
// track (half the song's capacity) any one chunk and its events. At least kFileCapacity.
int FileCapacityFor(int64_t fileBytes);

class CMidiFile1;

// A format-0 song: one track and a division.
class CMidiFile0 : public CMidiBuffer {
 public:
  // Empty song: state Note, division 960, an empty note-form track.
  explicit CMidiFile0(int capacity = kFileCapacity);
  // A copy in the note form (the track copy is at least as large as the source's).
  CMidiFile0(const CMidiFile0& source);
  // A song of a note-form copy of the track.
  CMidiFile0(const CMidiTrack& track, int division);
  // A song of the track itself, taken over (a copy when it is not a note-form track at
  // least as large as a new track's).
  CMidiFile0(std::unique_ptr<CMidiTrack> track, int division);
  // Loads the file: as format 0 when its header says so, else as format 1 merged into
  // one track. Ends in the note form.
  CMidiFile0(const std::string& path, int capacity);
  // The same of a file image in memory (its first `capacity` bytes, as a load reads); the
  // buffer keeps a copy only of a format-0 image.
  CMidiFile0(std::span<const uint8_t> image, int capacity);
  ~CMidiFile0() override;
  CMidiFile0& operator=(const CMidiFile0&) = delete;

  // Checks the image's header (a Mac binary header is removed first); sets division and
  // leaves the cursor on the first chunk. Reports only when `report`.
  bool ReadHeader(bool report);
  // Reads the chunk at the cursor into a new track; state Image required.
  bool ParseTrack();
  void ToNoteForm();
  void ToRawForm();
  // Writes the header and the track's chunk into the image; unless keepOrder, moves the
  // non-note events, then the system exclusives, to the front of their tick and the note
  // offs before the note ons first. The track is then destroyed and the state is Image.
  bool BuildImage(bool keepOrder);
  // Loads a file as it stands (format 0, raw form) for tools that inspect it.
  bool LoadRaw(const std::string& path);

  void ChangeResolution(int newDivision);
  // Ticks per bar from the first time signature; 384 without one or with division 0.
  int BarTicks() const;
  // Removes the lead-in before the bar of the first note and returns its ticks.
  int SkipToFirstBar();

  int Division() const { return division; }
  FileState State() const { return state; }
  CMidiTrack* Track() { return track.get(); }
  const CMidiTrack* Track() const { return track.get(); }
  // Replaces the track (used by the format-1 merge).
  void SetTrack(std::unique_ptr<CMidiTrack> newTrack) { track = std::move(newTrack); }
  // Gives the track away; the song is left without one.
  std::unique_ptr<CMidiTrack> ReleaseTrack() { return std::move(track); }

  int32_t division = kNewSongDivision;
  FileState state = FileState::Note;

 private:
  friend class CMidiFile1;
  // The loading constructors' reading of the image: format 0, else format 1 merged.
  void ReadLoadedImage();
  // The format-1 reading of an image of at most Capacity() bytes, merged into the track.
  void ReadAsFormat1(std::span<const uint8_t> image);

  std::unique_ptr<CMidiTrack> track;
};

// A format-1 song: up to 64 tracks and a division.
class CMidiFile1 : public CMidiBuffer {
 public:
  // Note-form copies of the n tracks.
  CMidiFile1(const CMidiTrack* const* tracks, int n, int division, int capacity = kFileCapacity);
  // Empty song, state Note, no tracks.
  CMidiFile1(int division, int capacity);
  // The format-0 song split by channel.
  CMidiFile1(const CMidiFile0& file0, int capacity);
  // Loads the file: as format 1 when its header says so, else as format 0 split by
  // channel; then makes sure there is a master volume. A file larger than the capacity
  // reports M1DT 0x03000019 and leaves the song empty.
  CMidiFile1(const std::string& path, int capacity);
  // Copies the image (at most capacity bytes; more reports M1DT 0x03000019 and nothing is
  // read) and reads it as format 1.
  CMidiFile1(const uint8_t* bytes, int count, bool report, int capacity);
  ~CMidiFile1() override;
  CMidiFile1(const CMidiFile1&) = delete;
  CMidiFile1& operator=(const CMidiFile1&) = delete;

  // Checks the header (a Mac binary header is removed first): format 1, a track count
  // below 64 (else 32 is used); sets trackCount and division. Reports only when `report`.
  bool ReadHeader(bool report = true);
  // Reads trackCount chunks from the cursor; state Image required.
  bool ParseTracks();
  // ParseTracks then ToNoteForm, with the tracks read straight into the note form where
  // their chunks allow it (the same events, without building the note offs).
  void ParseTracksToNoteForm();
  void ToRawForm();
  void ToNoteForm();
  // Writes the header and every track's chunk into the image; the tracks are then
  // destroyed and the state is Image.
  bool BuildImage();
  // From the note form, the image that ToRawForm then BuildImage build, without the raw
  // events (CMidiTrack::BuildChunkFromNoteForm), when every track allows it and the image
  // holds them all. False leaves the song as it was, for that pair to run.
  bool BuildImageFromNoteForm();
  // Writes the file from any state and leaves the song in the state it had.
  bool Save(const std::string& path);
  // Loads a file as it stands (format 1, raw form, no master volume added).
  bool LoadRaw(const std::string& path);

  // Appends an empty track of half the given capacity; its index, or -1 when the table
  // is full.
  int AddTrack(int capacity);
  // Appends the track itself, with its own capacity and form, so that a song assembled
  // from finished tracks copies none of their events. Its index, or -1 (M1DT 0x03000001)
  // when the table is full; a null track is ignored (-1).
  int AdoptTrack(std::unique_ptr<CMidiTrack> track);
  bool RemoveMeta(int type, bool all);
  int MasterVolume() const;
  void AddMasterVolume(int volume);
  void EnsureMasterVolume(bool report);
  bool Validate();
  void MoveGmOnFirst();
  // Merges the tracks by time into the format-0 song's track.
  void MergeInto(CMidiFile0& file0) const;
  // The same merge, moving the events instead of copying them and freeing each track's
  // storage as its events are taken (fewer fresh pages for the merged track): the tracks
  // are left empty.
  void DrainInto(CMidiFile0& file0);
  // Replaces the tracks: metas on track 0, system exclusives on track 1, channel c on
  // track c + 1 (see the header comment for channels above 15).
  void SplitByChannel(const CMidiFile0& file0);

  int Division() const { return division; }
  FileState State() const { return state; }
  int TrackCount() const { return trackCount; }
  CMidiTrack* Track(int index);
  const CMidiTrack* Track(int index) const;
  // Capacity of the tracks this song creates: half its own.
  int TrackCapacity() const;

  int32_t division = 96;
  FileState state = FileState::Note;
  int32_t trackCount = 0;

 private:
  void DestroyTracks();
  void ReadFrom(bool report);
  bool ReadTracks(bool noteForm);
  void Merge(CMidiFile0& file0, bool drain);

  std::array<std::unique_ptr<CMidiTrack>, kMaxTracks> tracks;
};

}  // namespace vmp
