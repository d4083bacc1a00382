#!/usr/bin/env bash
# Quantizes the converted tiny.en of .cache/test-models, and with --with-base
# the multilingual base too (for the benchmarks; it must have been prepared),
# to q8_0 and q5_1 with whisper.cpp's own
# quantize tool, built from the same pinned source as the application (in
# .cache/whisper-tools-1.9.1), into .cache/test-models-quantized. The
# quantized-model tests and benchmarks use them. Idempotent; skips (saying so)
# when tiny.en has not been prepared.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="$root/.cache"
source_dir="$cache/whisper.cpp-1.9.1"
tools="$cache/whisper-tools-1.9.1"
model="$cache/test-models/ggml-tiny.en.bin"
out="$cache/test-models-quantized"
stamp="$out/.complete"
base="$cache/test-models/ggml-base.bin"
with_base=false
case "${1:-}" in
  --with-base) with_base=true ;;
  "") ;;
  *) echo "usage: prepare-quantized-models.sh [--with-base]" >&2; exit 2 ;;
esac
if $with_base && [ ! -f "$base" ]; then
  echo "prepare-quantized-models: $base is missing; run scripts/prepare-test-models.sh first" >&2
  exit 1
fi
version=2
$with_base && version="2+base"

# A stamp with base also covers a run without it.
if [ -f "$stamp" ] && { [ "$(cat "$stamp")" = "$version" ] || [ "$(cat "$stamp")" = "2+base" ]; }; then exit 0; fi
if [ ! -f "$model" ]; then
  echo "prepare-quantized-models: $model is missing (scripts/prepare-test-models.sh); skipped" >&2
  exit 0
fi

if [ ! -x "$tools/bin/whisper-quantize" ]; then
  # The portable baseline the application builds with; a tool, so no tests or server.
  cmake -S "$source_dir" -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DGGML_NATIVE=OFF -DWHISPER_BUILD_EXAMPLES=ON -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF \
    -DWHISPER_SDL2=OFF -DWHISPER_CURL=OFF >/dev/null
  cmake --build "$tools" --target whisper-quantize >/dev/null
fi

mkdir -p "$out"
models=("$model")
$with_base && models+=("$base")
for source in "${models[@]}"; do
  name="$(basename "$source" .bin)"
  for type in q8_0 q5_1; do
    [ -f "$out/$name-$type.bin" ] && continue
    "$tools/bin/whisper-quantize" "$source" "$out/$name-$type.bin.partial" "$type" >/dev/null 2>&1
    mv "$out/$name-$type.bin.partial" "$out/$name-$type.bin"
  done
done
echo "$version" > "$stamp"
echo "prepare-quantized-models: ready in $out"
