#include "voice/offline_singing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>

#include "midi/midi_track.h"

namespace vmp {

namespace {

constexpr int kDefaultTempo = 500000;
constexpr uint8_t kAllNotesOff = 123;
// The same block geometry as the host's own: 44100 Hz, the same fixed block.
constexpr int kHostBufferBytes = 2048, kHostBufferCount = 4, kHostLatencyMs = 46, kHostIntervalMs = 10;
// A request of up to 16384 frames that takes longer than this has hung.
constexpr int kRequestTimeoutMs = 5000;

}  // namespace

// ---- CTempoClock ----------------------------------------------------------------------

CTempoClock::CTempoClock(const CMidiTrack& track, int division) : division_(std::max(division, 1)) {
  changes_.push_back({0, 0.0, kDefaultTempo});
  int64_t tick = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    tick += std::max(e.delta, 0);
    if (!e.IsMeta(meta::kTempo) || e.value <= 0) continue;
    const Change& last = changes_.back();
    const double frame = last.frame + static_cast<double>(tick - last.tick) * last.tempo *
                                          CVstHostMain::kSampleRate / (1e6 * division_);
    if (tick == last.tick) {
      changes_.back().tempo = e.value;
    } else {
      changes_.push_back({tick, frame, e.value});
    }
  }
}

int64_t CTempoClock::FrameAt(int64_t tick) const {
  auto next = std::upper_bound(changes_.begin(), changes_.end(), tick,
                               [](int64_t t, const Change& c) { return t < c.tick; });
  const Change& c = *(next == changes_.begin() ? next : next - 1);
  const double frame =
      c.frame + static_cast<double>(tick - c.tick) * c.tempo * CVstHostMain::kSampleRate / (1e6 * division_);
  return static_cast<int64_t>(frame + 0.5);
}

// ---- Events ---------------------------------------------------------------------------

std::vector<VoiceEventAt> SequenceVoiceEvents(const CMidiTrack& track, const CTempoClock& clock,
                                             int singingChannel) {
  std::vector<VoiceEventAt> events;
  int64_t tick = 0;
  for (int i = 0; i < track.EventCount(); ++i) {
    const CMidiEvent& e = track.Event(i);
    tick += std::max(e.delta, 0);
    uint8_t message[3];
    if (SingingControlChange(e, singingChannel, message)) {
      events.push_back({clock.FrameAt(tick), message[0], message[1], message[2]});
    }
  }
  return events;
}

std::vector<int64_t> RestReleaseTicks(const std::vector<SungNote>& notes) {
  std::vector<int64_t> ticks;
  for (size_t i = 0; i < notes.size(); ++i) {
    const SungNote& n = notes[i];
    if (n.note < 0) continue;
    const bool last = i + 1 == notes.size() || notes[i + 1].note < 0;
    const int64_t end = int64_t(n.tick) + std::max(n.length, 0);
    if (last || notes[i + 1].tick - end >= kRestTicks) ticks.push_back(end);
  }
  std::sort(ticks.begin(), ticks.end());
  return ticks;
}

void AddRestReleases(const std::vector<SungNote>& notes, const CTempoClock& clock, int singingChannel,
                     std::vector<VoiceEventAt>& events) {
  std::vector<VoiceEventAt> releases;
  for (const int64_t tick : RestReleaseTicks(notes)) {
    releases.push_back({clock.FrameAt(tick), static_cast<uint8_t>(0xB0 + (singingChannel & 0x0F)), kAllNotesOff, 0});
  }
  // A release goes after the events of its own frame: a note sequence there starts the next
  // note, which the release must not cut.
  std::vector<VoiceEventAt> merged;
  merged.reserve(events.size() + releases.size());
  std::merge(events.begin(), events.end(), releases.begin(), releases.end(), std::back_inserter(merged),
             [](const VoiceEventAt& a, const VoiceEventAt& b) { return a.frame < b.frame; });
  events.swap(merged);
}

bool AddRestReleases(const std::vector<SungNote>& notes, int singingChannel, CMidiTrack& track) {
  std::vector<int64_t> ticks = RestReleaseTicks(notes);
  const int count = track.EventCount();
  if (ticks.empty()) return true;
  if (count == 0 || int64_t{count} + int64_t(ticks.size()) > track.EventCapacity()) return false;

  // Where each release goes: after every event at or before its tick, but before a final End
  // of Track (then no later than its tick).
  std::vector<int64_t> times(static_cast<size_t>(count));
  int64_t tick = 0;
  for (int i = 0; i < count; ++i) {
    tick += std::max(track.Event(i).delta, 0);
    times[size_t(i)] = tick;
  }
  const bool endsTrack = track.Event(count - 1).IsEndOfTrack();
  const auto placeable = times.begin() + (endsTrack ? count - 1 : count);
  std::vector<int> positions;  // old index of the event each release goes before
  for (int64_t& t : ticks) {
    if (endsTrack) t = std::min(t, times.back());
    positions.push_back(static_cast<int>(std::upper_bound(times.begin(), placeable, t) - times.begin()));
  }

  // Room at the end, then the events move back from the last one, the releases falling into
  // their places on the way; only the deltas around a release change.
  for (size_t k = 0; k < ticks.size(); ++k) {
    if (track.Append(CMidiEvent(0)) < 0) {
      while (track.EventCount() > count) track.Delete(track.EventCount() - 1);
      return false;
    }
  }
  auto clampTicks = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
  int from = count - 1;
  int to = track.EventCount() - 1;
  for (int k = static_cast<int>(ticks.size()) - 1; k >= 0; --k) {
    const int before = positions[size_t(k)];
    while (from >= before) track.Event(to--) = std::move(track.Event(from--));
    // The event `before`, moved already, now follows the release unless the next release
    // does.
    const bool nextIsRelease = k + 1 < static_cast<int>(ticks.size()) && positions[size_t(k) + 1] == before;
    if (before < count && !nextIsRelease) {
      track.Event(to + 1).delta = clampTicks(times[size_t(before)] - ticks[size_t(k)]);
    }
    const int64_t previous = k > 0 && positions[size_t(k) - 1] == before ? ticks[size_t(k) - 1]
                             : before > 0                                 ? times[size_t(before) - 1]
                                                                          : 0;
    CMidiEvent release(clampTicks(ticks[size_t(k)] - previous));
    release.SetControlChange(singingChannel & 0x0F, kAllNotesOff, 0);
    track.Event(to--) = std::move(release);
  }
  return true;
}

bool MarkFirstSungNote(const std::vector<SungNote>& notes, int singingChannel, CMidiTrack& track) {
  const auto first = std::find_if(notes.begin(), notes.end(), [](const SungNote& n) { return n.note >= 0; });
  if (first == notes.end() || track.EventCount() >= track.EventCapacity()) return false;
  CMidiEvent mark;
  mark.SetNote(singingChannel & 0x0F, std::clamp(first->note, 0, 127), 1, 1);
  track.InsertAtTick(std::max(first->tick, 0), std::move(mark), kInsertBefore);
  return true;
}

// ---- COfflineSinger -------------------------------------------------------------------

COfflineSinger::COfflineSinger()
    : host_(nullptr, -1, kHostBufferBytes, kHostBufferCount, kHostLatencyMs, kHostIntervalMs, nullptr, 0) {
  // The device is never opened and nothing renders on the host's own thread.
  host_.SetRenderThreadEnabled(false);
}

COfflineSinger::~COfflineSinger() = default;

bool COfflineSinger::Load(const std::string& pluginPath, int channel) {
  if (!host_.LoadPlugin(channel, pluginPath)) return false;
  host_.Resume(channel);
  host_.SetProgram(channel, 0);
  channel_ = channel;
  plugin_ = host_.Plugin(channel);
  return plugin_ != nullptr;
}

int COfflineSinger::LatencyFrames() const { return plugin_ ? std::max(plugin_->Info().initialDelay, 0) : 0; }

std::vector<float> COfflineSinger::Render(const std::vector<VoiceEventAt>& events, int64_t frames,
                                          const std::function<void(double)>& progress) {
  std::vector<float> out(static_cast<size_t>(std::max<int64_t>(frames, 0)), 0.0f);
  failed_ = false;
  if (!plugin_ || frames <= 0) return out;
  CPlugin& p = *plugin_;
  const int64_t latency = LatencyFrames();
  const int64_t total = frames + latency;
  const int block = p.BlockFrames();
  const int blocksPerRequest = std::max(plughost::kMaxRequestFrames / block, 1);
  size_t next = 0;
  int64_t lastReport = 0;
  for (int64_t at = 0; at < total;) {
    // Up to a request's worth of whole blocks, each with its events at their offsets; a
    // block never takes more than the plug-in's list holds (the rest go into the next block,
    // at its start), nor a request more than it holds (the request then ends early).
    int blocks = 0;
    while (blocks < blocksPerRequest && at + int64_t(blocks) * block < total) {
      if (blocks > 0 && p.PendingEvents() + CPlugin::kMaxEvents > CPlugin::kMaxRequestEvents) break;
      const int64_t blockStart = at + int64_t(blocks) * block;
      int listed = 0;
      while (next < events.size() && events[next].frame < blockStart + block && events[next].frame < frames &&
             listed < CPlugin::kMaxEvents) {
        const VoiceEventAt& e = events[next++];
        p.AddEvent(static_cast<int32_t>(std::max(e.frame, blockStart) - at), e.status, e.data1, e.data2);
        ++listed;
      }
      ++blocks;
    }
    plughost::Transport transport;
    transport.samplePos = static_cast<double>(at);
    transport.playing = true;
    const float* answer = nullptr;
    if (!p.Send(blocks, transport) || !p.Wait(kRequestTimeoutMs) || !(answer = p.TakeOutput())) {
      // The host has stopped (its stop handler reports why) or never answered.
      failed_ = true;
      return out;
    }
    for (int64_t i = 0; i < int64_t(blocks) * block; ++i) {
      const int64_t to = at + i - latency;
      if (to >= 0 && to < frames) out[size_t(to)] = answer[i];
    }
    at += int64_t(blocks) * block;
    if (progress && at - lastReport >= CVstHostMain::kSampleRate) {
      lastReport = at;
      progress(std::min(1.0, static_cast<double>(at) / static_cast<double>(total)));
    }
  }
  if (progress) progress(1.0);
  return out;
}

}  // namespace vmp
