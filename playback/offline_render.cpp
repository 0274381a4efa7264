#include "playback/offline_render.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/wav_file.h"

#if VMP_HAVE_FLUIDSYNTH
#include "playback/detail/fluid_common.h"
#endif

namespace vmp {

double RenderResult::Seconds() const { return static_cast<double>(frames) / 44100.0; }

const char* RenderStatusText(RenderStatus status) {
  switch (status) {
    case RenderStatus::Ok: return "rendered";
    case RenderStatus::NotBuilt: return "this build has no FluidSynth synthesizer";
    case RenderStatus::NotMidiFile: return "not a Standard MIDI File";
    case RenderStatus::SoundFontFailed: return "the SoundFont did not load";
    case RenderStatus::SynthFailed: return "the synthesizer could not be created";
    case RenderStatus::PlayerFailed: return "the MIDI file could not be played";
    case RenderStatus::CannotWrite: return "the WAV file could not be written";
    case RenderStatus::TooLong: return "the sound is too long for a WAV file";
  }
  return "unknown";
}

#if VMP_HAVE_FLUIDSYNTH

namespace {

constexpr int kBlockFrames = 1024;

void ConfigureOffline(fluid_settings_t* settings) {
  // The player advances with the rendered samples, not the wall clock.
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_settings_setint(settings, "synth.lock-memory", 0);
  // Load only the samples of the instruments the song uses.
  fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
  // Voices are rendered on every core: nothing else waits on an offline render.
  const unsigned cores = std::thread::hardware_concurrency();
  fluid_settings_setint(settings, "synth.cpu-cores", static_cast<int>(std::clamp(cores, 1u, 4u)));
}

struct PlayerDeleter {
  void operator()(fluid_player_t* player) const { delete_fluid_player(player); }
};

}  // namespace

RenderResult RenderMidiToWav(const RenderOptions& options) {
  RenderResult result;
  if (!fluid_is_midifile(options.midiPath.c_str())) {
    result.status = RenderStatus::NotMidiFile;
    result.detail = options.midiPath;
    return result;
  }
  detail::CFluidSynth synth;
  std::string error;
  bool soundFontMissing = false;
  detail::ClearFluidError();
  if (!synth.Create(options.soundFont, ConfigureOffline, error, soundFontMissing)) {
    result.status = soundFontMissing ? RenderStatus::SoundFontFailed : RenderStatus::SynthFailed;
    result.detail = error;
    return result;
  }
  std::unique_ptr<fluid_player_t, PlayerDeleter> player(new_fluid_player(synth.Synth()));
  if (!player || fluid_player_add(player.get(), options.midiPath.c_str()) != FLUID_OK ||
      fluid_player_play(player.get()) != FLUID_OK) {
    result.status = RenderStatus::PlayerFailed;
    result.detail = detail::LastFluidError();
    return result;
  }
  CWavFileWriter wav;
  if (!wav.Open(options.wavPath)) {
    result.status = RenderStatus::CannotWrite;
    result.detail = options.wavPath;
    return result;
  }

  std::vector<int16_t> block(kBlockFrames * 2);
  auto render = [&](int frames) {
    fluid_synth_write_s16(synth.Synth(), frames, block.data(), 0, 2, block.data(), 1, 2);
    if (wav.Write(block.data(), static_cast<size_t>(frames))) return true;
    const uint64_t bytes = (wav.FramesWritten() + static_cast<uint64_t>(frames)) * 4;
    result.status = bytes > CWavFileWriter::kMaxDataBytes ? RenderStatus::TooLong
                                                          : RenderStatus::CannotWrite;
    result.detail = options.wavPath;
    return false;
  };
  // The player keeps going after the last event until every voice has died away, which can
  // take seconds; the song ends at its last tick, and the tail below gives the fade.
  auto songOver = [&] {
    const int total = fluid_player_get_total_ticks(player.get());
    return total > 0 && fluid_player_get_current_tick(player.get()) >= total;
  };
  bool ok = true;
  while (ok && fluid_player_get_status(player.get()) == FLUID_PLAYER_PLAYING && !songOver()) {
    ok = render(kBlockFrames);
  }
  if (ok && fluid_player_get_total_ticks(player.get()) == 0 && !detail::LastFluidError().empty()) {
    result.status = RenderStatus::PlayerFailed;
    result.detail = detail::LastFluidError();
    ok = false;
  }
  int64_t tailFrames = static_cast<int64_t>(options.tailMs) * detail::kFluidSampleRate / 1000;
  while (ok && tailFrames > 0) {
    const int frames = static_cast<int>(std::min<int64_t>(tailFrames, kBlockFrames));
    ok = render(frames);
    tailFrames -= frames;
  }
  result.frames = wav.FramesWritten();
  if (!wav.Close() && result.status == RenderStatus::Ok) {
    result.status = RenderStatus::CannotWrite;
    result.detail = options.wavPath;
  }
  return result;
}

#else

RenderResult RenderMidiToWav(const RenderOptions&) {
  RenderResult result;
  result.status = RenderStatus::NotBuilt;
  return result;
}

#endif

}  // namespace vmp
