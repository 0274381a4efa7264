// The singing plug-in as the window uses it: the singers of the voice database, the singing
// host with the plug-in loaded at start-up (the stand-in singer by default) and the singing
// converter.
//
// The host reaches the window from two threads of its own: the render thread reports the
// level of every block, the wave device's thread every played buffer. Neither may allocate
// or wait for the window, so neither goes through the window's message queue: a played
// buffer is queued again at once on the device's thread, and each level is stored in a
// fixed ring that the window's thread polls (TakeLevel) during a delay measurement.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/singing_run.h"
#include "midi/midi_track.h"
#include "voice/vocalist_list.h"
#include "voice/vocaloid.h"
#include "voice/vst_host.h"

namespace vmp {

// The syllable of the delay measurement.
inline constexpr const char* kTestSyllable = "あ";

class CHostSinging : public CSingingSupport {
 public:
  // UI thread. Creates the host (default device, 2048-byte buffers x 4, 46 ms, 10 ms), sets
  // its gain to 1.0 and loads the plug-in at `pluginPath` on the singing channel as the
  // singing set-up does (suspend, load, resume, program 0); the host's messages say why it
  // did not load. The audio runs from a singing (StartAudio) to the next Stop (StopAudio),
  // so a window that does not sing holds no wave device (nor, without a sound card, a WAV
  // file that grows with silence). A plug-in that stopped (its process crashed or hung; the
  // host has said so) is loaded afresh by the next StartAudio.
  CHostSinging(std::unique_ptr<CVocalistList> singers, const std::string& pluginPath, int shutdownWaitMs);
  // UI thread. The host's shutdown (stop the audio, suspend, wait, unload).
  ~CHostSinging() override;

  std::vector<std::string> SingerNames() const override;
  void SetOutputGain(double gain) override { host_->SetGain(gain); }
  void StartAudio() override;
  void StopAudio() override { host_->StopAudio(); }
  void SendTestSyllable(int singer) override;
  bool RenderSinging(CXfKaraokeFile& karaoke, const std::string& path, int singer, int delayMs,
                     int quarterMs) override;
  void AddRestReleases(CMidiTrack& sequence) override;
  void OnSingingEvent(CMidiEvent* event) override { host_->OnSingingEvent(event, kSingingChannel); }
  int VoiceLatencyMs() const override { return voiceLatencyMs_; }
  bool TakeLevel(uintptr_t& address) override;

  CVstHostMain& Host() { return *host_; }
  const CVocalistList& Singers() const { return *singers_; }

 private:
  class CNotify final : public CVstHostNotify {
   public:
    explicit CNotify(CHostSinging& owner) : owner_(owner) {}
    // Render thread (levels) and wave device thread (played buffers).
    void Post(unsigned id, uintptr_t wParam, intptr_t lParam) override;

   private:
    CHostSinging& owner_;
  };
  // Render thread. Keeps a block's level with the frame where the block begins.
  void StoreLevel(uintptr_t address) noexcept;
  // UI thread. Loads the singer into the singing slot, switched on at program 0.
  void LoadSinger();

  struct BlockLevel {
    uintptr_t address = 0;
    uint32_t firstFrame = 0;
  };
  // Fewer than the host's 32 level slots: during a measurement an entry is taken a few blocks
  // after it was stored, while its address still holds its level. Older entries (nobody was
  // measuring) are passed over unread.
  static constexpr uint32_t kLevelEntries = 24;

  CNotify notify_{*this};
  std::array<BlockLevel, kLevelEntries> levels_{};
  std::atomic<uint32_t> levelWrite_{0}, levelRead_{0};
  uint32_t blockStart_ = 0;  // render thread
  std::unique_ptr<CVocalistList> singers_;
  std::string pluginPath_;
  CVocaloid converter_;
  std::unique_ptr<CVstHostMain> host_;
  int shutdownWaitMs_;
  int voiceLatencyMs_ = 0;
};

struct SingingSetup {
  std::string pluginPath;   // the plug-in file (SingingPluginPath() by default)
  std::string voiceFolder;  // VoiceFolder() by default
  FileNameChooser chooser = nullptr;  // asked for a missing voice file
  int shutdownWaitMs = 3000;          // the host's wait for the plug-in at shutdown
};

// Start-up step 14: the singing support when the plug-in file can be opened and the voice
// folder exists; none otherwise (no singers, no message).
std::unique_ptr<CSingingSupport> MakeVoiceSinging(const SingingSetup& setup);

}  // namespace vmp
