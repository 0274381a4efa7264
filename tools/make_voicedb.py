#!/usr/bin/python3
"""Writes the stand-in voice database (voice.map and vvoice%d.vvd) into a folder.

voice.map: a 32-byte header ("VMPVOICEMAP 1", zero-padded), then one 8-byte record per voice
slot; the first byte of record i is the number of the slot's voice file (0: empty slot) and
slot i sings with voice value i. A voice file is text ("VMPVOICE 1", then "KEY":=:"VALUE"
lines, CR LF ended) stored with a byte substitution: each byte 0x21..0x7D is stored as
0x21 + (4 * (byte - 0x21) + 17) mod 93; every other byte as it is.

usage: make_voicedb.py FOLDER
"""
import os
import sys

# Slot i -> (file number, name, further values). The plug-in's voice value i picks its
# voice i (higher, lower).
VOICES = [
    (1, "Velmo Alto", [("VOICEVALUE", "0"), ("RANGE", "F3-F5"), ("ENGINE", "velmorant-singer")]),
    (2, "Velmo Baritone", [("VOICEVALUE", "1"), ("RANGE", "G2-G4"), ("ENGINE", "velmorant-singer")]),
]


def encode(data: bytes) -> bytes:
    return bytes(0x21 + (4 * (b - 0x21) + 17) % 93 if 0x21 <= b <= 0x7D else b for b in data)


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    header = b"VMPVOICEMAP 1".ljust(32, b"\0")
    records = b"".join(bytes([number]) + bytes(7) for number, _, _ in VOICES)
    with open(os.path.join(folder, "voice.map"), "wb") as f:
        f.write(header + records)
    for number, name, values in VOICES:
        text = "VMPVOICE 1\r\n" + '"VOICENAME":=:"' + name + '"\r\n'
        text += "".join('"%s":=:"%s"\r\n' % (k, v) for k, v in values)
        with open(os.path.join(folder, "vvoice%d.vvd" % number), "wb") as f:
            f.write(encode(text.encode("cp932")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
