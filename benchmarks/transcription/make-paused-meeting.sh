#!/usr/bin/env bash
# Builds an hour-long meeting with 40 % pauses, and the same speech without
# the pauses, under .cache/bench-files (never committed), each with the text
# it speaks (.txt) for the word error rate:
#   paused-meeting-60min.wav   36 minutes of speech and 24 of pauses: turns of
#                              whisper.cpp's real speech sample (at several
#                              speeds and pitches) and of generated sentences
#                              in two voices, each followed by a pause of 1 s
#                              to 3 minutes of quiet room noise (-60 to
#                              -70 dBFS) or digital silence
#   paused-meeting-60min-speech.wav
#                              the same turns with 0.5 s between them
# The pause lengths come from a fixed seed: many short, a few long, as people
# pause, and their total is two thirds of the speech. Idempotent. Needs sox,
# espeak-ng and the speech of scripts/prepare-benchmark-speech.sh and
# scripts/prepare-test-models.sh.
#
#   benchmarks/transcription/make-paused-meeting.sh [SPEECH_MINUTES]
#
# SPEECH_MINUTES (36 by default) makes a shorter or longer meeting of the
# same shape, named by its length (12 make paused-meeting-20min.wav).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$root/.cache/bench-files"
sentences="$root/.cache/bench-speech/speech-10min.txt"
jfk="$root/.cache/test-models/real-speech/jfk.wav"
speech_seconds="$(awk -v m="${1:-36}" 'BEGIN { print m * 60 }')"
name="$out/paused-meeting-$(awk -v m="${1:-36}" 'BEGIN { printf "%d", m / 0.6 + 0.5 }')min"

[ -f "$name.wav" ] && [ -f "$name-speech.wav" ] && exit 0
"$root/scripts/prepare-benchmark-speech.sh"
[ -f "$jfk" ] || { echo "make-paused-meeting: run scripts/prepare-test-models.sh first" >&2; exit 1; }
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

jfk_text="$(cat "$root/.cache/test-models/real-speech/jfk.txt")"
lines="$(wc -l < "$sentences")"
effects=("" "tempo 0.9" "pitch -200" "tempo 1.1" "pitch 150" "tempo 0.95 pitch 100" "tempo 1.05 pitch -100")

# The turns: every third one the real sample, the others one to three
# generated sentences in one of two voices.
turns=()
: > "$work/text.txt"
total=0
line=0
turn=0
while awk -v a="$total" -v b="$speech_seconds" 'BEGIN { exit !(a < b) }'; do
  turn=$((turn + 1))
  file="$work/turn-$turn.wav"
  if [ $((turn % 3)) = 1 ]; then
    # shellcheck disable=SC2086
    sox "$jfk" -r 16000 -c 1 -b 16 "$file" ${effects[$(( (turn / 3) % ${#effects[@]} ))]}
    printf '%s\n' "$jfk_text" >> "$work/text.txt"
  else
    voice=en-us
    [ $((turn % 2)) = 0 ] && voice=en-gb+f3
    pieces=()
    for n in $(seq $(( turn % 3 + 1 ))); do
      sed -n "$(( line % lines + 1 ))p" "$sentences" > "$work/line.txt"
      cat "$work/line.txt" >> "$work/text.txt"
      espeak-ng -v "$voice" -s 160 -f "$work/line.txt" -w "$work/raw.wav"
      sox "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/piece-$n.wav" pad 0 0.3
      pieces+=("$work/piece-$n.wav")
      line=$((line + 1))
    done
    sox "${pieces[@]}" "$file"
  fi
  turns+=("$file")
  total="$(awk -v a="$total" -v b="$(soxi -D "$file")" 'BEGIN { print a + b }')"
done

# Pause lengths (seconds) and levels (dBFS, -120 for digital silence), one per turn.
python3 - "$turn" "$total" > "$work/pauses.txt" <<'EOF'
import random
import sys

turns, speech = int(sys.argv[1]), float(sys.argv[2])
rng = random.Random(35)
# Mostly a breath or a thought, sometimes a wait of minutes (a screen shared,
# someone fetching something): a heavy tail.
raw = [rng.paretovariate(1.2) for _ in range(turns)]
scale = speech * 2 / 3 / sum(raw)
lengths = [max(1.0, min(180.0, r * scale)) for r in raw]
# The clamping moved the total: spread the difference over the unclamped ones.
for _ in range(20):
    missing = speech * 2 / 3 - sum(lengths)
    free = [i for i, length in enumerate(lengths) if 1.0 < length < 180.0]
    if abs(missing) < 0.5 or not free:
        break
    for i in free:
        lengths[i] = max(1.0, min(180.0, lengths[i] + missing / len(free)))
for length in lengths:
    level = rng.choice([-120, -70, -65, -60])
    print(f"{length:.2f} {level}")
EOF

parts=()
gapped=()
sox -n -r 16000 -c 1 -b 16 "$work/gap.wav" trim 0 0.5
i=0
while read -r seconds level; do
  i=$((i + 1))
  pause="$work/pause-$i.wav"
  if [ "$level" = "-120" ]; then
    sox -n -r 16000 -c 1 -b 16 "$pause" trim 0 "$seconds"
  else
    # sox's white noise at full scale has an RMS of about -4.8 dBFS.
    sox -n -r 16000 -c 1 -b 16 "$pause" synth "$seconds" whitenoise \
      vol "$(awk -v l="$level" 'BEGIN { print 10 ^ ((l + 4.77) / 20) }')"
  fi
  parts+=("${turns[$((i - 1))]}" "$pause")
  gapped+=("${turns[$((i - 1))]}" "$work/gap.wav")
done < "$work/pauses.txt"

sox "${parts[@]}" "$name.partial.wav"
sox "${gapped[@]}" "$name-speech.partial.wav"
cp "$work/text.txt" "$name.txt"
cp "$work/text.txt" "$name-speech.txt"
mv "$name.partial.wav" "$name.wav"
mv "$name-speech.partial.wav" "$name-speech.wav"
echo "make-paused-meeting: ready: $(soxi -d "$name.wav") in $name.wav, the same without pauses" \
  "($(soxi -d "$name-speech.wav")) in $name-speech.wav"
