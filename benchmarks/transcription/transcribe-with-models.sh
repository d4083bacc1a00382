#!/usr/bin/env bash
# Runs `quillmere transcribe` on FILE once per MODEL as a whole process and
# prints, per model, the wall and CPU seconds (user + system, which a busy
# machine skews less than the wall clock), the peak resident memory and the
# word error rate against FILE's text (FILE with .txt for .wav). The machine's
# load average is printed beside each row: quote figures with it.
#
#   benchmarks/transcription/transcribe-with-models.sh [-b QUILLMERE] [-r RUNS] FILE MODEL...
#
# QUILLMERE defaults to build/release/src/quillmere (a Release build of the
# quillmere target). Each MODEL is a ggml file; the runs take turns (model 1,
# model 2, ..., then again), so a machine that slows down or speeds up during
# the call weighs on every model alike. The application runs with a throwaway
# home folder, so it neither reads nor changes the user's settings. The
# quantized models come from scripts/prepare-quantized-models.sh (--with-base
# for the multilingual base's).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
binary="$root/build/release/src/quillmere"
runs=1
while getopts "b:r:" option; do
  case "$option" in
  b) binary="$OPTARG" ;;
  r) runs="$OPTARG" ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || { echo "usage: $0 [-b QUILLMERE] [-r RUNS] FILE MODEL..." >&2; exit 2; }
file="$(realpath "$1")"
shift
reference="${file%.*}.txt"
[ -x "$binary" ] || { echo "$binary is missing: build the quillmere target in Release" >&2; exit 2; }
[ -f "$reference" ] || { echo "$reference is missing: the text $file speaks" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (GNU time)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

printf '%-28s %4s %9s %9s %8s %7s  %s\n' model run wall_s cpu_s peak_MB WER_% load
for run in $(seq "$runs"); do
  for model in "$@"; do
    name="$(basename "$model" .bin)"
    out="$work/$name-$run"
    mkdir -p "$out"
    load="$(cut -d' ' -f1-3 /proc/loadavg)"
    if ! HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
      /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
      "$binary" transcribe "$file" -o "$out" --model "$model" >"$work/log" 2>&1; then
      echo "$name: quillmere transcribe failed:" >&2
      tail -5 "$work/log" >&2
      exit 1
    fi
    read -r wall user system peak < "$work/time"
    transcript="$(find "$out" -name '*.md' | head -1)"
    wer="$(python3 "$root/scripts/word-error-rate.py" "$reference" "$transcript" | cut -d' ' -f1)"
    printf '%-28s %4s %9.1f %9.1f %8.0f %7s  %s\n' "$name" "$run" "$wall" \
      "$(python3 -c "print($user + $system)")" "$(python3 -c "print($peak / 1024)")" "$wer" "$load"
  done
done
