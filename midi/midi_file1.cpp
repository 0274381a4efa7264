// The format-1 song: loading (with the format-0 fallback), the image writer, saving from
// any state, master volume, and the merge into and split from a format-0 song.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/services.h"
#include "midi/detail/smf_image.h"
#include "midi/midi_file.h"
#include "midi/track_transforms.h"

namespace vmp {
namespace {

// Pauses for Format1YieldMs milliseconds before each track in the form conversions; zero or less
// skips the pause.
void SleepFormat1Yield() {
  if (int ms = Format1YieldMs(); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Tracks 17..32 take the channels of the second port (16..31).
constexpr int kPortBChannels = 16;
// Track 0 takes the meta events and tracks 1..16 take channels 0..15, so a split has 17 tracks, or
// 33 with the second port.
constexpr int kSplitTracks = 17;

}  // namespace

// Each non-null source is copied into a new track of TrackCapacity, so trackCount can end below n.
// A count above kMaxTracks is reported and cut to kMaxTracks.
CMidiFile1::CMidiFile1(const CMidiTrack* const* sources, int n, int newDivision, int capacity)
    : CMidiBuffer(capacity), division(newDivision), state(FileState::Note) {
  ClearM1dtOnceFlags();
  ClearM1tkOnceFlags();
  if (n > kMaxTracks) {
    ReportM1dt(m1dt::kTrackCount);
    n = kMaxTracks;
  }
  for (int i = 0; i < n; ++i) {
    if (!sources || !sources[i]) continue;
    tracks[static_cast<size_t>(trackCount++)] =
        std::make_unique<CMidiTrack>(*sources[i], TrackCapacity());
  }
}

CMidiFile1::CMidiFile1(int newDivision, int capacity)
    : CMidiBuffer(capacity), division(newDivision), state(FileState::Note) {
  ClearM1dtOnceFlags();
}

CMidiFile1::CMidiFile1(const CMidiFile0& file0, int capacity) : CMidiBuffer(capacity) {
  ClearM1dtOnceFlags();
  SplitByChannel(file0);
}

// A file larger than the buffer is reported and not loaded. A format-1 header is tested quietly
// first; any other file is retried once as format 0 and split by channel. Either way, a song with
// tracks but no master volume is given one.
CMidiFile1::CMidiFile1(const std::string& path, int capacity) : CMidiBuffer(capacity) {
  ClearM1dtOnceFlags();
  if (FileSize(path) > static_cast<uint32_t>(std::max(Capacity(), 0))) {
    ReportM1dt(m1dt::kTooLarge);
    return;
  }
  state = FileState::Image;
  if (!Load(path)) {
    state = FileState::Note;
    return;
  }
  if (ReadHeader(false)) {
    ReadHeader(true);  // shows the track-count warning, if any
    ParseTracks();
    ToNoteForm();
  } else {
    state = FileState::Note;
    // Not a format-1 file: try it once as format 0 (which does not fall back).
    CMidiFile0 file0(std::max(Capacity(), kFileCapacity));
    std::memcpy(file0.Bytes(), Bytes(), static_cast<size_t>(std::max(used, 0)));
    file0.used = used;
    file0.state = FileState::Image;
    file0.track.reset();
    if (!file0.ReadHeader(false)) {
      ReadHeader(true);  // the reason it is not a format-1 file either
      return;
    }
    file0.ParseTrack();
    file0.ToNoteForm();
    SplitByChannel(file0);
  }
  EnsureMasterVolume(false);
}

// Unlike the path constructor, this one has no format-0 fallback and always reports header faults;
// report only decides whether a missing master volume is reported. Null bytes or a count of zero
// or less leave the song empty.
CMidiFile1::CMidiFile1(const uint8_t* bytes, int count, bool report, int capacity)
    : CMidiBuffer(capacity) {
  ClearM1dtOnceFlags();
  if (!bytes || count <= 0) return;
  if (count > Capacity()) {
    ReportM1dt(m1dt::kTooLarge);
    return;
  }
  std::memcpy(Bytes(), bytes, static_cast<size_t>(count));
  used = count;
  state = FileState::Image;
  if (!ReadHeader(true)) return;
  ParseTracks();
  ToNoteForm();
  EnsureMasterVolume(report);
}

CMidiFile1::~CMidiFile1() = default;

// Each track may use half of the file's buffer.
int CMidiFile1::TrackCapacity() const { return Capacity() / 2; }

CMidiTrack* CMidiFile1::Track(int index) {
  return index >= 0 && index < trackCount ? tracks[static_cast<size_t>(index)].get() : nullptr;
}

const CMidiTrack* CMidiFile1::Track(int index) const {
  return index >= 0 && index < trackCount ? tracks[static_cast<size_t>(index)].get() : nullptr;
}

void CMidiFile1::DestroyTracks() {
  for (auto& t : tracks) t.reset();
}

// A count at or above kMaxTracks is reported and replaced by kTracksWhenTooMany. trackCount and
// division are set only for a format-1 header.
bool CMidiFile1::ReadHeader(bool report) {
  detail::SmfHeader header;
  if (used <= 0 || detail::ReadSmfHeader(*this, header) != detail::HeaderStatus::Ok) {
    if (report) ReportM1dt(m1dt::kNotMidiFile);
    return false;
  }
  if (header.format != 1) {
    if (report) ReportM1dt(m1dt::kNotFormat1);
    return false;
  }
  if (header.trackCount >= kMaxTracks) {
    if (report) ReportM1dt(m1dt::kTrackCount);
    header.trackCount = kTracksWhenTooMany;
  }
  trackCount = header.trackCount;
  division = header.division;
  return true;
}

bool CMidiFile1::ParseTracks() { return ReadTracks(false); }

// Each track is asked to pair its notes as it reads. A track that was read in the raw form
// instead, as happens when yielding is on or the chunk is long, is converted here, so the tracks
// leave this loop in the note form.
void CMidiFile1::ParseTracksToNoteForm() {
  ReadTracks(true);
  if (state != FileState::Raw) {
    ReportM1dt(m1dt::kWrongState);
    return;
  }
  // As ToNoteForm, for the tracks that the read left in the raw form.
  for (int i = 0; i < trackCount; ++i) {
    SleepFormat1Yield();
    CMidiTrack* t = tracks[static_cast<size_t>(i)].get();
    if (t && t->Form() != TrackForm::Note) t->ToNoteForm();
  }
  state = FileState::Note;
}

// Needs the image state. At most min(trackCount, kMaxTracks) chunks are read. A missing chunk
// stops the loop and trackCount shrinks to the tracks read, while a truncated chunk is still kept
// as a track. The state is raw even after a fault; the return tells whether every chunk was
// complete.
bool CMidiFile1::ReadTracks(bool noteForm) {
  if (state != FileState::Image) {
    ReportM1dt(m1dt::kWrongState);
    return false;
  }
  ClearM1tkOnceFlags();
  DestroyTracks();
  const int wanted = std::clamp(trackCount, 0, kMaxTracks);
  bool unknownReported = false;
  bool complete = true;
  int read = 0;
  while (read < wanted) {
    const detail::ChunkStatus status = detail::ReadNextTrack(
        *this, TrackCapacity(), Format1YieldMs(), unknownReported,
        tracks[static_cast<size_t>(read)], noteForm);
    if (status == detail::ChunkStatus::End) {
      complete = false;
      break;
    }
    ++read;
    if (status == detail::ChunkStatus::Truncated) complete = false;
  }
  trackCount = read;
  if (!complete) ReportM1dt(m1dt::kTruncated);
  state = FileState::Raw;
  return complete;
}

bool CMidiFile1::LoadRaw(const std::string& path) {
  DestroyTracks();
  trackCount = 0;
  state = FileState::Image;
  if (!Load(path) || !ReadHeader(true)) return false;
  return ParseTracks();
}

// Needs the note form; every track turns raw, with a pause before each.
void CMidiFile1::ToRawForm() {
  if (state != FileState::Note) {
    ReportM1dt(m1dt::kWrongState);
    return;
  }
  for (int i = 0; i < trackCount; ++i) {
    SleepFormat1Yield();
    if (tracks[static_cast<size_t>(i)]) tracks[static_cast<size_t>(i)]->ToRawForm();
  }
  state = FileState::Raw;
}

// Needs the raw form; every track pairs its notes, with a pause before each.
void CMidiFile1::ToNoteForm() {
  if (state != FileState::Raw) {
    ReportM1dt(m1dt::kWrongState);
    return;
  }
  for (int i = 0; i < trackCount; ++i) {
    SleepFormat1Yield();
    if (tracks[static_cast<size_t>(i)]) tracks[static_cast<size_t>(i)]->ToNoteForm();
  }
  state = FileState::Note;
}

// Needs the raw form. Each track is written as an MTrk chunk after a header that first claims
// trackCount. A written track is set back to raw, so when one does not fit every track is still
// there and the song stays raw. Only when all chunks fit are the tracks released and the image
// state taken.
bool CMidiFile1::BuildImage() {
  if (state != FileState::Raw || Capacity() < kHeaderBytes) {
    ReportM1dt(m1dt::kWrongState);
    return false;
  }
  detail::WriteSmfHeader(*this, 1, trackCount, division);
  bool complete = true;
  bool fits = true;
  int written = 0;
  for (int i = 0; i < trackCount; ++i) {
    CMidiTrack* t = tracks[static_cast<size_t>(i)].get();
    if (!t) continue;
    if (!t->BuildChunk("MTrk")) complete = false;
    if (t->Form() != TrackForm::Chunk) continue;  // not writable; reported by the track
    t->SetForm(TrackForm::Raw);  // until the image holds it
    if (!fits) continue;
    if (!detail::AppendChunk(*this, *t)) {
      ReportM1dt(m1dt::kTooLarge);
      fits = false;
      complete = false;
      continue;
    }
    ++written;
  }
  // The header counts the chunks the image really holds.
  Bytes()[10] = static_cast<uint8_t>(written >> 8);
  Bytes()[11] = static_cast<uint8_t>(written);
  if (!fits) return false;  // the tracks stay, so nothing is lost
  DestroyTracks();
  trackCount = written;
  state = FileState::Image;
  return complete;
}

// Writes the image straight from the note form, without the raw conversion, and only when yielding
// is off. A first pass builds every chunk and sums the sizes. If any track refuses or the total
// passes the capacity, every chunk goes back to the note form, nothing is written and the song
// stays in the note form.
bool CMidiFile1::BuildImageFromNoteForm() {
  if (state != FileState::Note || Format1YieldMs() != 0 || Capacity() < kHeaderBytes) {
    return false;
  }
  int64_t size = kHeaderBytes;
  bool all = true;
  for (int i = 0; i < trackCount && all; ++i) {
    CMidiTrack* t = tracks[static_cast<size_t>(i)].get();
    if (!t) continue;
    all = t->BuildChunkFromNoteForm("MTrk");
    size += t->used;
  }
  if (!all || size > Capacity()) {
    // The events are untouched: the tracks go back to the note form.
    for (int i = 0; i < trackCount; ++i) {
      CMidiTrack* t = tracks[static_cast<size_t>(i)].get();
      if (t && t->Form() == TrackForm::Chunk) t->SetForm(TrackForm::Note);
    }
    return false;
  }
  detail::WriteSmfHeader(*this, 1, trackCount, division);
  int written = 0;
  for (int i = 0; i < trackCount; ++i) {
    CMidiTrack* t = tracks[static_cast<size_t>(i)].get();
    // The size check above already proved that every built chunk fits.
    if (t && detail::AppendChunk(*this, *t)) ++written;
  }
  Bytes()[10] = static_cast<uint8_t>(written >> 8);
  Bytes()[11] = static_cast<uint8_t>(written);
  DestroyTracks();
  trackCount = written;
  state = FileState::Image;
  return true;
}

// An image is saved as it stands. Otherwise the tracks go through the raw form and the image
// builder and the image is saved. When the image was built, the tracks are then parsed back from
// it and paired again if they were in the note form, so the song returns to its earlier form.
bool CMidiFile1::Save(const std::string& path) {
  if (state == FileState::Image) return CMidiBuffer::Save(path);
  const bool wasNote = state == FileState::Note;
  if (wasNote) ToRawForm();
  bool ok = BuildImage();
  // The save comes first in the expression, so the file is written even when the image was
  // incomplete; ok is true only when both steps succeed.
  ok = CMidiBuffer::Save(path) && ok;
  if (state == FileState::Image) {
    // Back to tracks from the image just written.
    ReadHeader(false);
    ParseTracks();
  }
  if (wasNote) ToNoteForm();
  return ok;
}

// The new track's buffer is half the capacity given, as a file's tracks take half of the file's
// buffer. Returns the new index, or -1 when kMaxTracks tracks already exist.
int CMidiFile1::AddTrack(int capacity) {
  if (trackCount >= kMaxTracks) {
    ReportM1dt(m1dt::kTrackCount);
    return -1;
  }
  ClearM1tkOnceFlags();
  tracks[static_cast<size_t>(trackCount)] = std::make_unique<CMidiTrack>(capacity / 2);
  return trackCount++;
}

// Returns the new index. For a null track or a full song it returns -1, and the unique_ptr taken
// by value destroys the track when this call returns.
int CMidiFile1::AdoptTrack(std::unique_ptr<CMidiTrack> track) {
  if (!track) return -1;
  if (trackCount >= kMaxTracks) {
    ReportM1dt(m1dt::kTrackCount);
    return -1;
  }
  tracks[static_cast<size_t>(trackCount)] = std::move(track);
  return trackCount++;
}

// Needs the note form. Stops at the first track whose own RemoveMeta returns true, so later tracks
// are not touched.
bool CMidiFile1::RemoveMeta(int type, bool all) {
  if (state != FileState::Note) {
    ReportM1dt(m1dt::kWrongState);
    return false;
  }
  for (int i = 0; i < trackCount; ++i) {
    if (tracks[static_cast<size_t>(i)] && tracks[static_cast<size_t>(i)]->RemoveMeta(type, all)) {
      return true;
    }
  }
  return false;
}

// Returns the master volume of the first track that has one, or -1 when none does. More than one
// is reported, but only the first counts.
int CMidiFile1::MasterVolume() const {
  int volume = -1;
  int found = 0;
  for (int i = 0; i < trackCount; ++i) {
    const CMidiTrack* t = tracks[static_cast<size_t>(i)].get();
    if (!t) continue;
    const int v = t->MasterVolume();
    if (v < 0) continue;
    if (found++ == 0) volume = v;
  }
  if (found > 1) ReportM1dt(m1dt::kSeveralMasterVolumes);
  return volume;
}

// The volume goes to the first track that has a channel, else to track 0; with no tracks nothing
// happens.
void CMidiFile1::AddMasterVolume(int volume) {
  CMidiTrack* target = nullptr;
  for (int i = 0; i < trackCount && !target; ++i) {
    CMidiTrack* t = tracks[static_cast<size_t>(i)].get();
    if (t && t->FirstChannel() != kNoChannel) target = t;
  }
  if (!target) target = Track(0);
  if (target) target->AddMasterVolume(volume, 0);
}

// Adds full volume, 127, when tracks exist and none has a master volume.
void CMidiFile1::EnsureMasterVolume(bool report) {
  if (trackCount <= 0 || MasterVolume() != -1) return;
  if (report) ReportM1dt(m1dt::kNoMasterVolume);
  AddMasterVolume(127);
}

// Every track is validated, and none is skipped after a repair; true when at least one track was
// repaired.
bool CMidiFile1::Validate() {
  bool repaired = false;
  for (int i = 0; i < trackCount; ++i) {
    if (tracks[static_cast<size_t>(i)] && vmp::Validate(*tracks[static_cast<size_t>(i)])) {
      repaired = true;
    }
  }
  return repaired;
}

// Only one track changes: the first that has a non-meta event or exactly one event. A track of
// several meta events only is passed over.
void CMidiFile1::MoveGmOnFirst() {
  for (int i = 0; i < trackCount; ++i) {
    CMidiTrack* t = tracks[static_cast<size_t>(i)].get();
    if (!t) continue;
    bool onlyMeta = true;
    for (int k = 0; k < t->EventCount() && onlyMeta; ++k) {
      if (t->EventAt(k)->kind != EventKind::Meta) onlyMeta = false;
    }
    if (!onlyMeta || t->EventCount() == 1) {
      t->MoveGmOnFirst();
      return;
    }
  }
}

void CMidiFile1::MergeInto(CMidiFile0& file0) const {
  // Without moving, the merge only reads the tracks.
  const_cast<CMidiFile1*>(this)->Merge(file0, false);
}

void CMidiFile1::DrainInto(CMidiFile0& file0) { Merge(file0, true); }

// Needs the note form. Merges every track into one note-form track and gives it to file0 with the
// division. Draining moves the events and empties the tracks; otherwise they are copied. The
// division passes on even when there are no tracks to merge.
void CMidiFile1::Merge(CMidiFile0& file0, bool drain) {
  if (state != FileState::Note) {
    ReportM1dt(m1dt::kWrongState);
    return;
  }
  file0.division = division;
  if (trackCount <= 0) {
    ReportMdtk(mdtk::kTrackError);
    return;
  }
  auto merged =
      std::make_unique<CMidiTrack>(TrackForm::Note, std::max(kTrackCapacity, file0.Capacity()));
  // Each source's next event and the absolute tick it is due at. Events are taken in
  // rounds: at the soonest tick every source due then gives one event, in track order.
  struct Source {
    CMidiTrack* track;
    int next;
    int count;
    int64_t due;
  };
  std::vector<Source> sources;
  for (int i = 0; i < trackCount; ++i) {
    CMidiTrack* t = tracks[static_cast<size_t>(i)].get();
    // due starts at the first event's delta, which is that event's absolute tick.
    if (t && t->EventCount() > 0) sources.push_back({t, 0, t->EventCount(), t->EventAt(0)->delta});
  }
  int64_t now = 0;  // tick of the last event taken
  // When the merged table cannot fill, each End of Track is held back until the next event
  // comes, which takes its ticks as EnsureSingleEndOfTrack would give them; only the last
  // event may be one.
  int64_t total = 0;
  for (const Source& s : sources) total += s.count;
  // Holding is used only when every source event fits the table. A held End of Track is dropped
  // when the next event comes, and its delta is carried into that event, so absolute times are
  // kept.
  const bool holdEnds = total <= merged->EventCapacity();
  CMidiEvent heldEnd;
  bool holding = false;
  int64_t carried = 0;  // ticks of the Ends of Track left out
  // Stores the source's next event with the ticks since the previous one taken.
  auto take = [&](Source& s) {
    CMidiEvent& event = s.track->Event(s.next);
    const int32_t delta = static_cast<int32_t>(s.due - now);
    if (holdEnds) {
      // The previous held End of Track is given up; its ticks go to whatever is stored next.
      if (holding) carried += heldEnd.delta;
      holding = event.IsEndOfTrack();
      if (holding) {
        heldEnd = drain ? CMidiEvent(std::move(event)) : CMidiEvent(event);
        heldEnd.delta = delta;
      }
    }
    if (!holding) {
      const int index = drain ? merged->Append(std::move(event)) : merged->Append(event);
      // A full table stops the merge, and no more events are taken.
      if (index < 0) return false;
      CMidiEvent& stored = merged->Event(index);
      stored.delta = delta;
      if (carried != 0) {
        stored.delta =
            static_cast<int32_t>(std::clamp<int64_t>(stored.delta + carried, INT32_MIN, INT32_MAX));
        carried = 0;
      }
    }
    now = s.due;
    // due becomes the absolute tick of the source's next event. Draining frees the storage of the
    // events already taken.
    if (++s.next < s.count) s.due += s.track->Event(s.next).delta;
    if (drain) s.track->ReleaseTakenEvents(s.next);
    return true;
  };
  bool room = true;
  // The sources with events left, the soonest tick among them and the last of them; each
  // round finds the next round's as it goes.
  int active = 0;
  int64_t soonest = 0;
  Source* only = nullptr;
  for (Source& s : sources) {
    if (s.next >= s.count) continue;
    if (active == 0 || s.due < soonest) soonest = s.due;
    only = &s;
    ++active;
  }
  // With A at ticks 0 and 10 and B at 0 and 5: the round at 0 takes A and then B, the next takes
  // B's 5, and A, now the only source left, gives its 10.
  while (room && active > 0) {
    if (active == 1) {
      // The last source left gives the rest of its events.
      while (room && only->next < only->count) room = take(*only);
      break;
    }
    int nextActive = 0;
    int64_t nextSoonest = 0;
    Source* nextOnly = nullptr;
    for (Source& s : sources) {
      if (s.next >= s.count) continue;
      // Each source due at the soonest tick gives one event this round. A source whose next event
      // is at the same tick gives it in the next round, so events of one tick interleave in track
      // order.
      if (s.due == soonest) {
        room = take(s);
        if (!room) break;
        if (s.next >= s.count) continue;
      }
      if (nextActive == 0 || s.due < nextSoonest) nextSoonest = s.due;
      nextOnly = &s;
      ++nextActive;
    }
    active = nextActive;
    soonest = nextSoonest;
    only = nextOnly;
  }
  // The last held End of Track closes the merge with every carried tick added, so it lands at the
  // latest source end.
  if (holding) {
    if (carried != 0) {
      heldEnd.delta =
          static_cast<int32_t>(std::clamp<int64_t>(heldEnd.delta + carried, INT32_MIN, INT32_MAX));
    }
    merged->Append(std::move(heldEnd));
  }
  // Leaves a single End of Track. If the table was full and another event holds the last place,
  // that event gives way to an End of Track.
  merged->EnsureSingleEndOfTrack();
  const CMidiEvent* last = merged->LastEvent();
  if (last && !last->IsEndOfTrack()) {
    // The table is full: the last place goes to the End of Track.
    merged->Delete(merged->EventCount() - 1);
    merged->AddEndOfTrack(0);
  }
  // After draining, every track is left without events; file0 then takes the merged track and the
  // note state.
  if (drain) {
    for (int i = 0; i < trackCount; ++i) {
      if (CMidiTrack* t = tracks[static_cast<size_t>(i)].get()) t->ClearEvents();
    }
  }
  file0.SetTrack(std::move(merged));
  file0.state = FileState::Note;
}

// Needs a format-0 song in the note form. The tracks are rebuilt: 17 of them, or 33 when any event
// uses a channel from 16 to 31. Meta events go to track 0, channel c of 0..15 to track c + 1, and
// c of 16..31 to track 17 + c - 16, so channel 3 goes to track 4 and channel 20 to track 21.
// Events with no channel or any other channel go to track 1; the other channels are reported once.
void CMidiFile1::SplitByChannel(const CMidiFile0& file0) {
  if (file0.state != FileState::Note || !file0.Track()) {
    ReportM1dt(m1dt::kWrongState);
    return;
  }
  DestroyTracks();
  const CMidiTrack& source = *file0.Track();
  bool portB = false;
  for (int i = 0; i < source.EventCount() && !portB; ++i) {
    const int c = source.EventAt(i)->channel;
    portB = c >= kPortBChannels && c < 2 * kPortBChannels;
  }
  trackCount = portB ? kSplitTracks + kPortBChannels : kSplitTracks;
  division = file0.division;
  for (int t = 0; t < trackCount; ++t) {
    tracks[static_cast<size_t>(t)] = std::make_unique<CMidiTrack>(TrackForm::Note, TrackCapacity());
  }
  // Absolute tick of the last event put into each track, used to turn source times into per-track
  // deltas.
  std::array<int64_t, kMaxTracks> last{};
  bool channelReported = false;
  int64_t time = 0;
  for (int i = 0; i < source.EventCount(); ++i) {
    const CMidiEvent& e = *source.EventAt(i);
    time += e.delta;
    // An End of Track in the source ends every track at its time.
    if (e.IsEndOfTrack()) {
      for (int t = 0; t < trackCount; ++t) {
        CMidiTrack& target = *tracks[static_cast<size_t>(t)];
        target.AddEndOfTrack(static_cast<int32_t>(time - last[static_cast<size_t>(t)]));
        last[static_cast<size_t>(t)] = time;
      }
      continue;
    }
    int t;
    if (e.kind == EventKind::Meta) {
      t = 0;
    } else if (e.channel < kPortBChannels) {
      t = e.channel + 1;
    } else if (e.channel < 2 * kPortBChannels) {
      t = kSplitTracks + (e.channel - kPortBChannels);
    } else {
      if (e.channel != kNoChannel && !channelReported) {
        ReportM1dt(m1dt::kChannelError);
        channelReported = true;
      }
      t = 1;
    }
    CMidiEvent copy(e);
    // A channel-3 event at tick 960, after that track's previous event at 480, gets a delta of
    // 480.
    copy.delta = static_cast<int32_t>(time - last[static_cast<size_t>(t)]);
    last[static_cast<size_t>(t)] = time;
    tracks[static_cast<size_t>(t)]->Append(std::move(copy));
  }
  // A source without End of Track still gives tracks that can be written.
  for (int t = 0; t < trackCount; ++t) {
    tracks[static_cast<size_t>(t)]->AddEndOfTrack(
        static_cast<int32_t>(time - last[static_cast<size_t>(t)]));
  }
  state = FileState::Note;
}

}  // namespace vmp
