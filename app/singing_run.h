// The singing run: after a Play run with a singer as guide melody, a worker thread turns the
// arranged karaoke file into a singing sequence and plays it. The accompaniment goes to the
// MIDI output; the events of the singing channel go to the singing host, whose plug-in sings
// them into the wave output.
//
// Steps of the thread: convert the lyrics and write the singing sequence (the support does
// both, with the quarter-note time taken here), open the sequence as the singing-run player,
// let the support add the voice's releases before rests to the player's track, start its
// playback with an end callback that does nothing and the host's event callback,
// then report that singing has started. The window sets its activity timer and indicator
// before the thread starts; the thread's `started` hook hands back to the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vmp {

class CMidiEvent;
class CMidiFile0;
class CMidiTrack;
class CSongPlayback;
class CXfKaraokeFile;

// Capacity of the singing-run player; a larger sequence gets what it needs.
inline constexpr int kSingingPlayerCapacity = 983040;
// The channel the singer sings on.
inline constexpr int kSingingChannel = 0;

// The singing plug-in as the window uses it: its singers, the host and the converter. None
// when the plug-in or its voice folder is missing: no singers are offered.
class CSingingSupport {
 public:
  virtual ~CSingingSupport() = default;
  // UI thread. Installed singers (UTF-8), in list order.
  virtual std::vector<std::string> SingerNames() const = 0;
  // Any thread.
  virtual void SetOutputGain(double gain) = 0;
  // UI thread. Starts the singing output when it does not run yet (before a singing run or
  // the test syllable), and stops it (after Stop).
  virtual void StartAudio() {}
  virtual void StopAudio() {}
  // UI thread. Sounds the test syllable "あ" with singer `singer` (delay measurement); returns
  // once the syllable is queued.
  virtual void SendTestSyllable(int singer) = 0;
  // Singing thread. Converts the lyrics of `karaoke` (in place) and writes the singing
  // sequence of singer `singer` to `path`: the voice at the karaoke times, the accompaniment
  // `delayMs` later, every note sent with `quarterMs`. False when nothing was written.
  virtual bool RenderSinging(CXfKaraokeFile& karaoke, const std::string& path, int singer, int delayMs,
                             int quarterMs) = 0;
  // Singing thread. After RenderSinging wrote the sequence, `sequence` is its track as the
  // singing-run player holds it (every track merged): the voice is released there wherever
  // the sung notes leave a rest, as the control-change sequences themselves cannot say, and
  // the first sung note is marked so that the sequencer's lead-in ends where the singing
  // begins (voice/offline_singing.h).
  virtual void AddRestReleases(CMidiTrack& sequence) { (void)sequence; }
  // Playback thread. The host's callback for every event of the singing sequence: events
  // of the singing channel go to the plug-in and never to the MIDI output.
  virtual void OnSingingEvent(CMidiEvent* event) = 0;
  // Any thread. How long after its events the voice is heard, in milliseconds: the host's
  // output buffering plus the latency the plug-in declares.
  virtual int VoiceLatencyMs() const { return 0; }
  // UI thread. The next block level (the address of a double in dB) whose block has been
  // played since the last call; false when there is none. Polled during a delay
  // measurement.
  virtual bool TakeLevel(uintptr_t& address) {
    (void)address;
    return false;
  }
  // UI thread. A played wave buffer announced to the window.
  virtual void WaveBufferDone(intptr_t header) { (void)header; }
};

struct SingingRequest {
  std::string path;  // the arranged karaoke file; the singing sequence replaces it
  int singer = 0;    // guide-melody selection - 128
  int delayMs = 0;   // how much later the accompaniment plays than the voice
};

struct SingingRunHooks {
  // The run has started singing (or given up): UWM_SING_STARTED, then timer 12 off.
  std::function<void()> started;
  // Playback thread. The tick every event of the singing playback is sent at (the lyric
  // displays follow it); must be short and must not block.
  std::function<void(int tick)> position;
};

// Runs the singing run synchronously on the calling thread. `karaoke` is the window's
// karaoke player (converted in place); `player` receives the singing-run player, which
// `playback` plays. True when the playback started.
bool RunSinging(const SingingRequest& request, CXfKaraokeFile& karaoke, CSingingSupport& singing,
                CSongPlayback& playback, std::unique_ptr<CMidiFile0>& player, const SingingRunHooks& hooks);

// Starts RunSinging on a thread of its own; every argument must outlive the thread, which
// the caller joins.
std::thread StartSingingThread(SingingRequest request, CXfKaraokeFile& karaoke, CSingingSupport& singing,
                               CSongPlayback& playback, std::unique_ptr<CMidiFile0>& player,
                               SingingRunHooks hooks);

}  // namespace vmp
