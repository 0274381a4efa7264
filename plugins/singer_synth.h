// The stand-in singer's voice: a source-filter formant synthesizer for one sung line.
//
// A syllable is a plan of a few segments (closure, burst, frication, murmur, glide, vowel),
// each giving targets for the voicing, aspiration and frication amplitudes, the first three
// formants and the frication band. Every 16 samples the controls move toward the current
// targets with a time constant, so consonants flow into vowels and one syllable into the
// next (legato). The source is a Rosenberg glottal pulse with aspiration noise; five
// cascaded resonators shape it; frication noise passes a band filter of its own.
//
// The line is driven by the control-change sequences of the singing sequence: each note's
// sequence carries pitch, velocity, the quarter-note time and the phoneme characters, and
// the syllable starts when the sequence is complete. The sequence says nothing about the
// note's end, so a note sounds until the next one starts, and at most four quarter-note
// times (a 4/4 bar); then it is released over about 100 ms. An All Notes Off or All Sound
// Off controller and switching the plug-in off release it at once.
//
// Nothing here allocates or throws after construction.
#pragma once

#include <cstdint>

namespace vmp::singer {

inline constexpr int kMaxPhonemeChars = 16;
inline constexpr int kVoiceCount = 2;

// A voice of the database: the voice value selects one (value mod kVoiceCount).
struct VoiceSpec {
  const char* name;
  float formantScale;  // vowel formants relative to the higher voice
  float f4, f5;        // fixed upper formants (Hz)
  float openPhase;     // opening part of the glottal period
  float closePhase;    // closing part
  float breath;        // aspiration level in vowels
  float vibratoHz;
  float vibratoCents;
  float gain;
};
const VoiceSpec& Voice(int voiceValue);

// Targets of one segment of a syllable.
struct Targets {
  float av = 0, ah = 0, af = 0;  // voicing, aspiration, frication amplitudes
  float f1 = 500, f2 = 1500, f3 = 2500;
  float fricHz = 4000, fricBw = 2000;
  float tauMs = 20;   // how fast the formants move toward these targets
  float avTauMs = 10;
};

struct Segment {
  int samples;  // -1: lasts until the next syllable or the release
  Targets t;
};

// The consonant and vowel of a phoneme text ("k'i", "tSM", "p\\'M", "N", "a").
struct Phoneme {
  int consonant = -1;  // index into the consonant table, -1 none
  char vowel = 'a';    // a i M e o, or N for the moraic nasal
};
Phoneme ParsePhoneme(const char* text, int length);
// The consonant table's name at `index` (tests).
const char* ConsonantName(int index);
int ConsonantCount();

// The decoder of the control-change sequences plus the voice that sings them.
class CSingerSynth {
 public:
  static constexpr int kMaxSegments = 6;

  explicit CSingerSynth(float sampleRate = 44100.0f);
  void SetSampleRate(float rate);
  // Silences at once and forgets any half-received sequence.
  void Reset();
  // One control change (controller, value) at the current point of the stream.
  void ControlChange(int controller, int value);
  // Renders `frames` samples into `out`, adding nothing: it overwrites.
  void Render(float* out, int frames);

  // State for tests and the host's level: is anything sounding?
  bool Active() const { return state_ != State::Idle; }
  int CurrentVoice() const { return voice_; }
  int NotesStarted() const { return notesStarted_; }

  // Starts a syllable directly (what a complete note sequence does).
  void StartSyllable(int pitch, int velocity, int quarterMs, const char* phoneme, int length);
  void Release();

 private:
  enum class State { Idle, Singing, Releasing };
  void Control();
  void BuildPlan(const Phoneme& ph, bool fromSilence);
  void UpdateFilters();

  float rate_;
  // Decoder.
  int msb_ = -1, lsb_ = -1;
  int notePitch_ = 60, noteVelocity_ = 64, noteQuarterHi_ = 3, noteQuarterLo_ = 116, noteLength_ = 0;
  char noteChars_[kMaxPhonemeChars] = {};
  int voice_ = 0;
  int notesStarted_ = 0;

  // Line state.
  State state_ = State::Idle;
  Segment plan_[kMaxSegments];
  int planCount_ = 0, planIndex_ = 0, segmentLeft_ = 0;
  int64_t noteSamples_ = 0;     // since the syllable started
  int64_t holdSamples_ = 0;     // release after this many
  int64_t releaseSamples_ = 0;  // since the release started
  float velocityGain_ = 1.0f;

  // Controls (smoothed) and their targets.
  Targets cur_;
  float logF0_ = 0, targetLogF0_ = 0, f0TauMs_ = 30;
  float vibratoPhase_ = 0;
  float f0_ = 220;  // with the vibrato, updated at the control rate
  int controlCount_ = 0;

  // Signal.
  float phase_ = 0, flowPrev_ = 0;
  uint32_t noise_ = 0x12345678u;
  struct Resonator {
    float a = 0, b = 0, c = 0, y1 = 0, y2 = 0;
    void Set(float freq, float bw, float rate);
    float Run(float x) {
      const float y = a * x + b * y1 + c * y2;
      y2 = y1;
      y1 = y;
      return y;
    }
  };
  Resonator formant_[5];
  Resonator fric_;
  float fricHp_ = 0;
  float outGain_ = 1.0f;
};

}  // namespace vmp::singer
