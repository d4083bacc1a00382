#!/usr/bin/env python3
"""Figures of on-device summaries with a GGUF model on this machine.

    benchmarks/summary/summary-benchmark.py BUILD_DIR [--model FILE.gguf] [--minutes N]

BUILD_DIR holds quillmere and summarizer/quillmere-summarizer (a build with
llama.cpp). The model defaults to the packaged test model that
scripts/prepare-summary-model.sh puts into .cache/test-models/summary.

Prints:
  * one request of the summarizer on a 10-minute piece of the meeting: load
    time, time to first token, tokens per second, the summarizer's peak
    resident memory (/usr/bin/time -v on the child alone);
  * the whole summary of a meeting of N minutes (60 by default) through
    `quillmere summarize FILE --local`: wall time, the pieces it took, and the
    peak resident memory of quillmere and its children.

The meeting is made of the spoken sentences of the speech benchmark
(.cache/bench-speech/speech-10min.txt, prepared by
scripts/prepare-benchmark-speech.sh) in short turns of four people, a
sentence every 4 to 9 seconds by its length, as a recording writes them.
"""

import argparse
import pathlib
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
SENTENCES = ROOT / ".cache" / "bench-speech" / "speech-10min.txt"
MODELS = ROOT / ".cache" / "test-models" / "summary"


def clock(seconds: float) -> str:
    whole = int(seconds)
    hours, rest = divmod(whole, 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}" if hours else f"{minutes:02d}:{secs:02d}"


def transcript(minutes: int) -> str:
    sentences = [line.strip() for line in SENTENCES.read_text().splitlines() if line.strip()]
    if not sentences:
        sys.exit(f"no sentences in {SENTENCES}: run scripts/prepare-benchmark-speech.sh")
    rng = random.Random(36)
    speakers = ["You", "Anna", "Ben", "Others"]
    lines = ["## Transcript", ""]
    at = 3.0
    speaker = "You"
    turn = []
    turn_start = at
    while at < minutes * 60:
        sentence = rng.choice(sentences)
        turn.append(sentence)
        at += 2.5 + len(sentence.split()) * 0.4 + rng.random()
        # Short turns: one to three sentences each.
        if len(turn) >= rng.randint(1, 3):
            lines += [f"**{speaker}** [{clock(turn_start)}]", " ".join(turn), ""]
            speaker = rng.choice([s for s in speakers if s != speaker])
            turn = []
            turn_start = at
    if turn:
        lines += [f"**{speaker}** [{clock(turn_start)}]", " ".join(turn), ""]
    return "\n".join(lines)


def meeting_file(minutes: int) -> str:
    return (
        "---\n"
        'title: "Quarterly planning"\n'
        "date: 2026-03-04T14:00:00Z\n"
        f'duration: "{clock(minutes * 60)}"\n'
        "---\n\n"
        "# Quarterly planning\n\n"
        "## Notes\n\nAsk Anna about the budget.\n\n"
        + transcript(minutes)
    )


def peak_rss_mb(time_output: str) -> float:
    match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", time_output)
    return int(match.group(1)) / 1024 if match else float("nan")


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--model", type=pathlib.Path)
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--context", type=int, default=4096)
    args = parser.parse_args()

    quillmere = args.build / "src" / "quillmere"
    summarizer = args.build / "src" / "summarizer" / "quillmere-summarizer"
    for program in (quillmere, summarizer):
        if not program.is_file():
            sys.exit(f"{program} is missing: build quillmere and quillmere-summarizer first")
    model = args.model or next(iter(sorted(MODELS.glob("*.gguf"))), None)
    if model is None:
        sys.exit(f"no model: run scripts/prepare-summary-model.sh or pass --model")
    if not shutil.which("/usr/bin/time"):
        sys.exit("/usr/bin/time is missing (package: time)")

    print(f"model: {model.name} ({model.stat().st_size / 1e6:.0f} MB)")
    with tempfile.TemporaryDirectory(prefix="quillmere-summary-bench-") as scratch:
        folder = pathlib.Path(scratch)
        # One request: the first 10 minutes, as the summarizer gets a piece.
        piece = folder / "piece.txt"
        piece.write_text("Summarize this meeting transcript.\n\n" + transcript(10))
        run = subprocess.run(
            ["/usr/bin/time", "-v", str(summarizer), "--model", str(model), "--input", str(piece),
             "--context", str(args.context), "--max-tokens", "256"],
            capture_output=True, text=True, check=False)
        figures = re.search(
            r"loaded in ([\d.]+) s; prompt of (\d+) tokens; first token after ([\d.]+) s; (\d+) tokens at ([\d.]+) tokens/s",
            run.stderr)
        if run.returncode != 0 or figures is None:
            print(run.stderr, file=sys.stderr)
            sys.exit("the summarizer failed")
        load, prompt, first, tokens, rate = figures.groups()
        print(f"one request: load {load} s, prompt {prompt} tokens, first token after {first} s, "
              f"{tokens} tokens at {rate} tokens/s, summarizer peak RSS {peak_rss_mb(run.stderr):.0f} MB")

        # The whole meeting, through the command line as a user runs it.
        meeting = folder / "meeting.md"
        meeting.write_text(meeting_file(args.minutes))
        words = len(meeting.read_text().split())
        started = time.monotonic()
        run = subprocess.run(
            ["/usr/bin/time", "-v", str(quillmere), "summarize", str(meeting), "--local", "--model", str(model)],
            capture_output=True, text=True, check=False)
        elapsed = time.monotonic() - started
        if run.returncode != 0:
            print(run.stdout, run.stderr, file=sys.stderr)
            sys.exit("quillmere summarize failed")
        requests = run.stderr.count("quillmere-summarizer: loaded in")
        written = meeting.read_text()
        section = written[written.find("## AI Summary"):] if "## AI Summary" in written else ""
        links = len(re.findall(r"\[\d+:\d\d(?::\d\d)?\]$", section, re.MULTILINE))
        print(f"{args.minutes}-minute meeting ({words} words): summary in {elapsed:.1f} s"
              + (f" over {requests} requests" if requests else "")
              + f", {links} linked items, peak RSS of quillmere and its children {peak_rss_mb(run.stderr):.0f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
