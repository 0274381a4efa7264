// The sequencer: plays a format-0 song in the raw form through a CMidiOut port in real
// time, on a playback thread of its own, and tells its caller about every event through an
// event callback (the karaoke display moves with it, the singing voice routes the melody
// channel with it).
//
// Timing: the playback thread sleeps until absolute steady_clock deadlines computed from
// each event's tick position and the tempo in force, so rounding never accumulates into
// drift; a tempo change moves the time base at its own tick. Tempo arithmetic keeps the
// whole beats per minute of the MIDI tempo (60000 / (microseconds / 1000)).
//
// One playback exists at a time: StartPlayback waits for the previous one to end. The
// stop request, playing and idle flags are atomics; nothing on the playback thread takes a
// lock for long, allocates in the timed loop or throws.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "midi/midi_event.h"
#include "midi/midi_file.h"
#include "platform/message_sink.h"

namespace vmp {

namespace mdpl {
inline constexpr uint32_t kResolution = 0x08000001;
inline constexpr uint32_t kTimer = 0x08000002;
inline constexpr uint32_t kTempoTooSlow = 0x08000003;
inline constexpr uint32_t kInternal = 0x08000004;
inline constexpr uint32_t kPosition = 0x08000005;
inline constexpr uint32_t kWrongTempo = 0x08000006;
inline constexpr uint32_t kNegativeDelta = 0x08000007;
}  // namespace mdpl
namespace mdsp {
inline constexpr uint32_t kInternal = 0x09000001;
}  // namespace mdsp
namespace mdss {
inline constexpr uint32_t kTimeSignature = 0x37000002;
}  // namespace mdss

const ModuleTable& MdplTable();
const ModuleTable& MdspTable();
const ModuleTable& MdssTable();
// "MDPL%08X %s", "MDSP%08X %s", "MDSS%08X %s" on the current sink. Any thread.
void ReportMdpl(uint32_t code);
void ReportMdsp(uint32_t code);
void ReportMdss(uint32_t code);

// Ticks per quarter note of every playback (CSongPlayback::Play converts to it).
inline constexpr int kPlaybackDivision = 96;

// Called on the playback thread when the song has played to its end without a stop
// request, or when playback could not start.
using PlayEndCallback = std::function<void()>;
// Called on the playback thread for every event: the event's index in the track, the
// current tick (counted from the song's beginning) and a copy of the event that is sent
// after the callback returns; setting the copy's kind to 0 keeps it off the port. Once,
// before playback, CSongPlayback::Play calls it with index 0, the start offset and no event.
// Must be short and must not block.
using PlayEventCallback = std::function<void(int index, int tick, CMidiEvent* event)>;

// The state of every channel at a start position: last program, pitch bend and controller
// values, tempo and time-signature code; -1 marks a value not seen.
struct CMidiChannelState {
  struct Channel {
    int16_t program = -1;
    int16_t bendMsb = -1;
    int16_t bendLsb = -1;
    std::array<int16_t, 128> controllers;
    Channel() { controllers.fill(-1); }
  };
  std::array<Channel, 16> channels;
  int32_t tempo = -1;  // microseconds per quarter note
  int32_t timeSignature = -1;

  // Notes the event's effect on the state (channels above 15 use their low four bits).
  void Collect(const CMidiEvent& event);
};

// One playback as StartPlayback takes it.
struct PlayRequest {
  CMidiFile0* song = nullptr;  // raw form; the caller keeps it alive until idle
  PlayEndCallback endCallback;
  PlayEventCallback eventCallback;  // empty: the plain player, no callbacks
  int startTick = 0;      // added to every reported tick (the lead-in Play removed)
  int startPosition = 0;  // tick to start at; earlier events set the channel state
  int stopTick = -1;      // -1: none
  bool loop = false;
};

class CMidiPlayControl {
 public:
  // Milliseconds the playback thread sleeps at most between looks at the stop request.
  static constexpr int kStopPollMs = 10;

  CMidiPlayControl();
  // Requests a stop and waits for the playback thread.
  ~CMidiPlayControl();
  CMidiPlayControl(const CMidiPlayControl&) = delete;
  CMidiPlayControl& operator=(const CMidiPlayControl&) = delete;

  // Caller's thread (UI or a run's worker). Waits until the previous playback is idle
  // (polling every 100 ms; after 50 polls requests a stop; after 101 shows GENE 0x01000004,
  // calls the end callback and gives up), starts the playback thread and returns once a
  // player exists or the start has failed. True when a player started.
  bool StartPlayback(const PlayRequest& request);
  bool StartPlayback(CMidiFile0* song, PlayEndCallback endCallback,
                     PlayEventCallback eventCallback, int startTick, bool loop);
  // Any thread. Sets the stop request when a player exists; the playback thread then sends
  // All Notes Off and ends without calling the end callback.
  void RequestStop();
  // Any thread. Ends the timed loop at once, sending nothing more.
  void KillTimer();
  // Any thread.
  bool HasPlayer() const { return hasPlayer_.load(); }
  bool IsIdle() const { return idle_.load(); }
  bool IsPlaying() const { return playing_.load(); }
  // Any thread. The song of the latest request (to tell whose copy is playing).
  const CMidiFile0* CurrentSong() const { return currentSong_.load(); }
  // Caller's thread. Waits until idle (polling every few milliseconds).
  void WaitUntilIdle() const;

 private:
  friend class CMidiPlayer;
  void ThreadMain();

  std::atomic<bool> idle_{true};
  std::atomic<bool> hasPlayer_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> stopRequest_{false};
  std::atomic<bool> startAnswered_{false};
  std::atomic<bool> started_{false};
  std::atomic<const CMidiFile0*> currentSong_{nullptr};
  PlayRequest request_;
  std::thread thread_;
};

// The program's play control.
CMidiPlayControl& PlayControl();

// The playback entry points of a CMidiFile0: the private play copy at 96 ticks per quarter
// note in the raw form. Used by one thread (the song's owner).
class CSongPlayback {
 public:
  explicit CSongPlayback(CMidiPlayControl& control = PlayControl());
  // Stops the playback of its own copy, if it still plays, and waits for it.
  ~CSongPlayback();
  CSongPlayback(const CSongPlayback&) = delete;
  CSongPlayback& operator=(const CSongPlayback&) = delete;

  // Owner's thread. Replaces the play copy by a fresh copy of `song` at division 96 in the
  // raw form; with skipLeadIn 1 removes the lead-in before the first note's bar; announces
  // the start offset to eventCallback (index 0, offset, no event); starts playback with
  // `parameter` as the loop flag. True when a player started.
  bool Play(const CMidiFile0& song, PlayEndCallback endCallback, PlayEventCallback eventCallback,
            int skipLeadIn, int parameter);
  // Owner's thread. Waits (100 ms polls, at most 30) for a player, else M0DT 0x0400000A;
  // requests a stop; waits (at most 20 polls) until idle, else ends the timed loop directly
  // and waits at most kKilledWaitMs more; frees the play copy, then pauses `settleMs` (1000
  // by default, counting that last wait) so released notes fade. Returns within about six
  // seconds: a playback thread that is still stuck then reports M0DT 0x0400000A and keeps
  // its copy until it ends.
  void StopPlayback();
  void SetSettleMs(int ms) { settleMs_ = ms; }

  const CMidiFile0* PlayCopy() const { return playCopy_.get(); }

  // Milliseconds StopPlayback waits for the thread after ending its timed loop.
  static constexpr int kKilledWaitMs = 1000;

 private:
  bool WaitIdleFor(int ms) const;
  // Frees the play copy, or keeps it aside while its playback thread is stuck (reported).
  void ReleasePlayCopy();
  void FreeStrandedCopies();

  CMidiPlayControl& control_;
  std::unique_ptr<CMidiFile0> playCopy_;
  // Copies of playbacks whose thread did not end when stopped, freed once it has.
  std::vector<std::unique_ptr<CMidiFile0>> strandedCopies_;
  int settleMs_ = 1000;
};

}  // namespace vmp
