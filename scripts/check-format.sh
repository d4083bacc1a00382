#!/usr/bin/env bash
# Checks that changed C++ lines follow .clang-format. On a branch: the lines
# that differ from where the branch left main (committed or not). On main
# itself (CI checks a clone of main): every line changed since the last
# tree-wide format, the newest commit in .git-blame-ignore-revs, so what
# landed is checked too. Lines nobody touched are left alone. To fix what it
# reports:
#
#     git clang-format BASE      (the commit it names)
#
# QUILLMERE_FORMAT_BASE names another commit to compare with. Where no main
# branch is known (a fresh single-branch clone), the check is skipped, saying so.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format: not a git checkout; format check skipped" >&2
  exit 0
fi
if ! command -v git-clang-format >/dev/null 2>&1; then
  echo "check-format: git-clang-format not found (Debian package clang-format)" >&2
  exit 1
fi

base="${QUILLMERE_FORMAT_BASE:-}"
if [ -z "$base" ]; then
  for ref in main origin/main; do
    if git rev-parse --verify --quiet "$ref^{commit}" >/dev/null; then
      base="$(git merge-base HEAD "$ref" 2>/dev/null || true)"
      [ -n "$base" ] && break
    fi
  done
fi
# On main the merge base is HEAD itself and would check nothing committed.
if [ -n "$base" ] && [ "$base" = "$(git rev-parse HEAD)" ]; then
  formatted="$(grep -E '^[0-9a-f]{40}$' .git-blame-ignore-revs 2>/dev/null | tail -n 1 || true)"
  if [ -n "$formatted" ] && git rev-parse --verify --quiet "$formatted^{commit}" >/dev/null; then
    base="$formatted"
  fi
fi
if [ -z "$base" ]; then
  echo "check-format: cannot tell where this branch left main (no main branch in this clone); format check skipped" >&2
  exit 0
fi

# git clang-format exits 0 either way: what it prints tells.
output="$(git clang-format --binary clang-format --style file --extensions c,cc,cpp,h,hpp --diff "$base" 2>&1)"
case "$output" in
  "" | "no modified files to format" | "clang-format did not modify any files")
    echo "check-format: changed lines are formatted (compared with ${base:0:12})"
    ;;
  *)
    printf '%s\n' "$output"
    echo "check-format: the lines above are not formatted; run: git clang-format ${base:0:12}" >&2
    exit 1
    ;;
esac
