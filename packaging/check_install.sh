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

# The library for developers: the example built with CMake's package and
# with pkg-config against the installation alone, run, interrupted, killed.
source=$(cd "$(dirname "$0")/.." && pwd)
libdir=$(dirname "$(find "$prefix" -name 'libexport_agent.so' | head -1)")
cmake -S "$source/examples" -B "$stage/example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null || fail "find_package(ExportAgent)"
cmake --build "$stage/example" >/dev/null || fail "the example does not build with find_package(ExportAgent)"
PKG_CONFIG_PATH="$libdir/pkgconfig" c++ -std=c++17 -o "$stage/example-pc" "$source/examples/export_movie.cc" \
  $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs export-agent) || fail "the example does not build with pkg-config"
example="$stage/example/export_movie"
LD_LIBRARY_PATH="$libdir" "$stage/example-pc" "$stage/sample.mov" "$stage/example.mp4" 160x120 >/dev/null 2>&1 ||
  fail "the example built with pkg-config failed"
"$example" "$stage/sample.mov" "$stage/example.webm" >/dev/null 2>&1 || fail "the example failed"
[ -s "$stage/example.webm" ] || fail "the example wrote nothing"

"$command" sample "$stage/long.mov" --duration 30 --size 640x360 >/dev/null 2>&1 || fail "sample failed"
agents() { pgrep -f "^$prefix/libexec/export-agent/export-agent " || true; }
mkdir "$stage/out"
until_progress() {  # LOG: waits until the example's progress line shows
  for _ in $(seq 200); do grep -q '%' "$1" 2>/dev/null && return 0; sleep 0.05; done
  fail "no progress in $1"
}
"$example" "$stage/long.mov" "$stage/out/o.mp4" 2>"$stage/interrupted.log" & pid=$!
until_progress "$stage/interrupted.log"
kill -INT $pid
status=0; wait $pid || status=$?
[ "$status" -eq 130 ] || fail "the example exits with $status after Ctrl-C, not 130"
[ -z "$(ls -A "$stage/out")" ] || fail "a cancelled export left $(ls "$stage/out")"
"$example" "$stage/long.mov" "$stage/out/o.mp4" 2>"$stage/killed.log" & pid=$!
until_progress "$stage/killed.log"
[ -n "$(agents)" ] || fail "no agent runs for the example"
kill -KILL $pid; wait $pid 2>/dev/null || true
for _ in $(seq 200); do [ -z "$(agents)" ] && [ -z "$(ls -A "$stage/out")" ] && break; sleep 0.05; done
[ -z "$(agents)" ] || fail "the killed example left its agent running"
[ -z "$(ls -A "$stage/out")" ] || fail "the killed example left $(ls "$stage/out")"

# The Python module, from the installation alone.
cp "$stage/sample.mov" "$stage/s.mov"
PYTHONPATH="$(dirname "$(find "$prefix" -name 'export_agent.cpython-*.so' | head -1)")" EA_SAMPLE="$stage/s.mov" \
  EA_LONG_SAMPLE="$stage/long.mov" EA_STAGE="$stage" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
  "$source/tests/python" >"$stage/pytest.log" 2>&1 || { cat "$stage/pytest.log" >&2; fail "the Python module's tests failed"; }

# No installed program looks for libraries in the build tree.
for f in "$prefix"/bin/* "$prefix"/libexec/export-agent/* "$libdir"/libexport_agent.so.* \
  "$prefix"/lib/python3/dist-packages/*.so; do
  if readelf -d "$f" | grep -E 'RPATH|RUNPATH' | grep -qF "$build"; then fail "$f searches the build tree"; fi
done
echo "install check: passed"
