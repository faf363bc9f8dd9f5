#!/usr/bin/env bash
# Renders the training corpus of the zUDI tables and writes trained.txt from it:
#   src/voice_engine/codecs/zudi/tables/render_corpus.sh <build dir with the zudi library> [work dir]
# Speech: espeak-ng voices reading fixed texts, resampled by sox to 16 kHz; noise: sox pink and
# brown noise at -10 to -40 dBFS, alone and mixed under the speech. The corpus is not committed;
# tests/data/codecs/speech16k.raw stays out of it (the quality tests measure on it).
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../../../../.." && pwd)"
BUILD="${1:?build directory}"
WORK="${2:-$(mktemp -d)}"
mkdir -p "$WORK"
texts=(
  "The quick brown fox jumps over the lazy dog while the band plays on."
  "Please call me back when you reach the office tomorrow morning."
  "Seven hundred and twenty three people waited at the station."
)
raw=(-r 16000 -b 16 -c 1 -e signed-integer)
i=0
: >"$WORK/corpus.raw"
for voice in en en-us de fr es; do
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
libs=("$BUILD"/src/voice_engine/codecs/zudi/libvoice_engine_codecs_zudi.a)
libs+=($(find "$BUILD/src/voice_engine/signal_processing/common" -name '*.a'))
g++ -std=c++20 -O2 -I"$ROOT/src" "$HERE/zudi_dump.cpp" "${libs[@]}" -o "$WORK/zudi_dump"
"$WORK/zudi_dump" <"$WORK/corpus.raw" >"$WORK/dump.txt"
/usr/bin/python3 "$HERE/train.py" <"$WORK/dump.txt"
echo "trained.txt written from $(wc -l <"$WORK/dump.txt") frames; now run gen_tables.py"
