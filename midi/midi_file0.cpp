// The format-0 song: loading (with the format-1 fallback), the image writer, resolution
// and lead-in edits.
#include <algorithm>
#include <cstring>

#include "midi/detail/smf_image.h"
#include "midi/midi_file.h"
#include "midi/track_transforms.h"

namespace vmp {

// Starts as an empty song whose track is in the note form with kTrackCapacity slots; the image
// buffer gets the capacity passed in.
CMidiFile0::CMidiFile0(int capacity) : CMidiBuffer(capacity) {
  ClearM0dtOnceFlags();
  track = std::make_unique<CMidiTrack>(TrackForm::Note, kTrackCapacity);
}

// The buffer is built from kFileCapacity alone, so only the division, the state and the track's
// events come from the source.
CMidiFile0::CMidiFile0(const CMidiFile0& source)
    : CMidiBuffer(kFileCapacity), division(source.division), state(source.state) {
  ClearM0dtOnceFlags();
  if (source.track) {
    // A copy never holds less than its source.
    track = detail::CopyTrack(*source.track, std::max(kTrackCapacity, source.track->Capacity()));
  }
}

CMidiFile0::CMidiFile0(const CMidiTrack& source, int newDivision)
    : CMidiBuffer(kFileCapacity), division(newDivision), state(FileState::Note) {
  ClearM0dtOnceFlags();
  track = std::make_unique<CMidiTrack>(source, std::max(kTrackCapacity, source.Capacity()));
}

// A null source leaves the song with no track. A track already in the note form and at least
// kTrackCapacity large is adopted as it is; anything else is copied into a new note-form track.
CMidiFile0::CMidiFile0(std::unique_ptr<CMidiTrack> source, int newDivision)
    : CMidiBuffer(kFileCapacity), division(newDivision), state(FileState::Note) {
  ClearM0dtOnceFlags();
  if (!source) return;
  // What the copy would hold: the same events in a table of the same size.
  if (source->Form() == TrackForm::Note && source->Capacity() >= kTrackCapacity) {
    track = std::move(source);
  } else {
    track = std::make_unique<CMidiTrack>(*source, std::max(kTrackCapacity, source->Capacity()));
  }
}

// A failed load sets used to 0. ReadLoadedImage then goes to ReadAsFormat1 with an empty image,
// which leaves an empty note-form track.
CMidiFile0::CMidiFile0(const std::string& path, int capacity) : CMidiBuffer(capacity) {
  ClearM0dtOnceFlags();
  state = FileState::Image;
  if (!Load(path)) used = 0;
  ReadLoadedImage();
}

CMidiFile0::CMidiFile0(std::span<const uint8_t> image, int capacity) : CMidiBuffer(capacity) {
  ClearM0dtOnceFlags();
  state = FileState::Image;
  // Bytes past the buffer's capacity are cut off before any check is made.
  const std::span<const uint8_t> loaded =
      image.first(std::min(image.size(), static_cast<size_t>(Capacity())));
  // A plain format-1 image (the arrangement engine's) is read as format 1 at once, without
  // a copy of its own.
  if (loaded.size() >= kHeaderBytes && std::memcmp(loaded.data(), "MThd", 4) == 0 &&
      loaded[8] == 0 && loaded[9] == 1) {
    // Bytes 8 and 9 are the big-endian format word, so the test above looks for format 1. The
    // division is big-endian in bytes 12 and 13: 0x01 and 0xE0 give 480.
    division = (loaded[12] << 8) | loaded[13];
    ReadAsFormat1(loaded);
    return;
  }
  if (!loaded.empty()) std::memcpy(Bytes(), loaded.data(), loaded.size());
  used = static_cast<int>(loaded.size());
  ReadLoadedImage();
}

// A valid one-track format-0 header leads to a raw parse and then the pairing of notes. Any other
// image, an empty one included, goes to ReadAsFormat1.
void CMidiFile0::ReadLoadedImage() {
  if (used > 0 && ReadHeader(false)) {
    ParseTrack();
    ToNoteForm();
    return;
  }
  ReadAsFormat1(UsedBytes());
}

// The song is reset to an empty note-form track first, so every early return below leaves a usable
// empty song.
void CMidiFile0::ReadAsFormat1(std::span<const uint8_t> image) {
  state = FileState::Note;
  track = std::make_unique<CMidiTrack>(TrackForm::Note, std::max(kTrackCapacity, Capacity()));
  if (image.empty()) return;
  // Not a one-track format-0 file: try it once as format 1 (which does not fall back).
  CMidiFile1 file1(division, Capacity());
  std::memcpy(file1.Bytes(), image.data(), image.size());
  file1.used = static_cast<int>(image.size());
  file1.state = FileState::Image;
  if (!file1.ReadHeader(false)) {
    ReadHeader(true);  // the reason it is not a format-0 file either
    return;
  }
  file1.ParseTracksToNoteForm();
  file1.EnsureMasterVolume(false);
  // Draining replaces this song's track with the merged one and sets its division and note state.
  // With no tracks the empty track stays.
  if (file1.TrackCount() > 0) file1.DrainInto(*this);
}

CMidiFile0::~CMidiFile0() = default;

// report decides whether a failure is shown; the quiet form lets a caller test the format before
// falling back.
bool CMidiFile0::ReadHeader(bool report) {
  if (used <= 0) return false;
  detail::SmfHeader header;
  if (detail::ReadSmfHeader(*this, header) != detail::HeaderStatus::Ok) {
    if (report) ReportM0dt(m0dt::kNotMidiFile);
    return false;
  }
  // Stored as soon as the header reads, even when the format or the track count then rejects it.
  division = header.division;
  if (header.format != 0) {
    if (report) ReportM0dt(m0dt::kNotFormat0);
    return false;
  }
  if (header.trackCount != 1) {
    if (report) ReportM0dt(m0dt::kWrongTrackCount);
    return false;
  }
  return true;
}

// Needs the image state. When the image holds no further chunk, the track becomes a raw track with
// only an End of Track. The state turns raw in every case, and only a fully read chunk returns
// true.
bool CMidiFile0::ParseTrack() {
  if (state != FileState::Image) {
    ReportM0dt(m0dt::kWrongState);
    return false;
  }
  bool unknownReported = false;
  const detail::ChunkStatus status =
      detail::ReadNextTrack(*this, std::max(kTrackCapacity, Capacity()), 0, unknownReported, track);
  if (status == detail::ChunkStatus::End) {
    track = std::make_unique<CMidiTrack>(TrackForm::Raw, kTrackCapacity);
    track->AddEndOfTrack(0);
  }
  state = FileState::Raw;
  if (status != detail::ChunkStatus::Read) {
    ReportM0dt(m0dt::kEndOfFile);
    return false;
  }
  return true;
}

// Stops in the raw form, with note ons and note offs unpaired, ready for edits and BuildImage.
bool CMidiFile0::LoadRaw(const std::string& path) {
  track.reset();
  state = FileState::Image;
  if (!Load(path)) return false;
  if (!ReadHeader(true)) return false;
  return ParseTrack();
}

void CMidiFile0::ToNoteForm() {
  if (state != FileState::Raw || !track) {
    ReportM0dt(m0dt::kWrongState);
    return;
  }
  track->ToNoteForm();
  state = FileState::Note;
}

void CMidiFile0::ToRawForm() {
  if (state != FileState::Note || !track) {
    ReportM0dt(m0dt::kWrongState);
    return;
  }
  track->ToRawForm();
  state = FileState::Raw;
}

// Needs the raw form. Unless keepOrder is set, the events of each tick are reordered before
// writing: non-note events first, system exclusive ahead of those, and note offs ahead of note
// ons. On success the track is released and the song holds only the image; the return tells
// whether every event was written.
bool CMidiFile0::BuildImage(bool keepOrder) {
  if (state != FileState::Raw || !track || Capacity() < kHeaderBytes) {
    ReportM0dt(m0dt::kWrongState);
    return false;
  }
  if (!keepOrder) {
    track->MoveNonNotesFirst();
    track->MoveSysExFirst();
    track->MoveNoteOffsBeforeNoteOns();
  }
  const bool complete = track->BuildChunk("MTrk");
  if (track->Form() != TrackForm::Chunk) return false;  // reported by the track
  detail::WriteSmfHeader(*this, 0, 1, division);
  if (!detail::AppendChunk(*this, *track)) {
    // The image cannot hold the chunk: keep the song as it was.
    ReportM0dt(m0dt::kTooLarge);
    // Clearing used and putting the track back in the raw form lets the caller edit or retry
    // without losing events.
    used = 0;
    track->SetForm(TrackForm::Raw);
    return false;
  }
  track.reset();
  state = FileState::Image;
  return complete;
}

// Without a track only the stored division changes.
void CMidiFile0::ChangeResolution(int newDivision) {
  if (track) vmp::ChangeResolution(*track, division, newDivision, 0);
  division = newDivision;
}

// The time signature code keeps the numerator in its high byte and the denominator in its low
// byte; 6/8 at division 480 gives 4 × 6 × 480 / 8 = 1440 ticks. With no track, a zero division or
// no usable signature, a bar is 384 ticks.
int CMidiFile0::BarTicks() const {
  int code = 0;
  if (!track || division == 0 || !track->FirstTimeSignature(code)) return 384;
  const int numerator = code >> 8;
  const int denominator = code & 0xFF;
  if (denominator == 0) return 384;
  // 4 / denominator quarters per beat, multiplied first so that 6/8 does not truncate.
  return static_cast<int>(int64_t{4} * numerator * division / denominator);
}

// Removes the whole bars before the first note and returns the ticks removed. A note is a note on
// in the raw form and a note with duration in the note form. Nothing moves when the first note is
// at tick 0, there is no note, or the bar is not positive.
int CMidiFile0::SkipToFirstBar() {
  if ((state != FileState::Raw && state != FileState::Note) || !track) {
    ReportM0dt(m0dt::kWrongState);
    return 0;
  }
  const EventKind noteKind =
      state == FileState::Raw ? EventKind::NoteOn : EventKind::NoteWithDuration;
  int64_t time = 0;
  int64_t first = -1;
  for (int i = 0; i < track->EventCount(); ++i) {
    const CMidiEvent& e = *track->EventAt(i);
    time += e.delta;
    if (e.kind == noteKind) {
      first = time;
      break;
    }
  }
  const int bar = BarTicks();
  if (first <= 0 || bar <= 0) return 0;
  // Whole bars only: with 1920-tick bars and the first note at 4000, skip is 3840.
  const int64_t skip = first / bar * bar;
  time = 0;
  int64_t previousNew = 0;
  for (int i = 0; i < track->EventCount(); ++i) {
    CMidiEvent& e = *track->EventAt(i);
    time += e.delta;
    // Events before the cut collapse onto tick 0, and deltas are rebuilt from the new absolute
    // times. With skip 3840, an event at 1000 goes to tick 0 and the note at 4000 goes to tick
    // 160.
    const int64_t moved = std::max<int64_t>(time - skip, 0);
    e.delta = static_cast<int32_t>(moved - previousNew);
    previousNew = moved;
  }
  return static_cast<int>(skip);
}

}  // namespace vmp
