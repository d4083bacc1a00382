#!/usr/bin/env bash
# Ten minutes of generated speech (the test sentences over and over) in each
# format the file decoder reads, for quillmere_audio_file_benchmarks, under
# .cache/bench-audio. Needs scripts/prepare-test-models.sh's speech first.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
speech="$root/.cache/test-models/speech/speech-30s.wav"
out="$root/.cache/bench-audio"
[ -f "$out/.complete" ] && exit 0
[ -f "$speech" ] || { echo "prepare-benchmark-audio: run scripts/prepare-test-models.sh first" >&2; exit 1; }
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sox $(for _ in $(seq 20); do printf '%s ' "$speech"; done) "$work/ten-minutes.wav"
sox "$work/ten-minutes.wav" -r 16000 -c 1 -b 16 "$out/wav-16k-mono.wav"
sox "$work/ten-minutes.wav" -r 48000 -c 2 -b 16 "$out/wav-48k-stereo.wav"
sox "$work/ten-minutes.wav" -r 44100 -c 2 "$out/flac-44k1-stereo.flac"
sox "$work/ten-minutes.wav" -r 48000 -c 2 "$out/ogg-48k-stereo.ogg"
sox "$work/ten-minutes.wav" -r 44100 -c 2 "$out/mp3-44k1-stereo.mp3"
touch "$out/.complete"
echo "prepare-benchmark-audio: ready in $out"
