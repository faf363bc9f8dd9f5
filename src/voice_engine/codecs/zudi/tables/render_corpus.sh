#!/usr/bin/env bash
# Renders the training corpus of the zUDI tables and writes trained.txt from it:
#   src/voice_engine/codecs/zudi/tables/render_corpus.sh [work dir]
# Speech: espeak-ng voices reading fixed texts, resampled by sox to 16 kHz; noise: sox pink and
# brown noise at -10 to -40 dBFS, alone and mixed under the speech. The corpus is not committed;
# tests/data/codecs/speech16k.raw stays out of it (the quality tests measure on it).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../../../../.." && pwd)"
WORK="${1:-$(mktemp -d)}"
mkdir -p "$WORK"
texts=(
  "The quick brown fox jumps over the lazy dog while the band plays on."
  "Please call me back when you reach the office tomorrow morning."
  "Seven hundred and twenty three people waited at the station."
  "Is the heating on in the kitchen, or should I bring a warmer jacket?"
  "She sells sea shells by the shore, and the shells she sells are surely seashells."
  "Our meeting moves to Thursday at half past four; bring the budget figures."
)
raw=(-r 16000 -b 16 -c 1 -e signed-integer)
i=0
: >"$WORK/corpus.raw"
for voice in en en-us en-gb-scotland en+f3 en-us+f2 de fr-fr es it nl pt-br pl; do
  for text in "${texts[@]}"; do
    i=$((i + 1))
    espeak-ng -v "$voice" -w "$WORK/s$i.wav" "$text"
    sox "$WORK/s$i.wav" "${raw[@]}" "$WORK/s$i.raw"
    cat "$WORK/s$i.raw" >>"$WORK/corpus.raw"
  done
done
for colour in pink brown; do
  for level in 10 20 30 40; do
    sox -n "${raw[@]}" "$WORK/n.raw" synth 3 "${colour}noise" gain -n "-$level"
    cat "$WORK/n.raw" >>"$WORK/corpus.raw"
    sox -m "${raw[@]}" "$WORK/s1.raw" "${raw[@]}" "$WORK/n.raw" "${raw[@]}" "$WORK/mix.raw" trim 0 3
    cat "$WORK/mix.raw" >>"$WORK/corpus.raw"
  done
done
# The analysis is built from the sources here, so no build directory is needed.
g++ -std=c++20 -O2 -I"$ROOT/src" "$HERE/zudi_dump.cpp" "$HERE"/../*.cpp \
  "$ROOT"/src/voice_engine/signal_processing/common/*.cpp -o "$WORK/zudi_dump"
# The gains follow the coder's rate, so the dump covers the low, middle and top rates.
: >"$WORK/dump.txt"
for rate in 10000 20000 32000; do
  "$WORK/zudi_dump" "$rate" <"$WORK/corpus.raw" >>"$WORK/dump.txt"
done
/usr/bin/python3 "$HERE/train.py" <"$WORK/dump.txt"
echo "trained.txt written from $(wc -l <"$WORK/dump.txt") frames; now run gen_tables.py"
