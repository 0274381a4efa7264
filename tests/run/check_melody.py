"""Checks that arranged files keep the melody of their song: the song's notes, read here from
the song file (.mwd) or the MusicXML score itself, against the notes of the chosen MIDI
channels of the arranged file, read with mido.

usage: check_melody.py MANIFEST.json
The manifest lists {"midi", "reference", "channels": [...], "least": 0.95}. A reference is a
.mwd song file or a MusicXML score (.xml, .musicxml). A melody note is kept when it is found in
order (the longest common subsequence of the two note lists), with its pitch and, for a song
file, its start less than a quarter note away (a style's ornament may lead into a note: a
run of three scale tones delays it by three sixteenths). Optional checks: "program": [channel, program] (its
program change), "volume": [channel, value] (every volume controller), "silent": [channels]
(no note sounds there). Prints one line per file and exits with 1 when a file keeps less than
its "least" share or fails a check.

usage: check_melody.py --notes SONG.mwd
Prints the song's notes, one "tick length pitch" line each (480 ticks per quarter note).
"""
import json
import struct
import sys
import xml.etree.ElementTree as ElementTree

import mido

TICKS = 480  # per quarter note, as the karaoke file
MWD_CELL_TICKS = TICKS // 2


def mwd_notes(path):
    """(tick, pitch) of every note onset of a song file, 480 ticks per quarter note."""
    return [(tick, pitch) for tick, _, pitch in mwd_notes_with_lengths(path)]


def mwd_notes_with_lengths(path):
    """(tick, length, pitch) of every note of a song file, 480 ticks per quarter note; a note
    lasts until the next onset or rest."""
    data = open(path, "rb").read()
    if len(data) >= 90444:
        cells_at, tail = 16384, 90432
    elif len(data) == 81932:
        cells_at, tail = 8192, 81920
    else:
        raise ValueError(f"{path}: not a song file layout this reader knows")
    bars, beats = struct.unpack_from("<ih", data, tail)
    notes = []
    sounding = False
    for c in range(min(2 * bars * beats, 2048)):
        values = struct.unpack_from("<3i", data, cells_at + 36 * c)
        slots = 3 if values[2] != -3 else (1 if values[1] == -2 else 2)
        for s in range(slots):
            tick = c * MWD_CELL_TICKS + s * MWD_CELL_TICKS // slots
            if values[s] == -2:
                if sounding:
                    notes[-1][1] = tick + MWD_CELL_TICKS // slots - notes[-1][0]
                continue
            sounding = values[s] >= 0
            if sounding:
                notes.append([tick, MWD_CELL_TICKS // slots, values[s]])
    return [tuple(n) for n in notes]


STEPS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def score_notes(path):
    """(None, pitch) of the melody onsets of a MusicXML score in played order: the first part's
    first voice, ties and chord notes and grace notes left out, repeats played out (an ending
    closed by the backward repeat is left out on the way through again)."""
    root = ElementTree.parse(path).getroot()
    part = root.find("part")
    measures = list(part.findall("measure"))
    order = []
    start = 0
    repeated = set()
    i = 0
    first_ending = set()
    while i < len(measures):
        m = measures[i]
        barlines = m.findall("barline")
        if any(b.find("repeat") is not None and b.find("repeat").get("direction") == "forward" for b in barlines):
            start = i
        in_first = i in first_ending
        if not in_first:
            order.append(m)
        backward = any(b.find("repeat") is not None and b.find("repeat").get("direction") == "backward"
                       for b in barlines)
        if backward and i not in repeated:
            repeated.add(i)
            # The measures of the ending that this repeat closes are not played again.
            j = i
            while j >= start:
                first_ending.add(j)
                if any(b.find("ending") is not None and b.find("ending").get("type") == "start"
                       for b in measures[j].findall("barline")):
                    break
                j -= 1
            if j < start:
                first_ending.clear()
            i = start
            continue
        i += 1
    notes = []
    voice = None
    tied = False
    for m in order:
        for n in m.findall("note"):
            if n.find("grace") is not None or n.find("chord") is not None:
                continue
            v = n.findtext("voice", "1")
            voice = voice or v
            if v != voice:
                continue
            pitch = n.find("pitch")
            ties = [t.get("type") for t in n.findall("tie")]
            if pitch is None:
                tied = False
                continue
            if not (tied and "stop" in ties):
                midi = 12 * (int(pitch.findtext("octave")) + 1) + STEPS[pitch.findtext("step")]
                midi += int(float(pitch.findtext("alter", "0")))
                notes.append((None, midi))
            tied = "start" in ties
    return notes


def arranged_notes(path, channels):
    """(tick, pitch) of the note-ons of the channels, in time order (then pitch)."""
    midi = mido.MidiFile(path)
    scale = TICKS / midi.ticks_per_beat
    notes = []
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "note_on" and message.velocity > 0 and message.channel in channels:
                notes.append((round(tick * scale), message.note))
    notes.sort()
    return notes


def kept_in_order(reference, arranged, tolerance):
    """Length of the longest common subsequence: same pitch and, when the reference has a
    time, a start less than `tolerance` ticks away."""
    previous = [0] * (len(arranged) + 1)
    for tick, pitch in reference:
        row = [0]
        for j, (t, p) in enumerate(arranged):
            same = p == pitch and (tick is None or abs(t - tick) < tolerance)
            row.append(previous[j] + 1 if same else max(previous[j + 1], row[j]))
        previous = row
    return previous[-1]


def check(entry):
    reference_path = entry["reference"]
    if reference_path.endswith(".mwd"):
        reference = mwd_notes(reference_path)
    else:
        reference = score_notes(reference_path)
    arranged = arranged_notes(entry["midi"], set(entry["channels"]))
    kept = kept_in_order(reference, arranged, TICKS)
    share = kept / len(reference) if reference else 1.0
    faults = [] if share >= entry["least"] else ["too few"]
    midi = mido.MidiFile(entry["midi"])
    messages = [m for track in midi.tracks for m in track if hasattr(m, "channel")]
    if "program" in entry:
        channel, program = entry["program"]
        found = [m.program for m in messages if m.type == "program_change" and m.channel == channel]
        if found != [program]:
            faults.append(f"programs {found} on channel {channel}, not [{program}]")
    if "volume" in entry:
        channel, volume = entry["volume"]
        found = [m.value for m in messages if m.type == "control_change" and m.channel == channel and m.control == 7]
        if not found or any(v != volume for v in found):
            faults.append(f"volume {found} on channel {channel}, not {volume}")
    for channel in entry.get("silent", []):
        count = sum(m.type == "note_on" and m.velocity > 0 and m.channel == channel for m in messages)
        if count:
            faults.append(f"{count} notes on channel {channel}")
    label = entry.get("label", entry["midi"])
    line = f"{label}: {kept} of {len(reference)} melody notes kept ({100 * share:.1f} %)"
    return not faults, line + "".join("; " + f for f in faults)


def main():
    if sys.argv[1] == "--notes":
        for tick, length, pitch in mwd_notes_with_lengths(sys.argv[2]):
            print(tick, length, pitch)
        return 0
    with open(sys.argv[1], encoding="utf-8") as f:
        manifest = json.load(f)
    failed = 0
    for entry in manifest:
        ok, line = check(entry)
        print(("" if ok else "FAULT ") + line)
        failed += not ok
    print(f"checked {len(manifest)} files, {failed} faults")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
