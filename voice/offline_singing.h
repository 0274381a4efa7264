// Singing into memory: the voice events of a singing sequence played through the singing
// plug-in as fast as it computes, with no device and no clock.
//
// The events come from the sequence exactly as the singing run's player hands them to the
// host (the singing channel's control changes, values of 128 or more sent as 0), each at the
// sample frame its tick reaches through the sequence's tempo map. The plug-in is loaded
// through the host (CVstHostMain::LoadPlugin with all its messages, then switched on and set
// to program 0, as the singing set-up does) and runs in its own process like the window's:
// it renders the host's fixed blocks, several to a request, each event handed over in the
// block of its frame with its offset in that block.
//
// The control-change sequences say nothing about where a note ends, so a singer holds a
// note until the next one starts. The sung notes' own ends are known: AddRestReleases
// releases the voice (All Notes Off) where a note ends before a rest, in the events sung
// into memory here and, by the same rule, in the track the window's singing run plays.
//
// Not thread-safe: one thread loads and renders (the loading thread may hand the object to
// another thread that then renders alone).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "voice/vocaloid.h"
#include "voice/vst_host.h"

namespace vmp {

class CMidiTrack;

// One short message for the plug-in at an absolute sample frame (44100 Hz).
struct VoiceEventAt {
  int64_t frame = 0;
  uint8_t status = 0, data1 = 0, data2 = 0;
};

// Tick to sample frame through the tempo events of a track (500000 µs per quarter note
// before the first one), as a Standard MIDI File player times them.
class CTempoClock {
 public:
  CTempoClock(const CMidiTrack& track, int division);
  int64_t FrameAt(int64_t tick) const;

 private:
  struct Change {
    int64_t tick;
    double frame;  // where the change lies
    int tempo;     // microseconds per quarter note from there on
  };
  std::vector<Change> changes_;
  int division_;
};

// The singing channel's messages of a sequence track (every track merged, as the singing run's
// player holds it), in time order.
std::vector<VoiceEventAt> SequenceVoiceEvents(const CMidiTrack& track, const CTempoClock& clock,
                                             int singingChannel);

// The ticks where the voice is released, in time order: the end of every sung note that the
// next note does not follow within kRestTicks, and of the last sung note. `notes` are the
// converted sung notes (the end-of-song entry, note -1, last).
std::vector<int64_t> RestReleaseTicks(const std::vector<SungNote>& notes);

// Adds an All Notes Off on the singing channel at every RestReleaseTicks tick, keeping time
// order.
void AddRestReleases(const std::vector<SungNote>& notes, const CTempoClock& clock, int singingChannel,
                     std::vector<VoiceEventAt>& events);
// The same releases as control-change events of the singing channel in a sequence track
// (every track merged, as the singing run's player holds it): each after the events of its
// tick, none after a final End of Track (a later one goes just before it, at its tick). False,
// with the track as it was, when its event table has no room for them all.
bool AddRestReleases(const std::vector<SungNote>& notes, int singingChannel, CMidiTrack& track);

// Marks the first sung note in a sequence track (every track merged, as the singing run's
// player holds it) with a note on the singing channel at its tick, ahead of that tick's
// events. The sequencer sends everything before a song's first note at once; without a note
// of its own the voice's first notes would go with that lead-in, up to the accompaniment's
// first note (the singing delay later), and be sung late. The singing host never passes the
// mark on. False, with the track as it was, when it holds no sung note or has no room.
bool MarkFirstSungNote(const std::vector<SungNote>& notes, int singingChannel, CMidiTrack& track);

class COfflineSinger {
 public:
  COfflineSinger();
  ~COfflineSinger();
  COfflineSinger(const COfflineSinger&) = delete;
  COfflineSinger& operator=(const COfflineSinger&) = delete;

  // Loads the plug-in into the slot of `channel`, switches it on and selects program 0.
  // False (the host has shown its message) when it did not load.
  bool Load(const std::string& pluginPath, int channel);
  // Frames by which the plug-in's output lags its events, as it declares them (initialDelay).
  int LatencyFrames() const;
  // Renders `frames` frames of the plug-in's output: the mean of its outputs, as the host
  // mixes them, at gain 1, without the declared lag (the first LatencyFrames() frames of its
  // output are dropped and as many more rendered at the end). `events` must be in time order;
  // an event before frame 0 goes into the first block, one at or past `frames` is not sent.
  // `progress`, when given, hears the share done (0..1) now and then. When the plug-in
  // stops on the way (its process crashed or hung: the host reports it), Failed() holds and
  // the rest of the output is silent.
  std::vector<float> Render(const std::vector<VoiceEventAt>& events, int64_t frames,
                            const std::function<void(double)>& progress = {});
  bool Failed() const { return failed_; }
  // The loaded plug-in (null before Load).
  CPlugin* Plugin() { return plugin_; }

 private:
  CVstHostMain host_;
  int channel_ = 0;
  CPlugin* plugin_ = nullptr;
  bool failed_ = false;
};

}  // namespace vmp
