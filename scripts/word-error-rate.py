#!/usr/bin/env python3
"""Word error rate of a transcript against the text spoken.

    scripts/word-error-rate.py REFERENCE.txt HYPOTHESIS

HYPOTHESIS is a plain text file (whisper-cli's -otxt) or a transcript file
written by `quillmere transcribe` (only the text under "## Transcript" counts,
without the speaker lines). Words are compared lowercased, without
punctuation. Prints the rate in percent, then the word counts.
"""
import re
import sys


def words(text):
    text = text.lower().replace("’", "'")
    return re.findall(r"[a-z0-9']+", text)


def transcript_text(path):
    text = open(path, encoding="utf-8").read()
    if "## Transcript" not in text:
        return text
    body = text.split("## Transcript", 1)[1]
    lines = [line for line in body.splitlines() if not re.match(r"^\*\*.*\*\* \[[0-9:]+\]$", line.strip())]
    return "\n".join(lines)


def edit_distance(ref, hyp):
    previous = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        current = [i] + [0] * len(hyp)
        for j, h in enumerate(hyp, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h))
        previous = current
    return previous[-1]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    ref = words(open(sys.argv[1], encoding="utf-8").read())
    hyp = words(transcript_text(sys.argv[2]))
    errors = edit_distance(ref, hyp)
    print(f"{100.0 * errors / max(1, len(ref)):.1f} % ({errors} errors, {len(ref)} words spoken, {len(hyp)} heard)")


if __name__ == "__main__":
    main()
