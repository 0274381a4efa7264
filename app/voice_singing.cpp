#include "app/voice_singing.h"

#include <algorithm>

#include "common/services.h"
#include "platform/folders.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"
#include "voice/kana_phoneme.h"
#include "voice/offline_singing.h"
#include "voice/vocaloid_file_writer.h"

namespace vmp {

CHostSinging::CHostSinging(std::unique_ptr<CVocalistList> singers, const std::string& pluginPath,
                           int shutdownWaitMs)
    : singers_(std::move(singers)), pluginPath_(pluginPath), shutdownWaitMs_(shutdownWaitMs) {
  // The capture copy of the output is never switched on, so the host gets no buffer for it.
  host_ = std::make_unique<CVstHostMain>(&notify_, -1, 2048, 4, 46, 10, nullptr, 0);
  host_->SetGain(1.0);
  host_->Suspend(kSingingChannel);
  host_->StopAudio();
  LoadSinger();
}

CHostSinging::~CHostSinging() { host_->Shutdown(shutdownWaitMs_); }

void CHostSinging::LoadSinger() {
  if (!host_->LoadPlugin(kSingingChannel, pluginPath_)) return;
  host_->Resume(kSingingChannel);
  host_->SetProgram(kSingingChannel, 0);
  const CPlugin* plugin = host_->Plugin(kSingingChannel);
  const int declaredFrames = plugin ? std::max(0, plugin->Info().initialDelay) : 0;
  voiceLatencyMs_ = static_cast<int>((int64_t{host_->LeadFrames()} + declaredFrames) * 1000 / CVstHostMain::kSampleRate);
}

void CHostSinging::StartAudio() {
  // A singer whose process has stopped (or never started) gets a fresh one first.
  const CPlugin* plugin = host_->Plugin(kSingingChannel);
  if (!plugin || plugin->Stopped()) {
    host_->StopAudio();
    LoadSinger();
  }
  if (!host_->Running() && host_->SlotCount() > 0) host_->StartAudio();
}

std::vector<std::string> CHostSinging::SingerNames() const {
  std::vector<std::string> names;
  for (const Vocalist& v : singers_->Entries()) names.push_back(SjisToUtf8(v.name));
  return names;
}

void CHostSinging::SendTestSyllable(int singer) {
  if (singer < 0 || singer >= singers_->Count()) return;
  StartAudio();
  const std::vector<SyllableUnit> units = SplitSyllables(Utf8ToSjis(kTestSyllable), false);
  host_->SendTestSyllable(singers_->Entries()[size_t(singer)].voiceValue,
                          units.empty() ? std::string("a") : units.front().phoneme);
}

bool CHostSinging::RenderSinging(CXfKaraokeFile& karaoke, const std::string& path, int singer, int delayMs,
                                 int quarterMs) {
  converter_.ConvertLyrics(karaoke, kSingingChannel, ProgramFolder());
  host_->SetTempo(quarterMs > 0 ? 60000.0 / quarterMs : 0.0);
  return vmp::RenderSinging(converter_, path, karaoke, delayMs, singer, &singers_->Entries(), 0, quarterMs, 0);
}

void CHostSinging::AddRestReleases(CMidiTrack& sequence) {
  // A track too full to take them keeps the notes held until the next one (as before).
  vmp::AddRestReleases(converter_.Notes(), kSingingChannel, sequence);
  MarkFirstSungNote(converter_.Notes(), kSingingChannel, sequence);
}

void CHostSinging::CNotify::Post(unsigned id, uintptr_t wParam, intptr_t lParam) {
  if (id == kWaveBufferDoneMessage) {
    owner_.host_->RequeueBuffer(reinterpret_cast<WaveHeader*>(lParam));
  } else if (id == kSingLevelMessage) {
    owner_.StoreLevel(wParam);
  }
}

void CHostSinging::StoreLevel(uintptr_t address) noexcept {
  const uint32_t w = levelWrite_.load(std::memory_order_relaxed);
  // A full ring keeps the older entries: nobody is measuring and they will be passed over.
  if (w - levelRead_.load(std::memory_order_acquire) < kLevelEntries) {
    levels_[w % kLevelEntries] = {address, blockStart_};
    levelWrite_.store(w + 1, std::memory_order_release);
  }
  blockStart_ = host_->WriteFrame();
}

bool CHostSinging::TakeLevel(uintptr_t& address) {
  const uint32_t r = levelRead_.load(std::memory_order_relaxed);
  if (r == levelWrite_.load(std::memory_order_acquire)) return false;
  const BlockLevel& entry = levels_[r % kLevelEntries];
  // A block counts once the device plays it: the measurement then includes the buffering
  // between the plug-in and the loudspeaker, as the accompaniment's delay must.
  if (static_cast<int32_t>(host_->WaveOut().Position() - entry.firstFrame) < 0) return false;
  address = entry.address;
  levelRead_.store(r + 1, std::memory_order_release);
  return true;
}

std::unique_ptr<CSingingSupport> MakeVoiceSinging(const SingingSetup& setup) {
  if (!CanOpen(setup.pluginPath) || !Exists(setup.voiceFolder)) return nullptr;
  return std::make_unique<CHostSinging>(std::make_unique<CVocalistList>(setup.voiceFolder, setup.chooser),
                                        setup.pluginPath, setup.shutdownWaitMs);
}

}  // namespace vmp
