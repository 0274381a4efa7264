#include "plugins/singer_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vmp::singer {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kControlFrames = 16;
constexpr int kHoldQuarters = 4;     // longest a note sounds without a next one
constexpr float kReleaseTauMs = 30;  // about 100 ms down to -40 dB
constexpr float kIdleAfterMs = 250;
constexpr float kVibratoDelayMs = 250;
constexpr float kVibratoRampMs = 300;
constexpr float kScoopCents = 40;  // a fresh onset starts this much below the note
// The voice's output level (-11.5 dB): a guide vocal a few LU above the synthesizer's
// accompaniment at its usual gain (about +2..+7 LU over the bundled songs, +5 typical),
// with its peaks some 10 dB below full scale, so the host's 16-bit output never clips.
constexpr float kOutputLevel = 0.266f;

const VoiceSpec kVoices[kVoiceCount] = {
    // name, formant scale, F4, F5, opening, closing, breath, vibrato Hz, cents, gain
    {"Velmo Alto", 1.0f, 3700, 4600, 0.42f, 0.16f, 0.05f, 5.6f, 22, 1.0f},
    {"Velmo Baritone", 0.86f, 3300, 4100, 0.44f, 0.14f, 0.03f, 5.2f, 22, 1.0f},
};

// Vowel formants of the higher voice (Hz) and their voicing level, which evens out most of
// the loudness the formants alone would give (closed vowels come out of the filters weaker).
struct VowelSpec {
  char name;
  float f1, f2, f3, av;
};
const VowelSpec kVowels[] = {
    {'a', 850, 1300, 2900, 1.0f}, {'i', 310, 2650, 3300, 1.8f}, {'M', 360, 1450, 2650, 1.7f},
    {'e', 520, 2150, 2950, 1.5f}, {'o', 500, 900, 2800, 1.4f},  {'N', 280, 1300, 2600, 1.6f},
};

enum class Kind { Plosive, Fricative, Affricate, Aspirate, Nasal, Approximant, Flap };

// One consonant: its class, voicing, whether a palatal glide (or palatal place) leads into
// the vowel, the noise band (burst or frication), the noise level, the segment length, and
// the formants of a murmur or glide (F2 alone is the locus of a plosive).
struct ConsonantSpec {
  const char* name;
  Kind kind;
  bool voiced;
  bool palatal;
  float hz, bw, amp, ms;
  float f1, f2, f3;
};
// Longer names first, so that "tS" is found before "t" and "p\\'" before "p\\" and "p".
const ConsonantSpec kConsonants[] = {
    {"p\\'", Kind::Fricative, false, true, 1600, 3000, 0.10f, 65, 0, 2200, 0},
    {"p\\", Kind::Fricative, false, false, 1400, 3000, 0.10f, 65, 0, 1000, 0},
    {"tS", Kind::Affricate, false, true, 3800, 2000, 0.45f, 60, 0, 2200, 0},
    {"ts", Kind::Affricate, false, false, 6200, 2500, 0.40f, 60, 0, 1700, 0},
    {"dZ", Kind::Affricate, true, true, 3500, 2000, 0.30f, 45, 0, 2200, 0},
    {"dz", Kind::Affricate, true, false, 6000, 2500, 0.25f, 45, 0, 1700, 0},
    {"k'", Kind::Plosive, false, true, 3000, 2000, 0.55f, 30, 0, 2300, 0},
    {"g'", Kind::Plosive, true, true, 3000, 2000, 0.35f, 0, 0, 2300, 0},
    {"t'", Kind::Plosive, false, true, 4200, 2500, 0.50f, 20, 0, 2100, 0},
    {"d'", Kind::Plosive, true, true, 4200, 2500, 0.30f, 0, 0, 2100, 0},
    {"p'", Kind::Plosive, false, true, 900, 1500, 0.45f, 20, 0, 1800, 0},
    {"b'", Kind::Plosive, true, true, 900, 1500, 0.30f, 0, 0, 1800, 0},
    {"m'", Kind::Nasal, true, true, 0, 0, 0, 55, 260, 1100, 2400},
    {"N'", Kind::Nasal, true, true, 0, 0, 0, 55, 260, 2000, 2600},
    {"4'", Kind::Flap, true, true, 0, 0, 0, 22, 320, 1800, 2600},
    {"k", Kind::Plosive, false, false, 1800, 1500, 0.55f, 30, 0, 1800, 0},
    {"g", Kind::Plosive, true, false, 1800, 1500, 0.35f, 0, 0, 1800, 0},
    {"t", Kind::Plosive, false, false, 4200, 2500, 0.50f, 20, 0, 1700, 0},
    {"d", Kind::Plosive, true, false, 4200, 2500, 0.30f, 0, 0, 1700, 0},
    {"p", Kind::Plosive, false, false, 900, 1500, 0.45f, 20, 0, 900, 0},
    {"b", Kind::Plosive, true, false, 900, 1500, 0.30f, 0, 0, 900, 0},
    {"s", Kind::Fricative, false, false, 6500, 2500, 0.35f, 90, 0, 1700, 0},
    {"S", Kind::Fricative, false, true, 3800, 2000, 0.40f, 90, 0, 2200, 0},
    {"h", Kind::Aspirate, false, false, 0, 0, 0.45f, 65, 0, 0, 0},
    {"C", Kind::Aspirate, false, true, 4500, 2500, 0.25f, 75, 0, 2300, 0},
    {"n", Kind::Nasal, true, false, 0, 0, 0, 55, 260, 1500, 2500},
    {"J", Kind::Nasal, true, true, 0, 0, 0, 55, 260, 2100, 2700},
    {"m", Kind::Nasal, true, false, 0, 0, 0, 55, 260, 1000, 2400},
    {"j", Kind::Approximant, true, true, 0, 0, 0, 45, 280, 2300, 3000},
    {"w", Kind::Approximant, true, false, 0, 0, 0, 50, 320, 750, 2400},
    {"4", Kind::Flap, true, false, 0, 0, 0, 22, 320, 1700, 2500},
};
constexpr int kConsonantCount = static_cast<int>(sizeof kConsonants / sizeof kConsonants[0]);

const VowelSpec& FindVowel(char v) {
  for (const VowelSpec& s : kVowels) {
    if (s.name == v) return s;
  }
  return kVowels[0];
}

bool IsVowel(char c) { return c == 'a' || c == 'i' || c == 'M' || c == 'e' || c == 'o'; }

}  // namespace

const VoiceSpec& Voice(int voiceValue) {
  return kVoices[static_cast<unsigned>(voiceValue) % kVoiceCount];
}

const char* ConsonantName(int index) {
  return index >= 0 && index < kConsonantCount ? kConsonants[index].name : "";
}
int ConsonantCount() { return kConsonantCount; }

Phoneme ParsePhoneme(const char* text, int length) {
  Phoneme p;
  // Blanks are not part of the notation here.
  char s[kMaxPhonemeChars + 1] = {};
  int n = 0;
  for (int i = 0; i < length && n < kMaxPhonemeChars; ++i) {
    if (text[i] != ' ' && text[i] != '\0') s[n++] = text[i];
  }
  if (n == 0) return p;
  if (n == 1 && s[0] == 'N') {
    p.vowel = 'N';
    return p;
  }
  int consonantEnd = n;
  if (IsVowel(s[n - 1])) {
    p.vowel = s[n - 1];
    consonantEnd = n - 1;
  }
  if (consonantEnd == 0) return p;
  for (int c = 0; c < kConsonantCount; ++c) {
    const size_t len = std::strlen(kConsonants[c].name);
    if (len == static_cast<size_t>(consonantEnd) && std::memcmp(s, kConsonants[c].name, len) == 0) {
      p.consonant = c;
      break;
    }
  }
  return p;
}

void CSingerSynth::Resonator::Set(float freq, float bw, float rate) {
  freq = std::clamp(freq, 20.0f, rate * 0.45f);
  bw = std::max(bw, 10.0f);
  c = -std::exp(-2.0f * kPi * bw / rate);
  b = 2.0f * std::exp(-kPi * bw / rate) * std::cos(2.0f * kPi * freq / rate);
  a = 1.0f - b - c;
}

CSingerSynth::CSingerSynth(float sampleRate) : rate_(sampleRate) { Reset(); }

void CSingerSynth::SetSampleRate(float rate) {
  rate_ = rate > 1000.0f ? rate : 44100.0f;
  Reset();
}

void CSingerSynth::Reset() {
  state_ = State::Idle;
  msb_ = lsb_ = -1;
  planCount_ = planIndex_ = segmentLeft_ = 0;
  cur_ = Targets{};
  cur_.av = cur_.ah = cur_.af = 0;
  phase_ = flowPrev_ = 0;
  for (Resonator& r : formant_) r.y1 = r.y2 = 0;
  fric_.y1 = fric_.y2 = 0;
  fricHp_ = 0;
  controlCount_ = 0;
  UpdateFilters();
}

// ---- The control-change sequences -------------------------------------------------------

void CSingerSynth::ControlChange(int controller, int value) {
  value &= 0x7F;
  switch (controller) {
    case 99:
      msb_ = value;
      lsb_ = -1;
      if (value == 80) {  // a new note sequence begins
        notePitch_ = 60;
        noteVelocity_ = 64;
        noteQuarterHi_ = 3;
        noteQuarterLo_ = 116;
        noteLength_ = 0;
        std::memset(noteChars_, 0, sizeof noteChars_);
      }
      return;
    case 98:
      lsb_ = value;
      return;
    case 120:  // all sound off
    case 123:  // all notes off
      Release();
      return;
    case 6:
    case 38:
      break;
    default:
      return;
  }
  const bool coarse = controller == 6;
  if (msb_ == 83 && lsb_ == 2 && coarse) {
    voice_ = value;  // the voice set-up's voice value
    return;
  }
  if (msb_ != 80) return;  // set-up and note-end values carry nothing this voice uses
  if (lsb_ == 2 && coarse) notePitch_ = value;
  else if (lsb_ == 3 && coarse) noteVelocity_ = value;
  else if (lsb_ == 4) (coarse ? noteQuarterHi_ : noteQuarterLo_) = value;
  else if (lsb_ == 18 && coarse) noteLength_ = std::min(value, kMaxPhonemeChars);
  else if (lsb_ >= 19 && lsb_ < 19 + kMaxPhonemeChars && coarse) noteChars_[lsb_ - 19] = static_cast<char>(value);
  else if (lsb_ == 127 && coarse && value == 127) {
    // The sequence is complete: sing it now.
    StartSyllable(notePitch_, noteVelocity_, noteQuarterHi_ * 128 + noteQuarterLo_, noteChars_, noteLength_);
    msb_ = -1;
  }
}

// ---- Syllables --------------------------------------------------------------------------

void CSingerSynth::StartSyllable(int pitch, int velocity, int quarterMs, const char* phoneme, int length) {
  const bool fromSilence = state_ != State::Singing;
  const Phoneme ph = ParsePhoneme(phoneme, std::clamp(length, 0, kMaxPhonemeChars));
  BuildPlan(ph, fromSilence);
  const float target = std::log2(440.0f) + (static_cast<float>(std::clamp(pitch, 0, 127)) - 69.0f) / 12.0f;
  targetLogF0_ = target;
  if (fromSilence) {
    logF0_ = target - kScoopCents / 1200.0f;
    f0_ = std::exp2(logF0_);
    f0TauMs_ = 35;
    cur_.f1 = plan_[0].t.f1;
    cur_.f2 = plan_[0].t.f2;
    cur_.f3 = plan_[0].t.f3;
    vibratoPhase_ = 0;
  } else {
    f0TauMs_ = 30;  // legato: glide into the new pitch
  }
  noteSamples_ = 0;
  holdSamples_ = static_cast<int64_t>(std::clamp(quarterMs, 100, 2000)) * kHoldQuarters * static_cast<int64_t>(rate_) / 1000;
  velocityGain_ = std::clamp(static_cast<float>(velocity) / 64.0f, 0.0f, 2.0f);
  state_ = State::Singing;
  ++notesStarted_;
  UpdateFilters();
}

void CSingerSynth::Release() {
  if (state_ != State::Singing) return;
  state_ = State::Releasing;
  releaseSamples_ = 0;
}

void CSingerSynth::BuildPlan(const Phoneme& ph, bool fromSilence) {
  const VoiceSpec& voice = Voice(voice_);
  const float s = voice.formantScale;
  const VowelSpec& v = FindVowel(ph.vowel);
  auto ms = [&](float m) { return std::max(kControlFrames, static_cast<int>(m * rate_ / 1000.0f)); };

  Targets vowel;
  vowel.av = v.av;
  vowel.ah = voice.breath;
  vowel.f1 = v.f1 * s;
  vowel.f2 = v.f2 * s;
  vowel.f3 = v.f3 * s;
  vowel.tauMs = fromSilence ? 5 : 25;
  vowel.avTauMs = 10;

  planCount_ = 0;
  auto add = [&](int samples, const Targets& t) {
    if (planCount_ < kMaxSegments) plan_[planCount_++] = Segment{samples, t};
  };
  auto glide = [&]() {
    Targets g = vowel;
    g.av = 0.9f;
    g.f1 = 280 * s;
    g.f2 = 2300 * s;
    g.f3 = 3000 * s;
    g.tauMs = 10;
    add(ms(30), g);
    vowel.tauMs = 20;
  };

  if (ph.consonant >= 0) {
    const ConsonantSpec& c = kConsonants[ph.consonant];
    const bool glideAfter = c.palatal && std::strchr(c.name, '\'') != nullptr;
    Targets t = vowel;
    t.ah = 0;
    t.af = 0;
    t.fricHz = c.hz;
    t.fricBw = c.bw;
    switch (c.kind) {
      case Kind::Plosive: {
        t.av = c.voiced ? 0.1f : 0.0f;
        t.avTauMs = 6;
        t.f1 = 250 * s;
        t.f2 = c.f2 * s;
        t.tauMs = 10;
        add(ms(fromSilence ? 6 : 30), t);  // closure
        t.af = c.amp * 2.0f;  // a burst is a short, strong transient
        t.av = c.voiced ? 0.35f : 0.0f;
        t.avTauMs = 3;
        add(ms(8), t);  // burst
        if (!c.voiced) {
          Targets a = vowel;
          a.av = 0;
          a.ah = 0.5f;
          a.af = c.amp * 0.15f;
          a.fricHz = c.hz;
          a.fricBw = c.bw;
          a.tauMs = 20;
          add(ms(c.ms), a);  // aspiration
        }
        vowel.tauMs = 20;
        break;
      }
      case Kind::Fricative:
      case Kind::Affricate: {
        if (c.kind == Kind::Affricate) {
          t.av = c.voiced ? 0.1f : 0.0f;
          t.avTauMs = 6;
          t.f2 = c.f2 * s;
          add(ms(fromSilence ? 5 : 22), t);  // closure
        }
        t.av = c.voiced ? 0.35f : 0.0f;
        t.af = c.amp;
        t.avTauMs = 8;
        t.f2 = c.f2 * s;
        t.tauMs = 15;
        add(ms(c.ms), t);
        vowel.tauMs = 20;
        break;
      }
      case Kind::Aspirate: {
        t.av = 0;
        t.ah = c.amp;
        t.af = c.hz > 0 ? 0.15f : 0.0f;
        if (c.palatal) {
          t.f1 = 300 * s;
          t.f2 = c.f2 * s;
        }
        t.tauMs = 15;
        t.avTauMs = 8;
        add(ms(c.ms), t);
        vowel.tauMs = 15;
        break;
      }
      case Kind::Nasal:
      case Kind::Approximant:
      case Kind::Flap: {
        t.av = c.kind == Kind::Nasal ? 1.0f : c.kind == Kind::Approximant ? 0.8f : 0.45f;
        t.f1 = c.f1 * s;
        t.f2 = c.f2 * s;
        t.f3 = c.f3 * s;
        t.tauMs = c.kind == Kind::Flap ? 6 : 10;
        t.avTauMs = c.kind == Kind::Flap ? 4 : 10;
        add(ms(c.ms), t);
        vowel.tauMs = c.kind == Kind::Approximant ? 35 : 18;
        break;
      }
    }
    if (glideAfter) glide();
  }
  add(-1, vowel);
  planIndex_ = 0;
  segmentLeft_ = plan_[0].samples;
  cur_.fricHz = plan_[0].t.fricHz;
  cur_.fricBw = plan_[0].t.fricBw;
}

// ---- Rendering --------------------------------------------------------------------------

void CSingerSynth::UpdateFilters() {
  const VoiceSpec& voice = Voice(voice_);
  // Like a trained singer, keep the first formant above the fundamental on high notes so
  // that low-F1 sounds (i, u, nasals) do not lose their strength.
  const float f1 = std::max(cur_.f1, 1.1f * std::exp2(logF0_));
  const float f[5] = {f1, std::max(cur_.f2, f1 + 200.0f), cur_.f3, voice.f4, voice.f5};
  const float bw[5] = {80, 100, 150, 250, 300};
  for (int i = 0; i < 5; ++i) formant_[i].Set(f[i], bw[i], rate_);
  fric_.Set(cur_.fricHz, cur_.fricBw, rate_);
}

// Moves the controls one control period toward their targets.
void CSingerSynth::Control() {
  const float periodMs = kControlFrames * 1000.0f / rate_;
  auto step = [&](float tauMs) { return 1.0f - std::exp(-periodMs / std::max(tauMs, 0.1f)); };

  Targets t;
  if (state_ == State::Singing) {
    if (segmentLeft_ > 0) {
      segmentLeft_ -= kControlFrames;
      if (segmentLeft_ <= 0 && planIndex_ + 1 < planCount_) {
        ++planIndex_;
        segmentLeft_ = plan_[planIndex_].samples;
        cur_.fricHz = plan_[planIndex_].t.fricHz;
        cur_.fricBw = plan_[planIndex_].t.fricBw;
      }
    }
    t = plan_[planIndex_].t;
    noteSamples_ += kControlFrames;
    if (noteSamples_ >= holdSamples_) Release();
  } else {
    t = cur_;
    t.av = t.ah = t.af = 0;
    t.avTauMs = kReleaseTauMs;
    t.tauMs = 50;
    releaseSamples_ += kControlFrames;
    noteSamples_ += kControlFrames;
    if (releaseSamples_ > static_cast<int64_t>(kIdleAfterMs * rate_ / 1000.0f)) {
      state_ = State::Idle;
      cur_.av = cur_.ah = cur_.af = 0;
      return;
    }
  }
  const float ka = step(t.avTauMs);
  cur_.av += ka * (t.av - cur_.av);
  cur_.ah += ka * (t.ah - cur_.ah);
  cur_.af += ka * (t.af - cur_.af);
  const float kf = step(t.tauMs);
  cur_.f1 += kf * (t.f1 - cur_.f1);
  cur_.f2 += kf * (t.f2 - cur_.f2);
  cur_.f3 += kf * (t.f3 - cur_.f3);
  logF0_ += step(f0TauMs_) * (targetLogF0_ - logF0_);

  // Pitch with a light vibrato that sets in after a delay; smooth enough to follow at the
  // control rate.
  const VoiceSpec& voice = Voice(voice_);
  const float noteMs = static_cast<float>(noteSamples_) * 1000.0f / rate_;
  const float depth = voice.vibratoCents * std::clamp((noteMs - kVibratoDelayMs) / kVibratoRampMs, 0.0f, 1.0f);
  vibratoPhase_ += voice.vibratoHz * kControlFrames / rate_;
  if (vibratoPhase_ >= 1.0f) vibratoPhase_ -= 1.0f;
  f0_ = std::exp2(logF0_ + depth * std::sin(2.0f * kPi * vibratoPhase_) / 1200.0f);
  UpdateFilters();
}

void CSingerSynth::Render(float* out, int frames) {
  const VoiceSpec& voice = Voice(voice_);
  const float tp = voice.openPhase, tn = voice.closePhase;
  for (int i = 0; i < frames; ++i) {
    if (controlCount_ == 0 && state_ != State::Idle) Control();
    controlCount_ = (controlCount_ + 1) % kControlFrames;
    if (state_ == State::Idle) {
      out[i] = 0.0f;
      continue;
    }
    const float f0 = f0_;

    // Glottal flow (Rosenberg), differentiated: the radiated source.
    phase_ += f0 / rate_;
    if (phase_ >= 1.0f) phase_ -= 1.0f;
    float flow = 0.0f;
    if (phase_ < tp) flow = 0.5f * (1.0f - std::cos(kPi * phase_ / tp));
    else if (phase_ < tp + tn) flow = std::cos(kPi * (phase_ - tp) / (2.0f * tn));
    const float source = (flow - flowPrev_) * (rate_ / f0) * 0.1f;
    flowPrev_ = flow;

    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 17;
    noise_ ^= noise_ << 5;
    const float white = static_cast<float>(static_cast<int32_t>(noise_)) * (1.0f / 2147483648.0f);

    float x = cur_.av * source + cur_.ah * white * (0.4f + flow);
    for (Resonator& r : formant_) x = r.Run(x);
    // High bands get high-passed noise; labial bands keep their low energy.
    const float hp = white - fricHp_;
    fricHp_ = white;
    const float fric = fric_.Run(cur_.fricHz > 2500.0f ? hp : white) * cur_.af;
    float y = (x * 0.1f + fric * 0.45f) * voice.gain * velocityGain_ * kOutputLevel;
    // A soft knee above 0.8 instead of a hard clip for the rare loud peak.
    if (y > 0.8f) y = 0.8f + 0.2f * std::tanh((y - 0.8f) * 5.0f);
    else if (y < -0.8f) y = -0.8f - 0.2f * std::tanh((-y - 0.8f) * 5.0f);
    out[i] = y;
  }
}

}  // namespace vmp::singer
