// Whole-track transformations of CMidiTrack: resolution, channels, transposition,
// velocities, monophonic lines, pitch bends turned into notes and thinned, generated
// expression, modulation and glides, swing quantisation and a validity check.
//
// Unless stated otherwise an operation works on a note-form track; where it checks the
// form, a wrong form reports the internal-error code (through MDTK, or through M1TK for
// the operations marked so) and does nothing. Every operation keeps the times of the
// events it does not move, and none grows a track past its event table: an operation that
// would is reported (MDTK 0x0D000006) and leaves the track unchanged.
//
// Not thread-safe: the caller owns the track.
#pragma once

#include <cstdint>

#include "midi/midi_track.h"
#include "platform/message_sink.h"

namespace vmp {

// ---- M1TK reporter ----
namespace m1tk {
inline constexpr uint32_t kCannotThinToZero = 0x2E00000C;
inline constexpr uint32_t kSeveralSensitivities = 0x03000017;  // once
inline constexpr uint32_t kTimeSignaturePosition = 0x2E00001A;  // once
inline constexpr uint32_t kBeyondBendRange = 0x2E00001B;        // once
}  // namespace m1tk

const ModuleTable& M1tkTable();
// "M1TK%08X %s"; the once-only warnings are shown the first time after the flags were
// cleared (whenever a format-1 track is constructed). Any thread.
void ReportM1tk(uint32_t code);
void ClearM1tkOnceFlags();

// Centre of the 14-bit pitch-bend range.
inline constexpr int kBendCentre = 8192;
// Notes collected per tick by MakeMonophonic.
inline constexpr int kMonophonicNotesPerTick = 64;

// Rescales every delta and duration from oldDivision to newDivision ticks per quarter
// note with a carry, so that times round once and never drift. A duration that becomes 0
// drops the note (mode 1) or becomes 1 (any other mode). Returns whether one became 0.
bool ChangeResolution(CMidiTrack& track, int oldDivision, int newDivision, int mode);
// Channels a and b change places; GS part messages of the two exchange their address.
void SwapChannels(CMidiTrack& track, int a, int b);
// Events of channel `from` get channel `to`; GS part messages are readdressed.
void MoveChannel(CMidiTrack& track, int from, int to);
// Adds delta to every note's velocity, clamped to 0..127.
void AddVelocity(CMidiTrack& track, int delta);
// Moves every sounding note of the channel (-1: all) by semitones, folded by octaves into
// 0..127. In the raw form the note offs move with their notes.
void TransposeNotes(CMidiTrack& track, int channel, int semitones);
// Adds beside every such note a copy transposed the same way.
void AddTransposedNotes(CMidiTrack& track, int channel, int semitones);
// Keeps the highest note of each chord of the channel (255: all) and cuts notes where the
// next one starts.
void MakeMonophonic(CMidiTrack& track, int channel);
// Each note lasts at most `limit` and never past the next note or End of Track (M1TK).
void LimitDurations(CMidiTrack& track, int limit);
// Drops the data entries that set RPN 0 (pitch-bend sensitivity).
void RemoveRpnZeroDataEntry(CMidiTrack& track);
// Inserts RPN 0 = semitones at tick 0 on the track's first channel.
void SetPitchBendSensitivity(CMidiTrack& track, int semitones);
// The last RPN 0 data entry set by three consecutive controls; 12 when none.
int PitchBendSensitivity(const CMidiTrack& track);
// Expression (controller 11) swells in `steps` steps at the start of long notes.
void AddExpressionSteps(CMidiTrack& track, int length, int steps);
// Modulation (controller 1): 0 at every note start, 127 after `length` ticks of long notes.
void AddModulation(CMidiTrack& track, int length);
// Pitch-bend glides towards the next note at the end of long notes (M1TK).
void AddPitchGlides(CMidiTrack& track, int length, int steps, int range);
// Replaces pitch bends (of a bend range of `range` semitones) by notes.
void PitchBendToNotes(CMidiTrack& track, int range);
// Removes pitch bends that lie on a straight slope or repeat the previous value (M1TK).
void ThinPitchBends(CMidiTrack& track);
// Moves notes to straight or triplet positions inside each grid cell.
void SwingQuantize(CMidiTrack& track, int grid);
// Moves event index by toOffset - fromOffset ticks, taking the time from or giving it to
// the neighbours' deltas; returns the event's new time as the neighbours saw it.
int64_t MoveNote(CMidiTrack& track, int index, int64_t time, int fromOffset, int toOffset);
// Time of the first note in [from, to); else the first time at or after `to`, or the end.
int64_t FirstNoteTimeIn(const CMidiTrack& track, int64_t from, int64_t to);
// Time of the last note in [from, to); 0 when there is none.
int64_t LastNoteTimeIn(const CMidiTrack& track, int64_t from, int64_t to);
// Repairs one field of the first invalid note and returns true; false when all are valid.
bool Validate(CMidiTrack& track);

}  // namespace vmp
