#include "playback/offline_render.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "platform/wav_file.h"

#if VMP_AUDIO_MODULE
#include "playback/detail/fluid_common.h"
#else
#include "playback/detail/audio_module.h"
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
    case RenderStatus::MixFailed: return "the sound to mix in could not be made";
  }
  return "unknown";
}

#if VMP_AUDIO_MODULE

namespace {

// FluidSynth renders at most 128 of its 64-frame blocks per call, each voice over the whole
// stretch up to the next event, so one write of that size is a third cheaper than the same
// frames in 1024-frame writes. Events still start on their own 64-frame block.
constexpr int kBlockFrames = 8192;
constexpr int kFineFrames = 64;
// Bringing a render to its loudness target amplifies it by up to about this much; faded
// tails are ended this much lower so that they stay out of hearing afterwards.
constexpr double kNormalisingHeadroomDb = 20.0;

void ConfigureOffline(fluid_settings_t* settings) {
  // The player advances with the rendered samples, not the wall clock.
  fluid_settings_setstr(settings, "player.timing-source", "sample");
  fluid_settings_setint(settings, "synth.lock-memory", 0);
  // Load only the samples of the instruments the song uses.
  fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
  // Voices are rendered on every core: nothing else waits on an offline render. The sound is
  // the same as on one core (the threads' voices are summed before the effects).
  const unsigned cores = std::thread::hardware_concurrency();
  fluid_settings_setint(settings, "synth.cpu-cores", static_cast<int>(std::clamp(cores, 1u, 4u)));
  // FluidSynth gives its voice threads real-time priority where it may (60 by default), which
  // suits a sound card that must not starve but not a batch job that keeps every core busy:
  // the rest of the desktop, and the program's own window, would stall until it ends.
  fluid_settings_setint(settings, "audio.realtime-prio", 0);
}

struct PlayerDeleter {
  void operator()(fluid_player_t* player) const { delete_fluid_player(player); }
};

// Ends released voices once they can no longer be heard.
//
// A released voice fades linearly in decibels, 96 dB over its release time, but FluidSynth
// keeps it until the whole release has run. Long releases (a steel guitar's are 6 to 9 s)
// pile up dozens of voices far below hearing. The level is bounded from above by the
// loudest the voice could be (a full-scale sample with no attenuation, times the
// synthesizer's gain, plus any tremolo), and the release is counted from when the voice was
// first seen released, which is never earlier than its note off. A voice whose bound has
// fallen under kTailFloorDb is ended by cutting its release short: what is cut is at most a
// few steps of the 16-bit output.
class CTailTrimmer {
 public:
  static constexpr double kTailFloorDb = -80.0;

  // `laterGainDb`: the most the output may still be amplified after rendering.
  CTailTrimmer(fluid_synth_t* synth, double laterGainDb)
      : synth_(synth),
        voices_(static_cast<size_t>(std::max(fluid_synth_get_polyphony(synth), 0)) + 1),
        gainDb_(20.0 * std::log10(std::max(fluid_synth_get_gain(synth), 1e-6f)) + laterGainDb) {}

  // Between two writes; `frame` is the number of frames rendered so far.
  void Trim(uint64_t frame) {
    fluid_synth_get_voicelist(synth_, voices_.data(), static_cast<int>(voices_.size()) - 1, -1);
    voices_.back() = nullptr;
    current_.clear();
    for (fluid_voice_t* voice : voices_) {
      if (voice == nullptr) break;
      if (!fluid_voice_is_playing(voice) || fluid_voice_is_on(voice) ||
          fluid_voice_is_sustained(voice) || fluid_voice_is_sostenuto(voice)) {
        continue;
      }
      const unsigned id = fluid_voice_get_id(voice);
      const auto known = std::lower_bound(
          released_.begin(), released_.end(), id,
          [](const Released& r, unsigned wanted) { return r.id < wanted; });
      Released r{id, frame, false};
      if (known != released_.end() && known->id == id) r = *known;
      if (!r.ended && LevelBoundDb(voice, frame - r.since) < kTailFloorDb) {
        fluid_voice_gen_set(voice, GEN_VOLENVRELEASE, kShortestRelease);
        fluid_voice_update_param(voice, GEN_VOLENVRELEASE);
        r.ended = true;
      }
      current_.push_back(r);
    }
    std::sort(current_.begin(), current_.end(),
              [](const Released& a, const Released& b) { return a.id < b.id; });
    released_.swap(current_);
  }

 private:
  struct Released {
    unsigned id;
    uint64_t since;  // frame at which the voice was first seen released
    bool ended;
  };
  // FluidSynth's limits of the release time, in timecents.
  static constexpr float kShortestRelease = -7200.0f;
  static constexpr float kLongestRelease = 8000.0f;

  double LevelBoundDb(fluid_voice_t* voice, uint64_t releasedFrames) const {
    const float timecents =
        std::clamp(fluid_voice_gen_get(voice, GEN_VOLENVRELEASE), kShortestRelease, kLongestRelease);
    const double releaseSeconds = std::exp2(timecents / 1200.0);
    const double elapsed = static_cast<double>(releasedFrames) / detail::kFluidSampleRate;
    // A tremolo (the modulation LFO on the volume) lifts the level by up to its depth.
    const double tremoloDb = std::fabs(fluid_voice_gen_get(voice, GEN_MODLFOTOVOL)) / 10.0;
    return gainDb_ + tremoloDb - 96.0 * elapsed / releaseSeconds;
  }

  fluid_synth_t* synth_;
  std::vector<fluid_voice_t*> voices_;
  std::vector<Released> released_;
  std::vector<Released> current_;
  double gainDb_;
};

// Float samples to 16 bits with triangular dither (two uniform draws of one step each), as
// FluidSynth's own 16-bit output does: quiet fades stay smooth instead of stepping. The
// generator is seeded the same every time, so a render repeats exactly.
class CSampleConverter {
 public:
  void Convert(const float* in, int16_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const double dither = Uniform() - Uniform();
      const double value = std::nearbyint(static_cast<double>(in[i]) * 32767.0 + dither);
      out[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
  }

 private:
  double Uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_ / 4294967296.0;
  }
  uint32_t state_ = 2463534242u;
};

}  // namespace

namespace {

// Mixes in the caller's sound, brings the whole render to its loudness and writes it.
bool FinishWholeRender(const RenderOptions& options, std::vector<float>& song, bool normalise,
                       CSampleConverter& converter, CWavFileWriter& wav, std::vector<int16_t>& pcm,
                       RenderResult& result) {
  if (options.mix && !options.mix(song)) {
    result.status = RenderStatus::MixFailed;
    return false;
  }
  song.resize(song.size() / 2 * 2);
  if (song.size() / 2 * 4 > CWavFileWriter::kMaxDataBytes) {
    result.status = RenderStatus::TooLong;
    result.detail = options.wavPath;
    return false;
  }
  if (normalise && !song.empty()) {
    result.loudness = NormaliseLoudness(song, 2, detail::kFluidSampleRate,
                                        {*options.loudnessLufs, options.truePeakDbtp});
    result.normalised = result.loudness.measured;
  }
  for (size_t at = 0; at < song.size(); at += pcm.size()) {
    const size_t count = std::min(pcm.size(), song.size() - at);
    converter.Convert(song.data() + at, pcm.data(), count);
    if (!wav.Write(pcm.data(), count / 2)) {
      result.status = RenderStatus::CannotWrite;
      result.detail = options.wavPath;
      return false;
    }
  }
  return true;
}

bool OpenWav(CWavFileWriter& wav, const RenderOptions& options, RenderResult& result) {
  if (wav.Open(options.wavPath)) return true;
  result.status = RenderStatus::CannotWrite;
  result.detail = options.wavPath;
  return false;
}

void CloseWav(CWavFileWriter& wav, const RenderOptions& options, RenderResult& result) {
  result.frames = wav.FramesWritten();
  if (!wav.Close() && result.status == RenderStatus::Ok) {
    result.status = RenderStatus::CannotWrite;
    result.detail = options.wavPath;
  }
}

// No synthesizer: the file holds only what the caller mixes in.
RenderResult RenderMixOnly(const RenderOptions& options) {
  RenderResult result;
  CWavFileWriter wav;
  if (!OpenWav(wav, options, result)) return result;
  std::vector<float> song;
  CSampleConverter converter;
  std::vector<int16_t> pcm(kBlockFrames * 2);
  const bool normalise = options.loudnessLufs.has_value() && HaveLoudnessMeter();
  if (FinishWholeRender(options, song, normalise, converter, wav, pcm, result) && options.progress) {
    options.progress(1.0);
  }
  CloseWav(wav, options, result);
  return result;
}

}  // namespace

RenderResult RenderMidiToWav(const RenderOptions& options) {
  if (options.midiPath.empty() && options.mix) return RenderMixOnly(options);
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
  if (!OpenWav(wav, options, result)) return result;

  // A render brought to a loudness, or with sound to mix in, is kept whole in memory (10.6 MB
  // a minute) until it is complete; one at the synthesizer's level goes straight to the file.
  const bool normalise = options.loudnessLufs.has_value() && HaveLoudnessMeter();
  const bool whole = normalise || static_cast<bool>(options.mix);
  std::vector<float> song;
  uint64_t rendered = 0;
  CTailTrimmer trimmer(synth.Synth(), whole ? kNormalisingHeadroomDb : 0.0);
  CSampleConverter converter;
  std::vector<float> block(kBlockFrames * 2);
  std::vector<int16_t> pcm(kBlockFrames * 2);
  auto fail = [&](uint64_t framesBefore, uint64_t frames) {
    result.status = (framesBefore + frames) * 4 > CWavFileWriter::kMaxDataBytes
                        ? RenderStatus::TooLong
                        : RenderStatus::CannotWrite;
    result.detail = options.wavPath;
    return false;
  };
  auto render = [&](int frames) {
    if (options.trimTails) trimmer.Trim(rendered);
    fluid_synth_write_float(synth.Synth(), frames, block.data(), 0, 2, block.data(), 1, 2);
    const auto count = static_cast<size_t>(frames);
    if (whole) {
      if ((rendered + count) * 4 > CWavFileWriter::kMaxDataBytes) return fail(rendered, count);
      song.insert(song.end(), block.begin(), block.begin() + 2 * frames);
    } else {
      converter.Convert(block.data(), pcm.data(), 2 * count);
      if (!wav.Write(pcm.data(), count)) return fail(wav.FramesWritten(), count);
    }
    rendered += count;
    return true;
  };
  // The player keeps going after the last event until every voice has died away, which can
  // take seconds; the song ends at its last tick, and the tail below gives the fade.
  auto songOver = [&] {
    const int total = fluid_player_get_total_ticks(player.get());
    return total > 0 && fluid_player_get_current_tick(player.get()) >= total;
  };
  // Near the end the writes shrink, halving the distance left each time down to FluidSynth's
  // own block, so that the file stops where the song does and not up to a large write later.
  // The distance is foreseen from the pace of the last large write; a tempo that more than
  // doubles within two large writes of the end only makes the file end a little late.
  double ticksPerFrame = 0;
  bool ok = true;
  while (ok && fluid_player_get_status(player.get()) == FLUID_PLAYER_PLAYING && !songOver()) {
    const int total = fluid_player_get_total_ticks(player.get());
    const int before = fluid_player_get_current_tick(player.get());
    int frames = kBlockFrames;
    if (total > 0 && ticksPerFrame > 0) {
      const double framesLeft = (total - before) / ticksPerFrame;
      if (framesLeft < 2.0 * kBlockFrames) {
        frames = std::clamp(static_cast<int>(framesLeft / 2) / kFineFrames * kFineFrames,
                            kFineFrames, kBlockFrames);
      }
    }
    ok = render(frames);
    const int after = fluid_player_get_current_tick(player.get());
    if (frames == kBlockFrames) {
      ticksPerFrame = std::max(0, after - before) / static_cast<double>(frames);
    }
    if (options.progress && total > 0) options.progress(std::min(1.0, after / static_cast<double>(total)));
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
  if (ok && whole) ok = FinishWholeRender(options, song, normalise, converter, wav, pcm, result);
  if (options.progress && ok) options.progress(1.0);
  CloseWav(wav, options, result);
  return result;
}

#else

// The program's side: the synthesizer renders in the audio module.
RenderResult RenderMidiToWav(const RenderOptions& options) {
  RenderResult result;
  const detail::AudioModuleTable* module = detail::AudioModule(&result.detail);
  if (!module || !module->renderMidiToWav) {
    result.status = RenderStatus::NotBuilt;
    return result;
  }
  return module->renderMidiToWav(options);
}

#endif

}  // namespace vmp
