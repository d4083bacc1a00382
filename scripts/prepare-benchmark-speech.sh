#!/usr/bin/env bash
# Generates the long speech files the transcription benchmarks use, under
# .cache/bench-speech (never committed):
#   speech-10min.wav/.txt  about ten minutes of espeak-ng speech, 16 kHz mono,
#                          meeting-like sentences, with the text it speaks
#   speech-3h.wav          the ten minutes eighteen times over (memory check)
# Idempotent: does nothing once done. Needs espeak-ng and sox (scripts/setup.sh).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/.cache/bench-speech"
stamp="$out/.complete"
version=1

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then exit 0; fi
command -v espeak-ng >/dev/null && command -v sox >/dev/null || {
  echo "prepare-benchmark-speech: espeak-ng and sox are needed (scripts/setup.sh installs them)" >&2
  exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# Sentences from a small fixed grammar, in a fixed pseudo-random order, so the
# text is varied but the same on every machine.
python3 - "$work/sentences.txt" <<'EOF'
import random
import sys

subjects = ["The design team", "Our marketing group", "Sarah from finance", "The new engineer",
            "Everyone on the call", "The project manager", "Our largest customer", "The support desk",
            "The board", "David", "The sales director", "Our contractor in Berlin", "The legal department",
            "Maria", "The mobile team", "Our partners"]
verbs = ["will review", "wants to discuss", "has finished", "needs to update", "asked about",
         "is worried about", "agreed to share", "will present", "could not find", "should double check",
         "is still waiting for", "would like to simplify", "already approved", "promised to rewrite"]
objects = ["the quarterly budget", "the release schedule", "the onboarding guide", "the customer survey results",
           "the hiring plan", "the security review", "the new pricing model", "the travel policy",
           "the server migration", "the holiday calendar", "the marketing website", "the support contract",
           "the training material", "the product roadmap", "the office move", "the invoice template"]
times = ["before Friday", "next week", "by the end of the month", "after lunch", "on Monday morning",
         "during the next sprint", "tomorrow afternoon", "later today", "in two weeks", "before the offsite",
         "as soon as possible", "at the next meeting"]
rng = random.Random(20240611)
seen = set()
lines = []
while len(lines) < 400:
    s = f"{rng.choice(subjects)} {rng.choice(verbs)} {rng.choice(objects)} {rng.choice(times)}."
    if s not in seen:
        seen.add(s)
        lines.append(s)
with open(sys.argv[1], "w") as f:
    f.write("\n".join(lines) + "\n")
EOF

# Speak sentence after sentence, with a short pause, until ten minutes are reached.
total=0
parts=()
: > "$work/text.txt"
n=0
while IFS= read -r sentence; do
  n=$((n + 1))
  espeak-ng -v en-us -s 150 -w "$work/raw-$n.wav" "$sentence"
  sox "$work/raw-$n.wav" -r 16000 -c 1 -b 16 "$work/s-$n.wav" pad 0 0.4
  parts+=("$work/s-$n.wav")
  printf '%s\n' "$sentence" >> "$work/text.txt"
  total=$(python3 -c "print($total + $(soxi -D "$work/s-$n.wav"))")
  if python3 -c "import sys; sys.exit(0 if $total >= 600 else 1)"; then break; fi
done < "$work/sentences.txt"

sox "${parts[@]}" "$out/speech-10min.wav"
cp "$work/text.txt" "$out/speech-10min.txt"
copies=()
for _ in $(seq 18); do copies+=("$out/speech-10min.wav"); done
sox "${copies[@]}" "$out/speech-3h.wav"

echo "$version" > "$stamp"
echo "prepare-benchmark-speech: ready in $out ($(soxi -d "$out/speech-10min.wav"), $n sentences)"
