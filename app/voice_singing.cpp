#include "app/voice_singing.h"

#include "common/services.h"
#include "platform/folders.h"
#include "platform/message_sink.h"
#include "platform/sjis.h"

namespace vmp {

std::vector<std::string> CVoiceListSinging::SingerNames() const {
  std::vector<std::string> names;
  for (const Vocalist& v : singers_->Entries()) names.push_back(SjisToUtf8(v.name));
  return names;
}

void CVoiceListSinging::SendTestSyllable(int) { ShowMessage(kNoSingingPluginMessage); }

void CVoiceListSinging::StartSingingRun(const std::string&, int) { ShowMessage(kNoSingingPluginMessage); }

std::unique_ptr<CSingingSupport> MakeVoiceSinging(const std::string& voiceFolder, FileNameChooser chooser) {
  bool listFile = false;
  for (const char* marker : kVoiceListMarkers) listFile = listFile || voiceFolder.find(marker) != std::string::npos;
  if (voiceFolder.empty() || (!listFile && !Exists(JoinPath(voiceFolder, kVoiceMapName)))) return nullptr;
  return std::make_unique<CVoiceListSinging>(std::make_unique<CVocalistList>(voiceFolder, chooser));
}

}  // namespace vmp
