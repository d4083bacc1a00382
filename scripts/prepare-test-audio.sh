#!/usr/bin/env bash
# Writes the audio files the file-decoding tests read, with sox, into
# .cache/test-audio (or the folder given as the first argument). Every good
# file holds 2 s of a 440 Hz sine: at 0.5 in mono files, and in the left
# channel only of stereo files (so their mono mix is 0.25). Damaged files are
# made from the good ones. The speech-* files hold 2 s of a voice-like sound
# instead (a pitch gliding from 120 to 220 Hz, rising and falling four times a
# second), for the tests that need something a speech gate lets through.
# Idempotent; needs no network.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/.cache/test-audio}"
stamp="$out/.complete"
version=1

# A folder made before the speech-* files existed is made again.
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && [ -f "$out/speech-mp3-44k1-stereo.mp3" ]; then exit 0; fi
command -v sox >/dev/null || { echo "prepare-test-audio: sox is needed (scripts/setup.sh installs it)" >&2; exit 1; }

work="$(mktemp -d "${out%/}.partial.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# tone RATE CHANNELS FILE [sox output options...]
tone() {
  local rate="$1" channels="$2" file="$3"; shift 3
  sox -n -r "$rate" -c 1 -b 32 -e floating-point "$work/source.wav" synth 2 sine 440 vol 0.5
  encode "$rate" "$channels" "$file" "$@"
}

# syllables RATE CHANNELS FILE [sox output options...]
syllables() {
  local rate="$1" channels="$2" file="$3"; shift 3
  sox -n -r "$rate" -c 1 -b 32 -e floating-point "$work/source.wav" synth 2 sine 120:220 tremolo 4 100 vol 0.5
  encode "$rate" "$channels" "$file" "$@"
}

# encode RATE CHANNELS FILE [sox output options...]: source.wav into FILE
encode() {
  local rate="$1" channels="$2" file="$3"; shift 3
  local remix=()
  [ "$channels" = 2 ] && remix=(remix 1 0)
  sox "$work/source.wav" -r "$rate" "$@" "$work/$file" ${remix[@]+"${remix[@]}"}
}

tone 8000 1 wav-8k-mono.wav -b 16
tone 16000 1 wav-16k-mono.wav -b 16
tone 44100 2 wav-44k1-stereo.wav -b 16
tone 48000 2 wav-48k-stereo.wav -b 16
tone 22050 1 wav-22k05-mono-u8.wav -b 8 -e unsigned-integer
tone 48000 2 wav-48k-stereo-24bit.wav -b 24
tone 32000 1 wav-32k-mono-float.wav -b 32 -e floating-point
tone 44100 2 flac-44k1-stereo.flac
tone 16000 1 flac-16k-mono.flac
tone 48000 2 ogg-48k-stereo.ogg
tone 22050 1 ogg-22k05-mono.ogg
tone 44100 2 mp3-44k1-stereo.mp3
tone 16000 1 mp3-16k-mono.mp3
syllables 44100 2 speech-flac-44k1-stereo.flac
syllables 48000 2 speech-ogg-48k-stereo.ogg
syllables 44100 2 speech-mp3-44k1-stereo.mp3

# Cut in half: the WAV header and the FLAC stream info still promise 2 s; the
# Ogg stream loses its end-of-stream page.
for file in wav-44k1-stereo.wav flac-44k1-stereo.flac ogg-48k-stereo.ogg mp3-44k1-stereo.mp3; do
  size="$(stat -c %s "$work/$file")"
  head -c "$((size / 2))" "$work/$file" > "$work/cut-$file"
done
head -c 30 "$work/wav-16k-mono.wav" > "$work/header-only.wav"
printf 'These are meeting notes, not a recording.\n' > "$work/text-renamed.wav"
: > "$work/empty.wav"
rm -f "$work/source.wav"

echo "$version" > "$work/.complete"
rm -rf "$out"
mv "$work" "$out"
trap - EXIT
echo "prepare-test-audio: ready in $out"
