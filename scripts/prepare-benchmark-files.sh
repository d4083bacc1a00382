#!/usr/bin/env bash
# Generates the files the whole-command comparisons of `quillmere transcribe`
# against whisper-cli use, under .cache/bench-files (never committed), each
# with the text it speaks (.txt):
#   jfk.wav                 whisper.cpp's 11 s sample of real speech
#   mix-4min.wav            about four minutes: the real sample at several
#                           speeds and pitches between generated sentences,
#                           with pauses of 0.5 to 3 s
#   conversation-10min.wav  about ten minutes of two voices taking turns of
#                           one to three sentences, pauses of 0.3 to 1.5 s
#   jfk-30dbfs.wav, jfk-40dbfs.wav
#                           the sample scaled to an RMS of -30 and -40 dBFS
#   speech-silence-speech.wav
#                           the sample, five minutes of quiet room noise, the
#                           sample again
# With --long also:
#   silence-2h.wav          two hours of room noise at -65 dBFS
#   meeting-60min.wav       an hour: 36 minutes of the conversation, with six
#                           minutes of room noise after each part (40 % pauses)
# Idempotent per file. Needs sox, espeak-ng and the speech files of
# scripts/prepare-benchmark-speech.sh and scripts/prepare-test-models.sh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/.cache/bench-files"
speech="$root/.cache/bench-speech"
jfk="$root/.cache/test-models/real-speech/jfk.wav"
long=false
[ "${1:-}" = "--long" ] && long=true

"$root/scripts/prepare-benchmark-speech.sh"
[ -f "$jfk" ] || { echo "prepare-benchmark-files: run scripts/prepare-test-models.sh first" >&2; exit 1; }
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

jfk_text="$(cat "$root/.cache/test-models/real-speech/jfk.txt")"
[ -f "$out/jfk.wav" ] || { cp "$jfk" "$out/jfk.wav"; printf '%s\n' "$jfk_text" > "$out/jfk.txt"; }

# A file of `seconds` of white noise at `dbfs` RMS (-120 for digital silence).
noise() {
  local seconds="$1" dbfs="$2" file="$3"
  if [ "$dbfs" = "-120" ]; then
    sox -n -r 16000 -c 1 -b 16 "$file" trim 0 "$seconds"
  else
    # sox's white noise at full scale has an RMS of about -4.8 dBFS.
    sox -n -r 16000 -c 1 -b 16 "$file" synth "$seconds" whitenoise vol "$(python3 -c "print(10 ** (($dbfs + 4.77) / 20))")"
  fi
}

# The sample scaled to an RMS of `dbfs`.
scaled() {
  local dbfs="$1" file="$2"
  local rms
  rms="$(sox "$jfk" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')"
  sox "$jfk" "$file" vol "$(python3 -c "print(10 ** ($dbfs / 20) / $rms)")"
}
for level in 30 40; do
  if [ ! -f "$out/jfk-${level}dbfs.wav" ]; then
    scaled "-$level" "$out/jfk-${level}dbfs.wav"
    printf '%s\n' "$jfk_text" > "$out/jfk-${level}dbfs.txt"
  fi
done

if [ ! -f "$out/speech-silence-speech.wav" ]; then
  noise 300 -65 "$work/room.wav"
  sox "$jfk" "$work/room.wav" "$jfk" "$out/speech-silence-speech.wav"
  printf '%s\n%s\n' "$jfk_text" "$jfk_text" > "$out/speech-silence-speech.txt"
fi

# Speaks line `n` of the ten-minute text with `voice` into `file`.
speak() {
  local n="$1" voice="$2" file="$3"
  sed -n "${n}p" "$speech/speech-10min.txt" > "$work/line.txt"
  espeak-ng -v "$voice" -s 160 -f "$work/line.txt" -w "$work/raw.wav"
  sox "$work/raw.wav" -r 16000 -c 1 -b 16 "$file"
}

if [ ! -f "$out/mix-4min.wav" ]; then
  parts=()
  : > "$work/text.txt"
  effects=("tempo 0.9" "" "tempo 1.1" "pitch -200" "pitch 150" "tempo 0.95 pitch 100" "tempo 1.05 pitch -100")
  line=1
  total=0
  i=0
  while python3 -c "import sys; sys.exit(0 if $total < 240 else 1)"; do
    i=$((i + 1))
    if [ $((i % 2)) = 1 ]; then
      # shellcheck disable=SC2086
      sox "$jfk" "$work/p$i.wav" ${effects[$(( (i / 2) % ${#effects[@]} ))]}
      printf '%s\n' "$jfk_text" >> "$work/text.txt"
    else
      speak "$line" en-us "$work/p$i.wav"
      sed -n "${line}p" "$speech/speech-10min.txt" >> "$work/text.txt"
      line=$((line + 1))
    fi
    noise "$(python3 -c "print(0.5 + ($i * 7 % 11) / 4)")" -70 "$work/g$i.wav"
    parts+=("$work/p$i.wav" "$work/g$i.wav")
    total="$(python3 -c "print($total + $(soxi -D "$work/p$i.wav") + $(soxi -D "$work/g$i.wav"))")"
  done
  sox "${parts[@]}" "$out/mix-4min.wav"
  cp "$work/text.txt" "$out/mix-4min.txt"
fi

# Turns of one to three sentences, the two voices in turn, as `name`.wav/.txt
# of at least `seconds`; `pause` prints the pause after turn $1 in seconds.
conversation() {
  local seconds="$1" name="$2" pause="$3"
  local parts=() total=0 line=1 turn=0 lines
  lines="$(wc -l < "$speech/speech-10min.txt")"
  : > "$work/conversation.txt"
  while python3 -c "import sys; sys.exit(0 if $total < $seconds else 1)"; do
    turn=$((turn + 1))
    local voice=en-us
    [ $((turn % 2)) = 0 ] && voice=en-gb+f3
    for _ in $(seq $(( turn % 3 + 1 ))); do
      speak $(( (line - 1) % lines + 1 )) "$voice" "$work/t$turn-$line.wav"
      sed -n "$(( (line - 1) % lines + 1 ))p" "$speech/speech-10min.txt" >> "$work/conversation.txt"
      parts+=("$work/t$turn-$line.wav")
      total="$(python3 -c "print($total + $(soxi -D "$work/t$turn-$line.wav"))")"
      line=$((line + 1))
    done
    noise "$("$pause" "$turn")" -70 "$work/gap$turn.wav"
    parts+=("$work/gap$turn.wav")
    total="$(python3 -c "print($total + $(soxi -D "$work/gap$turn.wav"))")"
  done
  sox "${parts[@]}" "$out/$name.wav"
  cp "$work/conversation.txt" "$out/$name.txt"
}
short_pause() { python3 -c "print(0.3 + ($1 * 5 % 13) / 10)"; }
[ -f "$out/conversation-10min.wav" ] || conversation 600 conversation-10min short_pause

if $long; then
  [ -f "$out/silence-2h.wav" ] || noise 7200 -65 "$out/silence-2h.wav"
  if [ ! -f "$out/meeting-60min.wav" ]; then
    # The conversation three and a half times, six minutes of the quiet room
    # after each part: 36 minutes of turns, 24 of pauses.
    noise 360 -65 "$work/pause.wav"
    sox "$out/conversation-10min.wav" "$work/part.wav" trim 0 360
    c="$out/conversation-10min.wav"
    sox "$c" "$work/pause.wav" "$c" "$work/pause.wav" "$c" "$work/pause.wav" "$work/part.wav" "$work/pause.wav" \
      "$out/meeting-60min.wav"
  fi
fi
echo "prepare-benchmark-files: ready in $out"
