#include "app/singing_run.h"

#include <algorithm>

#include "common/services.h"
#include "midi/karaoke_file.h"
#include "midi/midi_file.h"
#include "playback/sequencer.h"
#include "voice/vocaloid_file_writer.h"

namespace vmp {

bool RunSinging(const SingingRequest& request, CXfKaraokeFile& karaoke, CSingingSupport& singing,
                CSongPlayback& playback, std::unique_ptr<CMidiFile0>& player, const SingingRunHooks& hooks) {
  // 1-2. Lyrics to sung notes, then the singing sequence over the arranged file. A sequence
  // that could not be written leaves the arranged file, which then plays without a voice
  // (the singing channel never reaches the MIDI output); the writer has said why.
  const bool written =
      singing.RenderSinging(karaoke, request.path, request.singer, request.delayMs, QuarterNoteTime(karaoke));
  // 3. The singing-run player, with the voice released before each rest (in memory: the
  // written sequence stays as it is).
  player.reset();
  // Opened with room for the whole sequence, however many notes a long song sings.
  player = std::make_unique<CMidiFile0>(request.path,
                                        std::max(kSingingPlayerCapacity, FileCapacityFor(FileSize(request.path))));
  if (written && player->Track()) singing.AddRestReleases(*player->Track());
  // 4. Its playback: the end does nothing (the window stays playing until Stop).
  CSingingSupport* support = &singing;
  const bool started = playback.Play(
      *player, [] {},
      [support, position = hooks.position](int, int tick, CMidiEvent* event) {
        if (position) position(tick);
        support->OnSingingEvent(event);
      },
      1, 0);
  // 5.
  if (hooks.started) hooks.started();
  return started;
}

std::thread StartSingingThread(SingingRequest request, CXfKaraokeFile& karaoke, CSingingSupport& singing,
                               CSongPlayback& playback, std::unique_ptr<CMidiFile0>& player,
                               SingingRunHooks hooks) {
  return std::thread([request = std::move(request), &karaoke, &singing, &playback, &player,
                      hooks = std::move(hooks)] {
    RunSinging(request, karaoke, singing, playback, player, hooks);
  });
}

}  // namespace vmp
