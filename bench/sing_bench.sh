#!/bin/sh
# Speed of `velmorant sing`, as a multiple of real time (target: at least 20x for a song of
# three minutes), measured with hyperfine:
#   sing         arranged, sung and accompanied, brought to -16 LUFS (the defaults);
#   voice-only   the voice alone, brought to -16 LUFS;
#   render       `velmorant render` of the same song, for comparison (no singing).
# The song is built here: 90 bars of 4/4 at 120 BPM (180 s), a syllable on every quarter
# note over a four-chord cycle. Wall times suffer from a loaded machine: the load is printed,
# and the processor times (mean user + system) beside them.
#
# Usage: bench/sing_bench.sh [BUILD_DIR] [RUNS]   (default: build, 5)
set -eu
build=${1:-build}
runs=${2:-5}
velmorant=$build/cli/velmorant
mwdmake=$build/tools/mwdmake/mwdmake
for tool in "$velmorant" "$build/cli/velmorant-tools" "$mwdmake"; do
  [ -x "$tool" ] || { echo "missing $tool (build velmorant, velmorant-tools and mwdmake)" >&2; exit 2; }
done
command -v hyperfine >/dev/null || { echo "missing hyperfine (tools/deps.sh installs it)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
bars=90
awk -v bars=$bars 'BEGIN {
  split("C F G Am", chart, " ")
  split("C4 D4 E4 F4 G4 A4 G4 E4 D4 C4 E4 G4", tune, " ")
  split("さ く ら は な が さ い た よ う た う", words, " ")
  print "title: bench\ntempo: 120\nkey: C\ntime: 4/4\n"
  n = 0
  for (b = 0; b < bars; b++) {
    line = "[" chart[b % 4 + 1] "]"
    for (i = 1; i <= 4; i++) { line = line " " tune[n % 12 + 1] "/4 " words[n % 13 + 1]; n++ }
    print line
  }
}' > "$work/song.txt"
"$mwdmake" "$work/song.txt" "$work/song.mwd" >/dev/null
export XDG_DATA_HOME="$work/user"
"$velmorant" sing "$work/song.mwd" -o "$work/check.wav" --seed 1 > "$work/check.txt" 2>&1 ||
  { cat "$work/check.txt" >&2; echo "velmorant sing failed" >&2; exit 1; }
seconds=$(sed -n 's/^sang \([0-9.]*\) s.*/\1/p' "$work/check.txt")
echo "song: $seconds s; machine: $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/result.json" --style none \
  -n sing "$velmorant sing $work/song.mwd -o $work/a.wav --seed 1 --quiet" \
  -n voice-only "$velmorant sing $work/song.mwd -o $work/b.wav --seed 1 --quiet --voice-only" \
  -n render "$velmorant render $work/song.mwd -o $work/c.wav --seed 1 --quiet" >/dev/null
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

/usr/bin/python3 - "$work/result.json" "$seconds" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
song = float(sys.argv[2])
print(f"{'command':11} {'median s':>9} {'min s':>7} {'cpu s':>7} {'x real time (median/min/cpu)':>30}")
for name in ("sing", "voice-only", "render"):
    r = results[name]
    median, fastest, cpu = statistics.median(r["times"]), min(r["times"]), r["user"] + r["system"]
    print(f"{name:11} {median:9.2f} {fastest:7.2f} {cpu:7.2f} "
          f"{song / median:12.1f} {song / fastest:7.1f} {song / cpu:7.1f}")
print("target: sing at least 20x real time")
PY
