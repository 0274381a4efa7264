#!/usr/bin/python3
"""Writes the malformed song files of this corpus: one folder per fault, each with an
expected.txt (first line: a message the reader must show; second line: the outcome,
"refused", "reset" or "limited"). Run from anywhere: /usr/bin/python3 make_corpus.py"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OLDEST, OLDEST_TAIL = 32780, 32768
FULL, FULL_TAIL = 121880, 90432

FILE_SIZE = "GENE0100000D ファイルサイズにエラーがあります。"
SONG_INFO = "SGDT00000001 楽曲情報でエラーがおきました。"


def song(size, tail, bars=4, beats=4, denominator=4, key=0):
    data = bytearray(size)
    struct.pack_into("<ihhi", data, tail, bars, beats, denominator, key)
    return bytes(data)


CORPUS = {
    "wrong-size": (FILE_SIZE, "refused", {
        "empty.mwd": b"",
        "1000-bytes.mwd": bytes(1000),
        "oldest-plus-one.mwd": song(OLDEST, OLDEST_TAIL) + b"\0",
        "one-short-of-header-layout.mwd": bytes(90443),
    }),
    "bars-not-positive": (SONG_INFO, "refused", {
        "zero.mwd": song(OLDEST, OLDEST_TAIL, bars=0),
        "negative.mwd": song(FULL, FULL_TAIL, bars=-5),
    }),
    "key-out-of-range": (SONG_INFO, "refused", {
        "thirty.mwd": song(OLDEST, OLDEST_TAIL, key=30),
        "negative.mwd": song(FULL, FULL_TAIL, key=-1),
    }),
    "time-signature": ("time sign 0", "reset", {
        "zero-beats.mwd": song(OLDEST, OLDEST_TAIL, beats=0),
        "nine-beats.mwd": song(FULL, FULL_TAIL, beats=9),
        "negative-beats.mwd": song(OLDEST, OLDEST_TAIL, beats=-1),
    }),
    "too-many-beats": (SONG_INFO, "limited", {
        "300-bars.mwd": song(OLDEST, OLDEST_TAIL, bars=300),
        "max-bars-of-8.mwd": song(FULL, FULL_TAIL, bars=0x7FFFFFFF, beats=8),
    }),
}

for fault, (message, outcome, files) in CORPUS.items():
    folder = os.path.join(HERE, fault)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "expected.txt"), "w", encoding="utf-8") as f:
        f.write(message + "\n" + outcome + "\n")
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
