#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) on the C++ lines a change made,
# and fails on any finding. On a branch: the lines that differ from where the
# branch left main. On main itself (CI checks a clone of main): the lines the
# newest commit changed against its first parent, which for a branch landed
# with a merge commit is the whole branch.
#
#     scripts/check-tidy.sh BUILD_DIR     (a configured build: its compile_commands.json)
#
# QUILLMERE_TIDY_BASE names another commit to compare with. Where no main
# branch is known (a fresh single-branch clone), the check is skipped, saying so.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: scripts/check-tidy.sh BUILD_DIR}"
cd "$root"

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-tidy: not a git checkout; skipped" >&2
  exit 0
fi
tidy_diff="$(command -v clang-tidy-diff.py clang-tidy-diff-14.py clang-tidy-diff 2>/dev/null | head -n 1 || true)"
if [ -z "$tidy_diff" ] || ! command -v clang-tidy >/dev/null 2>&1; then
  echo "check-tidy: clang-tidy not found (Debian package clang-tidy)" >&2
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: $build/compile_commands.json not found; configure that build first" >&2
  exit 1
fi

base="${QUILLMERE_TIDY_BASE:-}"
if [ -z "$base" ]; then
  for ref in main origin/main; do
    if git rev-parse --verify --quiet "$ref^{commit}" >/dev/null; then
      base="$(git merge-base HEAD "$ref" 2>/dev/null || true)"
      [ -n "$base" ] && break
    fi
  done
fi
if [ -n "$base" ] && [ "$base" = "$(git rev-parse HEAD)" ]; then
  base="$(git rev-parse --verify --quiet 'HEAD^1' || true)"
fi
if [ -z "$base" ]; then
  echo "check-tidy: cannot tell what this branch changed (no main branch in this clone); skipped" >&2
  exit 0
fi

# Our sources only; headers are checked through the files that include them.
output="$(git diff -U0 --no-color "$base" -- 'src/*.cpp' 'tests/*.cpp' 'tools/*.cpp' 'benchmarks/*.cpp' |
  "$tidy_diff" -p1 -path "$build" -quiet -j "$(nproc)" 2>&1 || true)"
findings="$(printf '%s\n' "$output" | grep -E '^[^ ].*: (warning|error): ' || true)"
if [ -n "$findings" ]; then
  printf '%s\n' "$output"
  echo "check-tidy: clang-tidy found the above in lines changed since ${base:0:12}" >&2
  exit 1
fi
echo "check-tidy: no findings in the lines changed since ${base:0:12}"
