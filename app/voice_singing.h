// The singers of the voice database as the window offers them. Until the singing
// plug-in is installed this support lists the singers but cannot sing: starting a singing
// run says that the plug-in is missing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "midi/midi_track.h"
#include "voice/vocalist_list.h"

namespace vmp {

inline constexpr const char* kNoSingingPluginMessage = "歌声合成プラグインが見つかりません。";

class CVoiceListSinging : public CSingingSupport {
 public:
  explicit CVoiceListSinging(std::unique_ptr<CVocalistList> singers) : singers_(std::move(singers)) {}
  std::vector<std::string> SingerNames() const override;
  void SetOutputGain(double gain) override { outputGain_ = gain; }
  void SendTestSyllable(int singer) override;
  void StartSingingRun(const std::string& path, int singer) override;

  const CVocalistList& Singers() const { return *singers_; }
  double OutputGain() const { return outputGain_; }

 private:
  std::unique_ptr<CVocalistList> singers_;
  double outputGain_ = 0.0;
};

// The singing support for the voice folder, or none when the folder holds no "voice.map"
// (no voice database installed). A missing voice file is asked for through `chooser`.
std::unique_ptr<CSingingSupport> MakeVoiceSinging(const std::string& voiceFolder,
                                                  FileNameChooser chooser = nullptr);

}  // namespace vmp
