#!/usr/bin/env bash
# Renders the two synthetic speech files of the front-end tests with espeak-ng (run once; the
# outputs are committed): two voices, three sentences with pauses between them, 0.3 s of silence
# at each end, peaks at -9 dBFS (active speech near -27 dBFS, about the nominal -26 dBov of
# telephony and the level of the LibriVox reading), 16-bit little-endian mono raw at 16 and 8 kHz.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
text='<speak>Please call me back before noon.<break time="700ms"/>Seven boats sailed across the harbour.<break time="700ms"/>The fox jumps over the dog.</speak>'
render() {
  local name=$1 voice=$2 speed=$3
  espeak-ng -m -v "$voice" -s "$speed" -w "$tmp/$name.wav" "$text"
  for rate in 16000 8000; do
    sox "$tmp/$name.wav" -t raw -e signed -b 16 -L -c 1 "${name}_$((rate / 1000))k.raw" \
      rate -v "$rate" pad 0.3 0.3 gain -n -9
  done
}
render voice_male en-us 185
render voice_female en-gb+f3 175
