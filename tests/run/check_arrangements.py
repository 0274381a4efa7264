"""Checks arranged files with mido: each must read without error, be format 1 at 96 ticks
per quarter, hold the song's melody on channel 1 at the right ticks and end in the song's
last bar (the melody track).

usage: check_arrangements.py MANIFEST.json
The manifest lists {"midi", "bars", "barTicks", "melody": [[tick, length, note], ...]}.
Prints one line per fault and exits with 1 when there was any.
"""
import json
import sys

import mido


def check(entry):
    faults = []
    name = entry["midi"]
    try:
        midi = mido.MidiFile(name)
    except Exception as error:  # any reader error is a fault of the file
        return [f"{name}: mido cannot read it: {error}"]
    if midi.type != 1 or midi.ticks_per_beat != 96:
        faults.append(f"{name}: type {midi.type}, division {midi.ticks_per_beat}")
    starts = []  # (tick, note) of channel-1 notes
    end = 0  # of the melody track (its double on channel 10 ends later by its delay)
    for track in midi.tracks:
        tick = 0
        melody_track = False
        for message in track:
            tick += message.time
            if hasattr(message, "channel") and message.channel == 1:
                melody_track = True
                if message.type == "note_on" and message.velocity > 0:
                    starts.append((tick, message.note))
        if melody_track:
            end = max(end, tick)
    melody = entry["melody"]
    matched = 0
    for tick, length, note in melody:
        if any(tick - 4 <= t < tick + length and n == note for t, n in starts):
            matched += 1
    if melody and matched < 0.85 * len(melody):
        faults.append(f"{name}: only {matched} of {len(melody)} melody notes found")
    spans = [(tick - 4, tick + length) for tick, length, _ in melody]
    stray = [t for t, _ in starts if not any(a <= t < b for a, b in spans)]
    if stray:
        faults.append(f"{name}: {len(stray)} channel-1 notes where the song is silent, first at {stray[0]}")
    bars, bar = entry["bars"], entry["barTicks"]
    if not (bars - 1) * bar < end <= bars * bar:
        faults.append(f"{name}: ends at tick {end}, the song has {bars} bars of {bar}")
    return faults


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    faults = [fault for entry in manifest for fault in check(entry)]
    for fault in faults:
        print(fault)
    print(f"checked {len(manifest)} files, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
