#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a temporary DESTDIR and runs the
# installed movie-export with the build tree out of reach (moved aside for
# the run): --help, a sample, an export of it, and a failure's exit status.
# Usage: packaging/check_install.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: check_install.sh BUILD_DIR}" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/ea-install-XXXXXX")
hidden="$build.out-of-reach-$$"
restore() {
  [ -d "$hidden" ] && mv "$hidden" "$build"
  rm -rf "$stage"
}
trap restore EXIT

DESTDIR="$stage/root" cmake --install "$build" --prefix /opt/movie-export >/dev/null
mv "$build" "$hidden"

prefix="$stage/root/opt/movie-export"
command="$prefix/bin/movie-export"
fail() { echo "install check: $*" >&2; exit 1; }

"$command" --help | grep -q '^EXIT STATUS' || fail "--help does not show the manual"
version=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$(dirname "$0")/changelog")
for program in movie-export psamp; do
  [ "$("$prefix/bin/$program" --version)" = "$program $version" ] || fail "$program --version is not $version"
done
for page in movie-export psamp; do
  [ -f "$prefix/share/man/man1/$page.1.gz" ] || fail "no manual page for $page"
done
"$prefix/bin/psamp" -n 0 >/dev/null || fail "psamp does not sample"
[ -f "$prefix/share/bash-completion/completions/movie-export" ] || fail "no completion"
[ -x "$prefix/libexec/export-agent/export-agent" ] || fail "no agent"
completed=$(bash -c 'source "$1"; COMP_WORDS=("$2" --format w); COMP_CWORD=2; _movie_export; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/movie-export" "$command")
[ "$completed" = "webm wav" ] || fail "completion of --format w gave '$completed'"
complete_in() {  # DIR WORD...: the candidates for the last WORD, one per line, completed in DIR
  local dir=$1; shift
  (cd "$dir" && bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _movie_export
    printf "%s\n" "${COMPREPLY[@]}"' _ "$prefix/share/bash-completion/completions/movie-export" "$command" "$@")
}
mkdir "$stage/names" && touch "$stage/names/two words.mov"
[ "$(complete_in "$stage/names" two)" = "two words.mov" ] || fail "completion splits 'two words.mov'"
[ "$(complete_in "$stage/names" --upload-)" = "--upload-arg" ] || fail "completion does not offer --upload-arg"

"$command" sample "$stage/sample.mov" --duration 1 --size 160x120 >/dev/null 2>&1 || fail "sample failed"
"$command" -q "$stage/sample.mov" "$stage/out.mp4" || fail "export failed"
[ -s "$stage/out.mp4" ] || fail "export wrote nothing"

printf 'not a movie' > "$stage/bad.mov"
status=0
"$command" -q "$stage/bad.mov" "$stage/bad.mp4" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || fail "a failed export exits with $status, not 1"
[ ! -e "$stage/bad.mp4" ] || fail "a failed export left its output"

# No installed program looks for libraries in the build tree.
for f in "$prefix"/bin/* "$prefix"/libexec/export-agent/*; do
  if readelf -d "$f" | grep -E 'RPATH|RUNPATH' | grep -qF "$build"; then fail "$f searches the build tree"; fi
done
echo "install check: passed"
