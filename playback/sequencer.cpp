// The sequencer: play control, the player's preparation (port, GM System On, chase,
// lead-in) and its timed loop, and the song-level Play / StopPlayback.
#include "playback/sequencer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/gene.h"
#include "playback/midi_out.h"

namespace vmp {
namespace {

constexpr ModuleMessage kMdplMessages[] = {
    {mdpl::kResolution, "分解能が大きすぎます。"},
    {mdpl::kTimer, "タイマーが使用できませんでした。"},
    {mdpl::kTempoTooSlow, "設定されているテンポが遅すぎます。"},
    {mdpl::kInternal, "Midiの演奏機能で内部エラーが起きました。"},
    {mdpl::kPosition, "再生位置に誤りがあります。"},
    {mdpl::kWrongTempo, "テンポに誤りがあります。"},
    {mdpl::kNegativeDelta, "演奏情報に誤りがあります。"},
};
constexpr ModuleTable kMdplTable{"MDPL", kMdplMessages, "Midiの演奏機能でエラーが発生しました。"};
constexpr ModuleMessage kMdspMessages[] = {
    {mdsp::kInternal, "Midiの演奏機能で内部エラーが発生しました。"},
};
constexpr ModuleTable kMdspTable{"MDSP", kMdspMessages, "Midiの演奏機能でエラーが発生しました。"};
constexpr ModuleMessage kMdssMessages[] = {
    {mdss::kTimeSignature, "拍子が異常です。"},
};
constexpr ModuleTable kMdssTable{"MDSS", kMdssMessages,
                                 "Midiの状態把握処理でエラーが発生しました。"};

using Clock = std::chrono::steady_clock;

constexpr uint8_t kGmSystemOnStored[] = {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
// Tempo of a song without a tempo meta: the Standard MIDI File default of 120 beats per
// minute.
constexpr int kDefaultBpm = 120;
constexpr int kSlowestBpm = 10;
constexpr int kBpmForBadTempo = 60;
// Payload room of the callback's event copy; larger payloads are copied the ordinary way.
constexpr int kScratchPayloadBytes = 1024;
constexpr int64_t kNanosPerMinute = 60'000'000'000;

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

const ModuleTable& MdplTable() { return kMdplTable; }
const ModuleTable& MdspTable() { return kMdspTable; }
const ModuleTable& MdssTable() { return kMdssTable; }
void ReportMdpl(uint32_t code) { Report(kMdplTable, code); }
void ReportMdsp(uint32_t code) { Report(kMdspTable, code); }
void ReportMdss(uint32_t code) { Report(kMdssTable, code); }

void CMidiChannelState::Collect(const CMidiEvent& e) {
  const size_t ch = e.channel & 0x0F;
  switch (e.kind) {
    case EventKind::ProgramChange:
      channels[ch].program = static_cast<int16_t>(e.value & 0x7F);
      break;
    case EventKind::PitchBend:
      channels[ch].bendMsb = static_cast<int16_t>(e.value & 0x7F);
      channels[ch].bendLsb = static_cast<int16_t>(e.data1 & 0x7F);
      break;
    case EventKind::ControlChange:
      channels[ch].controllers[e.subtype & 0x7F] = static_cast<int16_t>(e.value & 0x7F);
      break;
    case EventKind::Meta:
      if (e.subtype == meta::kTempo) tempo = e.value;
      if (e.subtype == meta::kTimeSignature) timeSignature = e.value;
      break;
    default:
      break;
  }
}

// One playback on the playback thread: the port, the tempo and the time base.
class CMidiPlayer {
 public:
  CMidiPlayer(CMidiPlayControl& control, const PlayRequest& request)
      : control_(control), request_(request), track_(*request.song->Track()) {
    scratch_.Reserve(kScratchPayloadBytes);
  }

  // Opens the port, sends GM System On, the chase and the lead-in. False when no port
  // opened; the playing flag tells whether there is anything left to play.
  bool Prepare();
  // The timed loop: waits for each group's deadline and dispatches it, until the end, a
  // stop request or KillTimer.
  void Run();
  // The port is always closed on release (a player never keeps it).
  void Release() { port_.Close(); }

 private:
  // Sends one event by kind; a tempo meta sets the tempo at the current tick.
  void Send(const CMidiEvent& e);
  void SetTempo(int microseconds);
  bool SetTicksPerMinute();
  Clock::time_point Deadline(int64_t tick) const;
  // Sleeps until the deadline, looking at the stop flags every few milliseconds. False when
  // a stop was requested or the loop was ended.
  bool WaitUntil(Clock::time_point deadline) const;
  // The callback's copy of an event, made without allocating for payloads that fit.
  CMidiEvent& CopyForCallback(const CMidiEvent& e);
  int DeltaOf(const CMidiEvent& e);
  void ReportEvent(int index, int64_t tick, const CMidiEvent& e);

  CMidiPlayControl& control_;
  const PlayRequest& request_;
  CMidiTrack& track_;
  CMidiOut port_;
  CMidiEvent scratch_;
  int next_ = 0;             // index of the next event
  int64_t currentTick_ = 0;  // tick of the last event walked, counted from the song's start
  int bpm_ = kDefaultBpm;
  int64_t ticksPerMinute_ = 0;
  // Time base: the deadline of anchorTick_ is anchorTime_.
  Clock::time_point anchorTime_;
  int64_t anchorTick_ = 0;
  bool negativeReported_ = false;
};

int CMidiPlayer::DeltaOf(const CMidiEvent& e) {
  if (e.delta >= 0) return e.delta;
  if (!negativeReported_) ReportMdpl(mdpl::kNegativeDelta);
  negativeReported_ = true;
  return 0;
}

bool CMidiPlayer::SetTicksPerMinute() {
  ticksPerMinute_ = int64_t{request_.song->Division()} * bpm_;
  if (ticksPerMinute_ > 0) return true;
  ReportMdpl(mdpl::kWrongTempo);
  return false;
}

void CMidiPlayer::SetTempo(int microseconds) {
  int bpm;
  if (microseconds / 1000 <= 0) {
    ReportMdpl(mdpl::kWrongTempo);
    bpm = kBpmForBadTempo;
  } else {
    bpm = 60000 / (microseconds / 1000);
    if (bpm < kSlowestBpm) {
      ReportMdpl(mdpl::kTempoTooSlow);
      bpm = kSlowestBpm;
    }
  }
  // The time base moves at the tempo's own tick, so later deadlines use the new tempo.
  if (ticksPerMinute_ > 0) {
    anchorTime_ = Deadline(currentTick_);
    anchorTick_ = currentTick_;
  }
  bpm_ = bpm;
  if (ticksPerMinute_ > 0) SetTicksPerMinute();
}

Clock::time_point CMidiPlayer::Deadline(int64_t tick) const {
  const int64_t d = tick - anchorTick_;
  const int64_t whole = d / ticksPerMinute_;
  const int64_t part = d % ticksPerMinute_;
  const auto fraction = static_cast<int64_t>(
      std::llround(static_cast<long double>(part) * kNanosPerMinute / ticksPerMinute_));
  return anchorTime_ + std::chrono::nanoseconds(whole * kNanosPerMinute + fraction);
}

bool CMidiPlayer::WaitUntil(Clock::time_point deadline) const {
  for (;;) {
    if (control_.stopRequest_.load() || !control_.playing_.load()) return false;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_until(
        std::min(deadline, now + std::chrono::milliseconds(CMidiPlayControl::kStopPollMs)));
  }
}

CMidiEvent& CMidiPlayer::CopyForCallback(const CMidiEvent& e) {
  const int length = e.HasPayload() ? std::clamp(e.length, 0, e.BlockBytes()) : 0;
  if (length + CMidiEvent::kPayloadPadding > scratch_.BlockBytes()) {
    // Rare: a payload larger than the prepared room.
    scratch_.CopyFrom(&e);
    return scratch_;
  }
  scratch_.kind = e.kind;
  scratch_.subtype = e.subtype;
  scratch_.channel = e.channel;
  scratch_.delta = e.delta;
  scratch_.data1 = e.data1;
  scratch_.duration = e.duration;
  scratch_.velocity = e.velocity;
  scratch_.value = e.value;
  scratch_.length = e.HasPayload() ? e.length : 0;
  uint8_t* data = scratch_.Data();
  if (length > 0) std::memcpy(data, e.Data(), static_cast<size_t>(length));
  std::memset(data + length, 0, CMidiEvent::kPayloadPadding);
  return scratch_;
}

void CMidiPlayer::ReportEvent(int index, int64_t tick, const CMidiEvent& e) {
  if (!request_.eventCallback) return;
  request_.eventCallback(index, static_cast<int>(tick), &CopyForCallback(e));
}

void CMidiPlayer::Send(const CMidiEvent& e) {
  const uint8_t ch = e.channel & 0x0F;
  switch (e.kind) {
    case EventKind::NoteOff:
      port_.NoteOff(static_cast<uint8_t>(e.data1), ch);
      break;
    case EventKind::NoteOn:
      port_.NoteOn(static_cast<uint8_t>(e.data1), static_cast<uint8_t>(e.velocity), ch);
      break;
    case EventKind::ControlChange:
      port_.ShortMessage(static_cast<uint8_t>(e.value), e.subtype, static_cast<uint8_t>(0xB0 | ch));
      break;
    case EventKind::ProgramChange:
      port_.ProgramChange(static_cast<uint8_t>(e.value), ch);
      break;
    case EventKind::PitchBend:
      port_.ShortMessage(static_cast<uint8_t>(e.value), static_cast<uint8_t>(e.data1),
                         static_cast<uint8_t>(0xE0 | ch));
      break;
    case EventKind::SysEx:
    case EventKind::SysExEscape:
      if (e.HasPayload() && e.length > 0) {
        port_.SendSysEx(static_cast<size_t>(std::min(e.length, e.BlockBytes())), e.Data());
      }
      break;
    case EventKind::Meta:
      if (e.subtype == meta::kTempo) SetTempo(e.value);
      break;
    default:  // poly and channel pressure, other metas: not sent
      break;
  }
}

bool CMidiPlayer::Prepare() {
  if (!port_.Open(CMidiOut::kMidiMapper)) {
    control_.playing_ = false;
    return false;
  }
  // The song's own GM System On gives way to the one every playback starts with.
  track_.RemoveSysExKind(sysex::kGmSystemOn);
  port_.GmSystemOn();
  if (request_.eventCallback) {
    CMidiEvent gmOn;
    gmOn.kind = EventKind::SysEx;
    gmOn.SetData(kGmSystemOnStored, sizeof kGmSystemOnStored);
    gmOn.subtype = sysex::kGmSystemOn;
    request_.eventCallback(0, 0, &gmOn);
  }
  control_.playing_ = true;
  bpm_ = kDefaultBpm;
  ticksPerMinute_ = 0;

  const int count = track_.EventCount();
  currentTick_ = request_.startTick;
  next_ = 0;
  const int p = request_.startPosition;
  if (p < 0 || (p > 0 && p > track_.TotalTicks())) {
    ReportMdpl(mdpl::kPosition);
    control_.playing_ = false;
    return true;
  }
  if (p > 0) {
    // Chase: the state of every channel at p, sent before playing from there.
    auto state = std::make_unique<CMidiChannelState>();
    int64_t time = 0;
    int64_t lastCollected = 0;
    while (next_ < count) {
      const CMidiEvent& e = *track_.EventAt(next_);
      const int64_t t = time + DeltaOf(e);
      if (t >= p) break;
      time = t;
      lastCollected = t;
      state->Collect(e);
      ++next_;
    }
    currentTick_ += lastCollected;
    for (uint8_t ch = 0; ch < 16; ++ch) {
      const CMidiChannelState::Channel& c = state->channels[ch];
      if (c.program >= 0) port_.ProgramChange(static_cast<uint8_t>(c.program), ch);
      if (c.bendMsb >= 0) {
        port_.ShortMessage(static_cast<uint8_t>(c.bendMsb), static_cast<uint8_t>(c.bendLsb),
                           static_cast<uint8_t>(0xE0 | ch));
      }
      for (int controller = 0; controller < 128; ++controller) {
        const int16_t v = c.controllers[size_t(controller)];
        if (v >= 0) port_.ControlChange(static_cast<uint8_t>(v), static_cast<uint8_t>(controller), ch);
      }
    }
    if (state->tempo >= 0) SetTempo(state->tempo);
    if (state->timeSignature == 0) ReportMdss(mdss::kTimeSignature);
  }

  // Lead-in: everything before the first note on goes out at once. The walked ticks still
  // count, so that the reported ticks of later events stay those of the song.
  while (next_ < count && track_.EventAt(next_)->kind != EventKind::NoteOn) {
    const CMidiEvent& e = *track_.EventAt(next_);
    currentTick_ += DeltaOf(e);
    Send(e);
    ReportEvent(next_, 0, e);
    ++next_;
  }
  if (next_ >= count) control_.playing_ = false;  // nothing to play
  return true;
}

void CMidiPlayer::Run() {
  if (!control_.playing_.load()) return;
  if (!SetTicksPerMinute()) {
    control_.playing_ = false;
    return;
  }
  const int count = track_.EventCount();
  const bool canLoop = request_.loop && track_.TotalTicks() > 0;
  // The first note sounds one tick period after the lead-in; later events follow their
  // ticks from there.
  const auto period = std::chrono::nanoseconds(kNanosPerMinute / ticksPerMinute_);
  anchorTick_ = currentTick_ + DeltaOf(*track_.EventAt(next_));
  anchorTime_ = Clock::now() + period;

  for (;;) {
    const int64_t groupTick = currentTick_ + DeltaOf(*track_.EventAt(next_));
    if (request_.stopTick >= 0 && groupTick >= request_.stopTick) {
      control_.playing_ = false;
      return;
    }
    if (!WaitUntil(Deadline(groupTick))) {
      if (control_.stopRequest_.load()) port_.AllNotesOff();
      control_.playing_ = false;
      return;
    }
    // Dispatch every event of this tick.
    do {
      const CMidiEvent& e = *track_.EventAt(next_);
      currentTick_ += DeltaOf(e);
      if (request_.eventCallback) {
        CMidiEvent& copy = CopyForCallback(e);
        request_.eventCallback(next_, static_cast<int>(currentTick_), &copy);
        Send(copy);
      } else {
        Send(e);
      }
      if (ticksPerMinute_ <= 0) {
        control_.playing_ = false;
        return;
      }
      if (++next_ >= count) {
        if (!canLoop) {
          control_.playing_ = false;
          return;
        }
        next_ = 0;
      }
    } while (track_.EventAt(next_)->delta <= 0);
  }
}

// ---- CMidiPlayControl ----

CMidiPlayControl::CMidiPlayControl() = default;

CMidiPlayControl::~CMidiPlayControl() {
  stopRequest_ = true;
  if (thread_.joinable()) thread_.join();
}

void CMidiPlayControl::WaitUntilIdle() const {
  while (!idle_.load()) Sleep(5);
}

bool CMidiPlayControl::StartPlayback(CMidiFile0* song, PlayEndCallback endCallback,
                                     PlayEventCallback eventCallback, int startTick, bool loop) {
  PlayRequest request;
  request.song = song;
  request.endCallback = std::move(endCallback);
  request.eventCallback = std::move(eventCallback);
  request.startTick = startTick;
  request.loop = loop;
  return StartPlayback(request);
}

bool CMidiPlayControl::StartPlayback(const PlayRequest& request) {
  for (int polls = 0; !idle_.load(); ++polls) {
    if (polls == 50) RequestStop();
    if (polls == 101) {
      // The previous playback does not end: starting a second one would share its state.
      ReportGene(gene::kPerformance);
      if (request.endCallback) request.endCallback();
      return false;
    }
    Sleep(100);
  }
  if (thread_.joinable()) thread_.join();
  request_ = request;
  currentSong_ = request.song;
  stopRequest_ = false;
  startAnswered_ = false;
  started_ = false;
  idle_ = false;
  try {
    thread_ = std::thread(&CMidiPlayControl::ThreadMain, this);
  } catch (const std::system_error&) {
    ReportMdpl(mdpl::kTimer);
    idle_ = true;
    if (request_.endCallback) request_.endCallback();
    return false;
  }
  while (!startAnswered_.load()) Sleep(1);
  return started_.load();
}

void CMidiPlayControl::RequestStop() {
  if (hasPlayer_.load()) stopRequest_ = true;
}

void CMidiPlayControl::KillTimer() { playing_ = false; }

void CMidiPlayControl::ThreadMain() {
  // Wake at the deadlines themselves, not up to the default 50 microseconds after them, and
  // ahead of ordinary work where the system grants the lowest real-time priority (the
  // thread sleeps between deadlines; without the grant it keeps the normal policy).
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  sched_param realtime{};
  realtime.sched_priority = sched_get_priority_min(SCHED_FIFO);
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
  CMidiFile0* song = request_.song;
  if (!song || song->State() != FileState::Raw || !song->Track() ||
      song->Track()->EventCount() == 0) {
    ReportMdsp(mdsp::kInternal);
    startAnswered_ = true;
    if (request_.endCallback) request_.endCallback();
    idle_ = true;
    return;
  }
  {
    CMidiPlayer player(*this, request_);
    hasPlayer_ = true;
    const bool opened = player.Prepare();
    started_ = opened;
    startAnswered_ = true;
    if (!opened) {
      if (request_.endCallback) request_.endCallback();
    } else {
      player.Run();
      if (!stopRequest_.load() && request_.endCallback) request_.endCallback();
      player.Release();
    }
    hasPlayer_ = false;
  }
  playing_ = false;
  idle_ = true;
}

CMidiPlayControl& PlayControl() {
  static CMidiPlayControl control;
  return control;
}

// ---- CSongPlayback ----

CSongPlayback::CSongPlayback(CMidiPlayControl& control) : control_(control) {}

CSongPlayback::~CSongPlayback() {
  if (playCopy_ && !control_.IsIdle() && control_.CurrentSong() == playCopy_.get()) {
    control_.RequestStop();
    control_.KillTimer();
    ReleasePlayCopy();
  }
  FreeStrandedCopies();
  // A copy whose playback thread is still stuck is left to it: freeing it could pull it out
  // from under the thread.
  for (std::unique_ptr<CMidiFile0>& copy : strandedCopies_) (void)copy.release();
}

bool CSongPlayback::WaitIdleFor(int ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!control_.IsIdle()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Sleep(CMidiPlayControl::kStopPollMs);
  }
  return true;
}

void CSongPlayback::ReleasePlayCopy() {
  // The copy may be freed only once the playback thread no longer reads it. A thread that
  // has not ended by now is stuck (a port or a callback that does not return): its copy
  // stays until the thread ends, and the caller goes on.
  if (playCopy_ && control_.CurrentSong() == playCopy_.get() && !WaitIdleFor(kKilledWaitMs)) {
    ReportM0dt(m0dt::kStopFailed);
    strandedCopies_.push_back(std::move(playCopy_));
  }
  playCopy_.reset();
}

void CSongPlayback::FreeStrandedCopies() {
  // A stranded copy is free once its thread has ended: the control is idle, or it has
  // started another song (which it does only after the stuck thread ended).
  std::erase_if(strandedCopies_, [this](const std::unique_ptr<CMidiFile0>& copy) {
    return control_.IsIdle() || control_.CurrentSong() != copy.get();
  });
}

bool CSongPlayback::Play(const CMidiFile0& song, PlayEndCallback endCallback,
                         PlayEventCallback eventCallback, int skipLeadIn, int parameter) {
  auto copy = std::make_unique<CMidiFile0>(song);
  if (copy->State() == FileState::Raw) copy->ToNoteForm();
  copy->ChangeResolution(kPlaybackDivision);
  copy->ToRawForm();
  const int offset = skipLeadIn == 1 ? copy->SkipToFirstBar() : 0;
  if (eventCallback) eventCallback(0, offset, nullptr);
  PlayRequest request;
  request.song = copy.get();
  request.endCallback = std::move(endCallback);
  request.eventCallback = std::move(eventCallback);
  request.startTick = offset;
  request.loop = parameter != 0;
  FreeStrandedCopies();
  const bool started = control_.StartPlayback(request);
  // The old copy is free once the control plays another song or is idle.
  if (control_.CurrentSong() == copy.get() || control_.IsIdle()) playCopy_ = std::move(copy);
  return started;
}

void CSongPlayback::StopPlayback() {
  for (int polls = 0; !control_.HasPlayer(); ++polls) {
    if (control_.IsIdle()) break;  // the playback has already ended
    if (polls == 30) {
      ReportM0dt(m0dt::kStopFailed);
      break;
    }
    Sleep(100);
  }
  control_.RequestStop();
  for (int polls = 0; !control_.IsIdle(); ++polls) {
    if (polls == 20) {
      control_.KillTimer();
      break;
    }
    Sleep(100);
  }
  // The final wait for the thread counts toward the settle pause: the notes have been
  // released since the stop request.
  const auto released = std::chrono::steady_clock::now();
  ReleasePlayCopy();
  FreeStrandedCopies();
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - released);
  if (settleMs_ > waited.count()) Sleep(settleMs_ - static_cast<int>(waited.count()));
}

}  // namespace vmp
