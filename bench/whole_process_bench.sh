#!/bin/sh
# Whole-process speed of the command line, side by side with MMA and with a process that does
# nothing, in one hyperfine run:
#   velmorant arrange   a 250-bar 4/4 song (a note and a syllable on every eighth, a chord per
#                       bar) to its karaoke file;
#   mma -f              a chord chart of the same 250 bars with an 8-beat groove;
#   velmorant info      a bundled song (ふるさと), and the long song;
#   velmorant styles    the whole listing;  /bin/true.
# Targets: arrange in 8 ms or less and at least 40 times faster than MMA; info and styles
# within 2 times /bin/true. Wall times suffer from a loaded machine: the load is printed, and
# the processor times (mean user + system) beside them.
#
# Usage: bench/whole_process_bench.sh [BUILD_DIR] [RUNS]   (default: build, 30)
set -eu
source=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
runs=${2:-30}
velmorant=$build/cli/velmorant
mwdmake=$build/tools/mwdmake/mwdmake
for tool in "$velmorant" "$mwdmake"; do
  [ -x "$tool" ] || { echo "missing $tool (build the targets velmorant and mwdmake)" >&2; exit 2; }
done
for tool in hyperfine mma; do
  command -v $tool >/dev/null || { echo "missing $tool (tools/deps.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
bars=250
awk -v bars=$bars 'BEGIN {
  split("C F G Am", chart, " ")
  split("C4 D4 E4 F4 G4 A4 B4 C5", scale, " ")
  print "title: bench\ntempo: 120\nkey: C\ntime: 4/4\n"
  for (b = 0; b < bars; b++) {
    line = "[" chart[b % 4 + 1] "]"
    for (i = 1; i <= 8; i++) line = line " " scale[i] "/8 あ"
    print line
  }
}' > "$work/song.txt"
awk -v bars=$bars 'BEGIN {
  split("C F G Am", chart, " ")
  print "Tempo 120\nGroove 8Beat"
  for (b = 0; b < bars; b++) print b + 1, chart[b % 4 + 1]
}' > "$work/chart.mma"
"$mwdmake" "$work/song.txt" "$work/song.mwd" >/dev/null
# The long song's phone-size warning goes to standard error, which hyperfine discards.
"$velmorant" arrange "$work/song.mwd" -o "$work/check.mid" --seed 1 >/dev/null 2>&1 ||
  { echo "velmorant arrange failed" >&2; exit 1; }
mma -f "$work/check_mma.mid" "$work/chart.mma" >/dev/null 2>&1 ||
  { echo "mma failed on the chart" >&2; exit 1; }

echo "machine: $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N --warmup 5 --runs "$runs" --export-json "$work/result.json" --style none \
  -n arrange "$velmorant arrange $work/song.mwd -o $work/out.mid --seed 1" \
  -n mma "mma -f $work/mma.mid $work/chart.mma" \
  -n info "$velmorant info $source/data/Library/furusato.mwd" \
  -n info-long "$velmorant info $work/song.mwd" \
  -n styles "$velmorant styles --seed 1" \
  -n true "/bin/true" >/dev/null
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

/usr/bin/python3 - "$work/result.json" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
def ms(name, key):
    r = results[name]
    if key == "cpu":  # hyperfine gives the mean user and system times
        return 1e3 * (r["user"] + r["system"])
    return 1e3 * (statistics.median(r["times"]) if key == "median" else min(r["times"]))
print(f"{'command':10} {'median ms':>10} {'min ms':>8} {'cpu ms':>8}")
for name in ("arrange", "mma", "info", "info-long", "styles", "true"):
    print(f"{name:10} {ms(name, 'median'):10.2f} {ms(name, 'min'):8.2f} {ms(name, 'cpu'):8.2f}")
def ratio(a, b, key):
    return ms(a, key) / ms(b, key)
print()
print("                       median   min    cpu   target")
print(f"mma / arrange        {ratio('mma', 'arrange', 'median'):7.1f} {ratio('mma', 'arrange', 'min'):6.1f}"
      f" {ratio('mma', 'arrange', 'cpu'):6.1f}   >= 40")
for name in ("info", "info-long", "styles"):
    print(f"{name + ' / true':20} {ratio(name, 'true', 'median'):7.2f} {ratio(name, 'true', 'min'):6.2f}"
          f" {ratio(name, 'true', 'cpu'):6.2f}   <= 2")
print(f"arrange (ms)         {ms('arrange', 'median'):7.2f} {ms('arrange', 'min'):6.2f}"
      f" {ms('arrange', 'cpu'):6.2f}   <= 8")
PY
