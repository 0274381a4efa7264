#!/usr/bin/python3
"""Independent view of Standard MIDI Files through mido, for the MIDI library's tests.

  mido_tool.py generate DIR      writes the test files into DIR, one name a line on stdout
  mido_tool.py events FILE...    one line per event: "track tick description"; with
                                 several files, each begins with a line "== FILE"
  mido_tool.py events FILE --merged
                                 "tick description" of every track, sorted, without End
                                 of Track (for comparing files whose tracks differ)
  ... --no-zero-notes            leaves out notes that end at the tick they start (each
                                 note off closing the earliest open note of its key), which
                                 the library's note form does not keep

Descriptions match the library tests: note_on with velocity 0 is a note_off, note-off
velocities are left out, pitch bends are 0..16383, system-exclusive data is shown without
F0 and F7, and meta events the library does not keep are left out (type 9 reads as 4).
"""
import os
import sys

import mido
from mido import Message, MetaMessage, MidiFile, MidiTrack

KEPT_META = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x20, 0x2F, 0x51, 0x54,
             0x58, 0x59, 0x7F}
MASTER_VOLUME = Message('sysex', data=[0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F])


def hexbytes(data):
    return ' '.join('%02X' % b for b in data)


def meta_data(msg):
    raw = msg.bytes()  # FF type length data
    pos = 2
    while raw[pos] & 0x80:
        pos += 1
    return raw[1], raw[pos + 1:]


def describe(msg):
    t = msg.type
    if t == 'note_on' and msg.velocity == 0:
        t = 'note_off'
    if t == 'note_on':
        return 'note_on %d %d %d' % (msg.channel, msg.note, msg.velocity)
    if t == 'note_off':
        return 'note_off %d %d' % (msg.channel, msg.note)
    if t == 'polytouch':
        return 'polytouch %d %d %d' % (msg.channel, msg.note, msg.value)
    if t == 'control_change':
        return 'control_change %d %d %d' % (msg.channel, msg.control, msg.value)
    if t == 'program_change':
        return 'program_change %d %d' % (msg.channel, msg.program)
    if t == 'aftertouch':
        return 'aftertouch %d %d' % (msg.channel, msg.value)
    if t == 'pitchwheel':
        return 'pitchwheel %d %d' % (msg.channel, msg.pitch + 8192)
    if t == 'sysex':
        return ('sysex ' + hexbytes(msg.data)).strip()
    if msg.is_meta:
        kind, data = meta_data(msg)
        if kind not in KEPT_META:
            return None
        if kind == 0x09:
            kind = 0x04
        return ('meta %02X %s' % (kind, hexbytes(data))).strip()
    raise ValueError('unexpected message ' + str(msg))


def zero_length_notes(track):
    """Indices of the note ons and offs of notes that end at the tick they start."""
    open_notes = {}
    drop = set()
    tick = 0
    for i, msg in enumerate(track):
        tick += msg.time
        if msg.type not in ('note_on', 'note_off'):
            continue
        key = (msg.channel, msg.note)
        if msg.type == 'note_on' and msg.velocity > 0:
            open_notes.setdefault(key, []).append((i, tick))
        elif open_notes.get(key):
            on, start = open_notes[key].pop(0)
            if start == tick:
                drop.update((on, i))
    return drop


def events(path, merged, no_zero_notes=False):
    mid = MidiFile(path, clip=False)
    lines = []
    for index, track in enumerate(mid.tracks):
        tick = 0
        drop = zero_length_notes(track) if no_zero_notes else set()
        for i, msg in enumerate(track):
            tick += msg.time
            if i in drop:
                continue
            d = describe(msg)
            if d is None:
                continue
            if merged:
                if d != 'meta 2F':
                    lines.append((tick, d))
            else:
                lines.append('%d %d %s' % (index, tick, d))
    if merged:
        lines = ['%d %s' % x for x in sorted(lines)]
    print('format %d division %d tracks %d' % (mid.type, mid.ticks_per_beat, len(mid.tracks)))
    for line in lines:
        print(line)


def channel_messages(channel, base):
    """Every channel message, with running status when mido writes them back to back."""
    return [
        Message('program_change', channel=channel, program=base % 128, time=0),
        Message('control_change', channel=channel, control=7, value=100, time=0),
        Message('control_change', channel=channel, control=10, value=(base * 3) % 128, time=0),
        Message('note_on', channel=channel, note=60, velocity=100, time=0),
        Message('note_on', channel=channel, note=64, velocity=90, time=0),
        Message('polytouch', channel=channel, note=60, value=33, time=5),
        Message('aftertouch', channel=channel, value=44, time=5),
        Message('pitchwheel', channel=channel, pitch=-8192, time=10),
        Message('pitchwheel', channel=channel, pitch=8191, time=10),
        Message('pitchwheel', channel=channel, pitch=0, time=10),
        Message('note_on', channel=channel, note=60, velocity=0, time=200),
        Message('note_off', channel=channel, note=64, velocity=31, time=0),
        Message('note_on', channel=channel, note=67, velocity=1, time=1),
        Message('note_off', channel=channel, note=67, velocity=0, time=300000),  # long delta
    ]


def conductor():
    return MidiTrack([
        MetaMessage('sequence_number', number=7, time=0),
        MetaMessage('track_name', name='Conductor', time=0),
        MetaMessage('copyright', text='(c) test', time=0),
        MetaMessage('text', text='some text', time=0),
        MetaMessage('set_tempo', tempo=500000, time=0),
        MetaMessage('time_signature', numerator=6, denominator=8, time=0),
        MetaMessage('key_signature', key='Eb', time=0),
        MetaMessage('smpte_offset', frame_rate=25, hours=1, minutes=2, seconds=3, frames=4,
                    sub_frames=5, time=0),
        MetaMessage('marker', text='A', time=96),
        MetaMessage('cue_marker', text='cue', time=0),
        MetaMessage('lyrics', text='la', time=0),
        MetaMessage('set_tempo', tempo=400000, time=480),
        MetaMessage('device_name', name='port', time=0),
        MetaMessage('midi_port', port=1, time=0),
        MetaMessage('channel_prefix', channel=3, time=0),
        MetaMessage('sequencer_specific', data=[0x43, 0x7B, 0x01], time=0),
        MetaMessage('end_of_track', time=10),
    ])


def generate(folder):
    names = []

    def save(name, mid):
        mid.save(os.path.join(folder, name))
        names.append(name)

    # Format 1, many tracks: every channel on its own track, metas, sysex, running status.
    mid = MidiFile(type=1, ticks_per_beat=480)
    mid.tracks.append(conductor())
    for channel in range(16):
        track = MidiTrack(channel_messages(channel, channel))
        if channel == 0:
            track.insert(0, MASTER_VOLUME.copy(time=0))
            track.insert(1, Message('sysex', data=[0x7E, 0x7F, 0x09, 0x01], time=0))
            track.insert(2, Message('sysex', data=list(range(0, 120)) * 3, time=0))  # long
        track.append(MetaMessage('end_of_track', time=0))
        mid.tracks.append(track)
    save('every_channel.mid', mid)

    # Format 0: channels interleaved in one track.
    mid = MidiFile(type=0, ticks_per_beat=96)
    track = MidiTrack([MetaMessage('set_tempo', tempo=600000, time=0), MASTER_VOLUME.copy()])
    for channel in (0, 9, 15):
        track.extend(channel_messages(channel, channel + 1))
    track.append(MetaMessage('end_of_track', time=0))
    mid.tracks.append(track)
    save('format0.mid', mid)

    # Odd divisions.
    for division in (1, 7, 32767):
        mid = MidiFile(type=1, ticks_per_beat=division)
        mid.tracks.append(MidiTrack([MetaMessage('set_tempo', tempo=1, time=0),
                                     MetaMessage('end_of_track', time=division)]))
        mid.tracks.append(MidiTrack([MASTER_VOLUME.copy()] + channel_messages(2, division) +
                                    [MetaMessage('end_of_track', time=0)]))
        save('division_%d.mid' % division, mid)

    # Notes of one pitch overlapping, and chords at equal ticks across tracks.
    mid = MidiFile(type=1, ticks_per_beat=120)
    a = MidiTrack([MASTER_VOLUME.copy()])
    b = MidiTrack()
    for k in range(20):
        a.append(Message('note_on', channel=1, note=50, velocity=80, time=0 if k == 0 else 60))
        a.append(Message('note_on', channel=1, note=50, velocity=70, time=30))
        a.append(Message('note_off', channel=1, note=50, velocity=0, time=30))
        a.append(Message('note_off', channel=1, note=50, velocity=0, time=0))
        for n in (60, 64, 67):
            b.append(Message('note_on', channel=2, note=n, velocity=100, time=0))
        b.append(Message('note_off', channel=2, note=60, time=60))
        b.append(Message('note_off', channel=2, note=64, time=0))
        b.append(Message('note_off', channel=2, note=67, time=0))
        b.append(Message('control_change', channel=2, control=64, value=k % 2 * 127, time=0))
    a.append(MetaMessage('end_of_track', time=0))
    b.append(MetaMessage('end_of_track', time=0))
    mid.tracks.extend([a, b])
    save('overlaps.mid', mid)
    print('\n'.join(names))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == 'generate':
        generate(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == 'events':
        options = [a for a in sys.argv[2:] if a.startswith('--')]
        files = [a for a in sys.argv[2:] if not a.startswith('--')]
        for path in files:
            if len(files) > 1:
                print('== ' + path)
            events(path, '--merged' in options, '--no-zero-notes' in options)
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main())
