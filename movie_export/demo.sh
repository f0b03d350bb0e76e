#!/usr/bin/env bash
# The main job on a built-in sample: movie-export makes a test movie with
# the project's own generator, then exports it through an export agent,
# showing the progress bar. Usage: movie_export/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: movie_export/demo.sh BUILD_DIR}
command="$(cd "$build" && pwd)/movie_export/movie-export"
[ -x "$command" ] || { echo "no movie-export in $build/movie_export; build first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/movie-export-demo-XXXXXX")
sample="$work/sample.mov"

if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
say() { printf '\n%s%s%s\n' "$bold" "$*" "$plain"; }
show() { printf '$ %s\n' "$*"; "$@"; }

say "1. A sample movie: 30 s of a moving test pattern with a tone, 1280x720, H.264 + AAC"
show "$command" sample "$sample" --duration 30 --size 1280x720

say "2. Export it to MP4 at 640x360 and 1 Mb/s (the agent reads the sample in place; Ctrl-C cancels cleanly)"
show "$command" "$sample" --format mp4 --size 640x360 --bitrate 1M

say "Done. The files are in $work:"
ls -l "$work"
echo "Try also: $command --help"
