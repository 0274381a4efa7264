// A MIDI track: an ordered list of events with delta times, and the byte image of one
// track chunk ("MTrk", or the karaoke chunks "XFIH" and "XFKM").
//
// A track is in one of four forms: new and empty, chunk bytes only, raw form (notes as
// note-on / note-off pairs, as in a file) or note form (one kind-0x10 event with a
// duration per note). Chunks are read into the raw form and written from it; the engine
// composes in the note form.
//
// Limits are behaviour: a track's byte buffer has a fixed capacity (0x60000 by default)
// and its event table holds capacity / 3 events. Nothing is read or written outside them,
// whatever a chunk holds; faults are reported through the MDTK table and the operation
// goes on with what could be used.
//
// Events are stored by value in fixed-size blocks, so that a growing track never copies
// its events to a new table and needs no allocation per short event.
//
// Not thread-safe: one thread builds and edits a track at a time.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/services.h"
#include "midi/midi_event.h"
#include "platform/message_sink.h"

namespace vmp {

// ---- Byte buffer shared by tracks and files ----

// The filter used when asking for a MIDI file name.
inline constexpr const char* kMidiFileFilter = "SMF files|*.mid|";

// Asks the person for a file name (the front end installs one). `save` tells an open
// dialog from a save dialog. An empty result means the person cancelled.
using FileNameChooser = std::string (*)(bool save, std::string_view extension,
                                        std::string_view filter);
// Installs the chooser used by LoadWithDialog / SaveWithDialog (nullptr: none, they fail).
void SetFileNameChooser(FileNameChooser chooser);

class CMidiBuffer {
 public:
  // Allocates and zero-fills `capacity` bytes; used = cursor = 0.
  explicit CMidiBuffer(int capacity);
  virtual ~CMidiBuffer();
  CMidiBuffer(const CMidiBuffer&) = delete;
  CMidiBuffer& operator=(const CMidiBuffer&) = delete;

  // Reads the file into the buffer (at most capacity bytes) and sets used.
  bool Load(const std::string& path);
  bool LoadWithDialog(std::string_view extension, std::string_view filter = kMidiFileFilter);
  // Writes the first `used` bytes, creating or replacing the file atomically.
  bool Save(const std::string& path, WriteSync sync = WriteSync::Durable) const;
  bool SaveWithDialog(std::string_view extension, std::string_view filter = kMidiFileFilter);

  uint8_t* Bytes() { return bytes_; }
  const uint8_t* Bytes() const { return bytes_; }
  int Capacity() const { return capacity_; }
  // The first `used` bytes.
  std::span<const uint8_t> UsedBytes() const;

  int used = 0;    // valid bytes in the buffer
  int cursor = 0;  // read or write position

 private:
  uint8_t* bytes_ = nullptr;
  int capacity_ = 0;
  bool mapped_ = false;  // bytes_ is a mapping of its own, not a heap block
};

// ---- Track ----

enum class TrackForm : int32_t {
  Empty = -1,  // new and empty
  Chunk = 0,   // chunk bytes only (or events already written out)
  Raw = 1,     // note on / note off pairs
  Note = 2,    // one event with a duration per note
};

// Usual capacity of a track's buffer; tracks of a format-1 file use half their file's.
inline constexpr int kTrackCapacity = 0x60000;
// Parsing more events than this reports MDTK 0x0D000006.
inline constexpr int kMaxParsedEvents = 131071;
// AddNote refuses once a track holds more events than this.
inline constexpr int kMaxNoteEvents = 131072;
// Writing stops when fewer than this many bytes of the buffer would be left.
inline constexpr int kChunkReserveBytes = 256;
// Parsing and note-form conversion yield once every so many events, chunk writing every
// so many events.
inline constexpr int kParseYieldEvents = 300;
inline constexpr int kWriteYieldEvents = 200;

// Where an inserted event goes relative to the index given to Insert / InsertAtTick.
inline constexpr int kInsertBefore = 2;
inline constexpr int kInsertAfter = 1;

// ---- Module settings shared by all tracks ----
// Milliseconds to sleep at each yield point (0: never). Any thread.
void SetTrackYieldMs(int ms);
int TrackYieldMs();
// The function that sleeps at a yield point (tests count calls instead of sleeping);
// nullptr restores the real sleep.
using TrackSleeper = void (*)(int ms);
void SetTrackSleeper(TrackSleeper sleeper);

// ---- MDTK reporter ----
namespace mdtk {
inline constexpr uint32_t kInternal = 0x0D000001;
inline constexpr uint32_t kUndefinedEvent = 0x0D000002;  // once
inline constexpr uint32_t kWrongChannel = 0x0D000003;
inline constexpr uint32_t kWrongTempo = 0x0D000005;
inline constexpr uint32_t kTooMuchData = 0x0D000006;
inline constexpr uint32_t kNotMidiFile = 0x0D000007;
inline constexpr uint32_t kDrumNoteAdjusted = 0x0D000008;
inline constexpr uint32_t kSeveralVolumes = 0x0D000009;  // once, shares 0x0D000011's flag
inline constexpr uint32_t kSeveralPans = 0x0D00000A;     // once
inline constexpr uint32_t kEventTooLarge = 0x0D00000B;   // once
inline constexpr uint32_t kBadProgram = 0x0D00000C;
inline constexpr uint32_t kDuplicateNoteOn = 0x0D00000D;
inline constexpr uint32_t kDuplicateNoteOff = 0x0D00000E;
inline constexpr uint32_t kThinningFailed = 0x0D00000F;  // once
inline constexpr uint32_t kTopNoteNotImplemented = 0x0D000010;
inline constexpr uint32_t kSeveralMasterVolumes = 0x0D000011;  // once
inline constexpr uint32_t kTopNoteThinned = 0x0D000012;        // once
inline constexpr uint32_t kDrumBankSelect = 0x0D000013;
inline constexpr uint32_t kBadNoteNumber = 0x0D000014;
inline constexpr uint32_t kBadTempoData = 0x0D000015;
inline constexpr uint32_t kPolyPressure = 0x0D000016;     // once
inline constexpr uint32_t kNoteNumberFixed = 0x0D000017;  // once
inline constexpr uint32_t kCentreNote = 0x0D000018;
inline constexpr uint32_t kBadPerformanceData = 0x0D000019;
inline constexpr uint32_t kAddFailed = 0x0D00001A;
inline constexpr uint32_t kBadPerformanceData2 = 0x0D00001B;
inline constexpr uint32_t kSplitFailed = 0x0D00001C;
inline constexpr uint32_t kChordCount = 0x0D00001D;
inline constexpr uint32_t kChannelVolume = 0x0D00001E;
inline constexpr uint32_t kJoinFailed = 0x0D00001F;
inline constexpr uint32_t kChannelError = 0x0D000020;
inline constexpr uint32_t kNoteError = 0x0D000021;
inline constexpr uint32_t kAddError = 0x0D000022;
inline constexpr uint32_t kProcessError = 0x0D000023;
inline constexpr uint32_t kValueError = 0x0D000024;
inline constexpr uint32_t kPlaybackStart = 0x0D000025;
inline constexpr uint32_t kTrackError = 0x0D000026;
inline constexpr uint32_t kTimeSignature = 0x0D000027;
inline constexpr uint32_t kMetaTooLong = 0x0D000028;
inline constexpr uint32_t kDataOperation = 0x0D000029;
inline constexpr uint32_t kChordCountProcess = 0x0D00002A;
inline constexpr uint32_t kPitchBendProcess = 0x0D00002B;
inline constexpr uint32_t kDataEdit = 0x0D00002C;
inline constexpr uint32_t kDataEdit2 = 0x0D00002D;
}  // namespace mdtk

const ModuleTable& MdtkTable();
// Shows "MDTK%08X %s". The once-only warnings (0x02, 0x09/0x11, 0x0A, 0x0B, 0x0F, 0x12,
// 0x16, 0x17) are shown only the first time after the flags were cleared. Any thread.
void ReportMdtk(uint32_t code);
// Clears the once-only flags (done whenever a track is constructed from chunk bytes).
void ClearMdtkOnceFlags();

class CMidiTrack : public CMidiBuffer {
 public:
  // Empty track, form Empty.
  explicit CMidiTrack(int capacity = kTrackCapacity);
  // Empty track with the given form.
  explicit CMidiTrack(TrackForm form, int capacity = kTrackCapacity);
  // Reads the chunk that starts at `offset` in the image (see ReadChunk). Sets the module's
  // yield interval to yieldMs and clears the once-only warning flags.
  CMidiTrack(std::span<const uint8_t> image, int offset, int yieldMs,
             int capacity = kTrackCapacity);
  // The same; with `noteForm` the events end in the note form when the chunk is read at
  // once (no yielding, and too short to fill the event table): exactly the events that
  // Parse, an End of Track appended where the events lack one, and ToNoteForm would give,
  // built without the note offs. Otherwise the track is left as the constructor above
  // leaves it. Form() tells which.
  CMidiTrack(std::span<const uint8_t> image, int offset, int yieldMs, int capacity,
             bool noteForm);
  // Copies every event of a note-form source; the copy is in the note form. Another form
  // reports MDTK 0x0D000001 and the copy stays empty.
  CMidiTrack(const CMidiTrack& source, int capacity);
  ~CMidiTrack() override;
  CMidiTrack(const CMidiTrack&) = delete;
  CMidiTrack& operator=(const CMidiTrack&) = delete;

  // ---- State ----
  int EventCount() const { return eventCount_; }
  // Entries of the event table: capacity / 3.
  int EventCapacity() const { return eventLimit_; }
  TrackForm Form() const { return form_; }
  void SetForm(TrackForm form) { form_ = form; }
  // Event at index. An index outside the track reports MDTK 0x0D000001 and gives a
  // scratch event that belongs to no track.
  CMidiEvent& Event(int index) { return InTable(index) ? Slot(index) : OutsideEvent(); }
  const CMidiEvent& Event(int index) const {
    return InTable(index) ? Slot(index) : OutsideEvent();
  }
  // Null when index is outside the track.
  CMidiEvent* EventAt(int index) { return InTable(index) ? &Slot(index) : nullptr; }
  const CMidiEvent* EventAt(int index) const { return InTable(index) ? &Slot(index) : nullptr; }
  CMidiEvent* LastEvent() { return EventAt(eventCount_ - 1); }
  const CMidiEvent* LastEvent() const { return EventAt(eventCount_ - 1); }
  // Absolute tick of event index: the sum of the deltas of events 0..index.
  int64_t TimeOf(int index) const;
  // Frees every event (the chunk bytes stay).
  void ClearEvents();
  // For a merge that moves every event out in order: frees the storage of the events
  // before `taken`, which are moved from and can no longer be reached. Once the merge is
  // done only ClearEvents (or the destructor) may follow.
  void ReleaseTakenEvents(int taken) {
    if ((taken >> kBlockShift) > releasedBlocks_) ReleaseBlocksBefore(taken);
  }

  // ---- Chunk reading and writing ----
  // Reads one chunk at offset: the tag must be "MTrk", "XFIH" or "XFKM" (else MDTK
  // 0x0D000007, track stays empty); a chunk running past the image reports 0x0D000001 and
  // one larger than the buffer 0x0D000006 (used = 0, no events). Otherwise copies the chunk
  // and parses it. Returns whether the whole chunk was read without a fault.
  bool ReadChunk(std::span<const uint8_t> image, int offset);
  // Decodes the chunk bytes (from offset 8 up to used) into events; form becomes Raw.
  // Returns false when decoding stopped at a fault (the events before it are kept).
  bool Parse();
  // Requires the raw form and a final End of Track (else MDTK 0x0D000001). Writes the
  // events into the buffer as a chunk with the four-character tag; form becomes Chunk and
  // the events stay. Returns false when nothing or only part could be written.
  bool BuildChunk(std::string_view tag = "MTrk");
  // For a note-form track: writes the chunk that ToRawForm then BuildChunk would write,
  // without building the raw events, and sets the form to Chunk (the events stay as they
  // are). Done only where that pair would run without a message and the offs need no later
  // reordering (deltas and durations not negative, no raw notes, one End of Track, every
  // event writable as it stands); false leaves the track untouched for that pair to run.
  bool BuildChunkFromNoteForm(std::string_view tag = "MTrk");

  // ---- Form conversions ----
  void ToNoteForm();
  void ToRawForm();

  // ---- Edits ----
  // Stores the event after the last one and returns its index; -1 (MDTK 0x0D000006) when
  // the event table is full.
  int Append(CMidiEvent&& event);
  int Append(const CMidiEvent& event) { return Append(CMidiEvent(event)); }
  // mode kInsertBefore: the event goes to position index; any other mode: index + 1.
  // Deltas are not touched. Returns the position, or -1 when it was not stored.
  int Insert(int index, int mode, CMidiEvent event);
  // Places the event at an absolute tick (-1: just before the last event).
  void InsertAtTick(int tick, CMidiEvent event, int mode);
  // Gives the event's delta to the next event, frees it and closes the gap.
  void Delete(int index);
  // Removes every event of kind 0, adding its delta to the next kept event.
  void Compact();
  // Exchanges two events; the delta values stay in their positions.
  void Swap(int i, int j);
  // Within each tick, moves these events to the front of the tick.
  void MoveNonNotesFirst();
  void MoveSysExFirst();
  void MoveGmOnFirst();
  // Events of the kind whose subtype equals `subtype` (-1: any) and, when text is not
  // empty, whose payload text contains it (cut at its first '*').
  void MoveMatchingFirst(EventKind kind, int subtype, std::string_view text);
  // Each note off of delta 0 changes place with the nearest earlier note on of its tick.
  void MoveNoteOffsBeforeNoteOns();

  // ---- Adders (events get channel 255 unless a channel is named) ----
  // Nothing when the last event is already End of Track.
  void AddEndOfTrack(int delta);
  // Keeps only a final End of Track, appending one when the last event is not one.
  void EnsureSingleEndOfTrack();
  void AddTempo(int microseconds);
  // As AddTempo; 0 reports MDTK 0x0D000015 and 500000 is used.
  void AddTempoChecked(int microseconds);
  // Kind 0x10; returns its index, or -1 when the track holds more than 131072 events.
  int AddNote(int channel, int delta, int note, int velocity, int duration);
  void AddProgramChange(int channel, int program);
  void AddControlChange(int channel, int controller, int value);
  void AddBankProgram(int channel, int msb, int lsb, int program);
  void AddBankMsbProgram(int channel, int msb, int program);
  // A count of 128 or more reports MDTK 0x0D000028 (the event is still added).
  int AddMeta(int delta, int type, const uint8_t* bytes, int count);
  int AddMeta(int delta, int type, std::string_view text) {
    return AddMeta(delta, type, reinterpret_cast<const uint8_t*>(text.data()),
                   static_cast<int>(text.size()));
  }
  void AddMarker(int delta, std::string_view text);
  void AddXgDisplayText(int delta, std::string_view text);
  void AddGsDisplayText(int delta, std::string_view text);
  // Inserts a master volume (delta 0) at position index.
  void AddMasterVolume(int volume, int index);
  // keyCode 0..11 (major key's tonic, semitones above C); minor 0 or 1.
  void AddKeySignature(int delta, int keyCode, int minor);
  void AddXgSystemOn();
  void AddGsReset();
  void AddGmSystemOn();
  // Payload numerator, power, 18, 8; value numerator * 256 + 2^power.
  void AddTimeSignature(int numerator, int power);
  // A meta text at tick 0 after the events already there.
  void InsertMetaTextAtStart(int type, std::string_view text);

  // ---- Removals (each returns whether something was removed) ----
  bool RemoveController(int number);
  bool RemovePitchBends();
  bool RemoveSysExKind(int code);
  bool RemoveMeta(int type, bool all);

  // ---- Queries ----
  // Sum of all deltas; in the note form the last note's end counts.
  int TotalTicks() const;
  bool FirstTempo(int& out) const;
  // The last tempo at or before tick; 600000 when there is none.
  int TempoAt(int tick) const;
  bool FirstTimeSignature(int& out) const;
  // The text of the first meta of that type; false and empty when there is none.
  bool MetaText(int type, std::string& out) const;
  // The absolute ticks of the metas of that type, in order (a negative delta counts as 0).
  std::vector<int64_t> MetaTicks(uint8_t type) const;
  int ProgramOf(int channel) const;
  int XgPartProgram(int channel) const;
  int ProgramForChannel(int channel) const;
  bool IsNonPianoProgram(int channel) const;
  int FirstChannel() const;
  // The last master volume (kind code 1); several report MDTK 0x0D000011 once; -1 none.
  int MasterVolume() const;
  // Ticks from event index to the next note start; -1 when none.
  int DeltaToNextNote(int index) const;
  int FirstNoteIndex() const;
  // Note-form notes whose time lies in [from, to).
  int CountNotes(int from, int to) const;
  // Whether every note follows a master volume of 127 set after the last reset; with fix,
  // inserts one after the last reset where it was missing.
  bool CheckVolumeAfterReset(bool fix);

 private:
  static constexpr int kBlockShift = 10;
  static constexpr int kBlockEvents = 1 << kBlockShift;

  // Slots below eventCount_ hold constructed events; blocks are raw storage beyond that.
  CMidiEvent& Slot(int index) {
    return blocks_[static_cast<size_t>(index) >> kBlockShift].get()[index & (kBlockEvents - 1)];
  }
  const CMidiEvent& Slot(int index) const {
    return blocks_[static_cast<size_t>(index) >> kBlockShift].get()[index & (kBlockEvents - 1)];
  }
  bool InTable(int index) const { return index >= 0 && index < eventCount_; }
  // Reports MDTK 0x0D000001 and gives a cleared scratch event that belongs to no track.
  static CMidiEvent& OutsideEvent();
  // Makes room for one more event at the end (slot eventCount_, not yet constructed);
  // false (reported) when the table is full.
  bool Grow() {
    if (eventCount_ < eventLimit_ && static_cast<size_t>(eventCount_) < blocks_.size() * kBlockEvents) {
      return true;
    }
    return GrowTable();
  }
  // Grow when the table is full or the last block is: reports, or adds a block.
  bool GrowTable();
  // Swap of two slots that leaves the deltas in their positions (no checks).
  void SwapSlots(int i, int j) {
    CMidiEvent& a = Slot(i);
    CMidiEvent& b = Slot(j);
    const int32_t deltaA = a.delta;
    const int32_t deltaB = b.delta;
    std::swap(a, b);
    a.delta = deltaA;
    b.delta = deltaB;
  }
  // Constructs the event in slot eventCount_ (room made by Grow) and counts it.
  void ConstructLast(CMidiEvent&& event);
  // Destroys the events from index on.
  void DestroyFrom(int index);
  void ReleaseBlocksBefore(int taken);
  struct BlockDeleter {
    void operator()(CMidiEvent* block) const;
  };
  // Opens a gap at pos (0..count) and stores the event there.
  int PlaceAt(int pos, CMidiEvent&& event);
  // Removes every event from `first` on that the predicate selects, giving deltas to the
  // next kept event.
  template <typename Pred>
  int RemoveWhere(Pred pred, int first = 0);
  // Decodes one message at cursor into the event; false stops the parse.
  bool DecodeMessage(CMidiEvent& event, int& runningStatus);
  // Parse, End of Track and ToNoteForm in one pass (see the noteForm constructor).
  bool ParseToNoteForm();
  bool DecodeMeta(CMidiEvent& event);
  template <typename Pred>
  void MoveToFrontOfTick(Pred pred);

  std::vector<std::unique_ptr<CMidiEvent, BlockDeleter>> blocks_;
  int eventCount_ = 0;
  int eventLimit_ = 0;
  int releasedBlocks_ = 0;  // leading blocks freed by ReleaseTakenEvents
  TrackForm form_ = TrackForm::Empty;
  bool noteFormRead_ = false;  // ReadChunk parses straight into the note form
};

template <typename Pred>
int CMidiTrack::RemoveWhere(Pred pred, int first) {
  int64_t carry = 0;
  int kept = first;
  for (int r = first; r < eventCount_; ++r) {
    CMidiEvent& e = Slot(r);
    if (pred(static_cast<const CMidiEvent&>(e))) {
      carry += e.delta;
      continue;
    }
    if (carry != 0) {
      e.delta = static_cast<int32_t>(std::clamp<int64_t>(e.delta + carry, INT32_MIN, INT32_MAX));
      carry = 0;
    }
    if (kept != r) Slot(kept) = std::move(e);
    ++kept;
  }
  const int removed = eventCount_ - kept;
  DestroyFrom(kept);
  return removed;
}

}  // namespace vmp
