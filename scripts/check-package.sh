#!/usr/bin/env bash
# Makes the .deb from a Release build folder and checks it the way a user
# meets it: lintian, `apt-get install ./quillmere_*.deb` (as an upgrade over
# an older version, the user's files untouched), the installed
# program's version, a transcription of real speech with the test model, the
# desktop entries, the metainfo, the manual page and the bash completion;
# then `apt-get purge` and nothing of the package may be left under /usr.
#
#     scripts/check-package.sh BUILD_DIR
#
# Needs root (or sudo) for apt. Where a quillmere package is already
# installed it checks nothing and says so (under CI it fails): it would
# replace and purge that package. Runs with a throw-away
# HOME, so no user's settings or transcripts are read or written.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
build="$(cd "${1:?usage: scripts/check-package.sh BUILD_DIR}" && pwd)"
models="$root/.cache/test-models"
app_id=com.quillmere.Quillmere
# Tags lintian may report, each with its reason:
#   initial-upload-closes-no-bugs  the package is not uploaded to Debian, so
#                                  its first changelog entry closes no ITP bug
allowed_tags=initial-upload-closes-no-bugs

say() { echo "check-package: $*"; }
fail() { echo "check-package: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' quillmere 2>/dev/null | grep -q 'installed'; then
  # Under CI the check must run; a developer's own installation is left alone.
  [ "${CI:-}" = true ] && fail "a quillmere package is already installed here"
  say "a quillmere package is already installed here; not checking the package (it would be replaced and purged)" >&2
  exit 0
fi
for file in "$models/ggml-tiny.en.bin" "$models/real-speech/jfk.wav"; do
  [ -f "$file" ] || fail "$file is missing; run scripts/prepare-test-models.sh"
done

work="$(mktemp -d /tmp/quillmere-package-check.XXXXXX)"
installed=false
cleanup() {
  if $installed; then as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y quillmere >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

say "making the package"
rm -f "$build"/quillmere_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/quillmere_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single quillmere_*.deb"
deb="${debs[0]}"
say "$(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"

say "lintian"
root_option=()
[ "$(id -u)" -eq 0 ] && root_option=(--allow-root)
lintian "${root_option[@]}" --fail-on error,warning --suppress-tags "$allowed_tags" "$deb"

apt_install() {
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$1" >"$work/apt.log" 2>&1 ||
    { tail -n 30 "$work/apt.log" >&2; fail "apt-get install $(basename "$1") failed"; }
}

# The installed program, from /usr/bin, in a home of its own.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
unset XDG_RUNTIME_DIR DISPLAY WAYLAND_DISPLAY QUILLMERE_HOME
mkdir -p "$HOME"

# An upgrade: the same package as an older version first, with a user's
# settings, model and transcript in the home; the real one over it.
say "installing an older version, then upgrading to this one"
mkdir -p "$work/older"
dpkg-deb -R "$deb" "$work/older/root"
sed -i 's/^Version: .*/Version: 0.0.1-1/' "$work/older/root/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz -b "$work/older/root" "$work/older/quillmere_0.0.1-1.deb" >/dev/null
installed=true
apt_install "$work/older/quillmere_0.0.1-1.deb"
mkdir -p "$XDG_CONFIG_HOME/quillmere" "$XDG_DATA_HOME/quillmere/models" "$XDG_DATA_HOME/quillmere/transcripts"
printf '{"hasCompletedOnboarding": true, "selectedModel": "small.en", "fromANewerRelease": [1, 2]}\n' \
  >"$XDG_CONFIG_HOME/quillmere/settings.json"
head -c 65536 /dev/urandom >"$XDG_DATA_HOME/quillmere/models/ggml-small.en.bin"
printf '# Weekly sync\n\n**You:** Hello.\n' >"$XDG_DATA_HOME/quillmere/transcripts/2026-12-14 Weekly sync.md"
(cd "$HOME" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/home-before"
apt_install "$deb"
[ "$(dpkg-query -W -f='${Version}' quillmere)" = "$(dpkg-deb -f "$deb" Version)" ] || fail "the upgrade did not install"
(cd "$HOME" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/home-after"
diff -u "$work/home-before" "$work/home-after" >&2 || fail "the upgrade changed the user's files"
dpkg -L quillmere >"$work/files"
program="$(command -v quillmere)"
[ "$program" = /usr/bin/quillmere ] || fail "quillmere runs from '$program', not /usr/bin"
version="$(dpkg-deb -f "$deb" Version)"
first_line="$(quillmere --version | head -n 1)"
[ "$first_line" = "quillmere ${version%-*}" ] || fail "quillmere --version says '$first_line', the package is $version"

say "transcribing real speech with the installed program"
quillmere transcribe "$models/real-speech/jfk.wav" -o "$work/transcripts" --model "$models/ggml-tiny.en.bin" \
  >"$work/transcribe.log" 2>&1 || { cat "$work/transcribe.log" >&2; fail "quillmere transcribe failed"; }
transcripts=("$work/transcripts"/*.md)
[ -f "${transcripts[0]}" ] || fail "quillmere transcribe wrote no transcript"
grep -qi "ask not what your country" "${transcripts[0]}" || { cat "${transcripts[0]}" >&2; fail "the transcript lacks the speech"; }

say "the desktop entries, the metainfo, the manual page and the completion"
desktop-file-validate "/usr/share/applications/$app_id.desktop" "/usr/share/quillmere/autostart/$app_id.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "the installed metainfo does not validate"; }
[ "$(man -w quillmere)" = /usr/share/man/man1/quillmere.1.gz ] || fail "man does not find quillmere(1)"
MANWIDTH=80 man quillmere 2>/dev/null | grep -q "transcribe" || fail "the manual page does not show the commands"
completed="$(bash --norc --noprofile -c 'source /usr/share/bash-completion/completions/quillmere
  COMP_WORDS=(quillmere tr); COMP_CWORD=1; _quillmere; echo "${COMPREPLY[*]}"')"
[ "$completed" = transcribe ] || fail "bash completes 'quillmere tr' to '$completed'"
for size in 16x16 24x24 32x32 48x48 64x64 128x128 256x256 512x512 scalable; do
  ls "/usr/share/icons/hicolor/$size/apps/$app_id".* >/dev/null 2>&1 || fail "no $size icon installed"
done

say "purging"
(cd "$HOME" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/home-unpurged"
as_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y quillmere >"$work/apt.log" 2>&1 ||
  { tail -n 30 "$work/apt.log" >&2; fail "apt-get purge failed"; }
installed=false
# Whatever the package put in place and no other package owns is gone.
left=()
while IFS= read -r path; do
  [ -e "$path" ] || continue
  [ "$path" = /. ] && continue
  if [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then continue; fi
  left+=("$path")
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
# and the purge kept the user's files.
(cd "$HOME" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$work/home-purged"
diff -u "$work/home-unpurged" "$work/home-purged" >&2 || fail "the purge changed the user's files"
say "done"
