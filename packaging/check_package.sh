#!/usr/bin/env bash
# Builds the Debian package from BUILD_DIR, checks it with lintian (no
# error, no warning), installs it with apt-get, runs the installed command
# once and removes the package again.
# Usage: packaging/check_package.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: check_package.sh BUILD_DIR}" && pwd)
fail() { echo "package check: $*" >&2; exit 1; }

packages=(movie-export libexport-agent0 libexport-agent-dev python3-export-agent)
for p in "${packages[@]}"; do rm -f "$build/${p}"_*.deb; done
(cd "$build" && cpack -G DEB >/dev/null)
debs=()
for p in "${packages[@]}"; do debs+=("$(ls "$build/${p}"_*.deb)"); done
deb=${debs[0]}

# lintian refuses nothing for running as root, but says so; the verdict is
# in the tags.
tags=$(lintian --tag-display-limit 0 "${debs[@]}" 2>/dev/null | grep -E '^(E|W):' || true)
[ -z "$tags" ] || fail "lintian: $tags"

[ "$(dpkg-query -W -f='${Status}' movie-export 2>/dev/null)" != "install ok installed" ] ||
  fail "movie-export is installed already; not touching it"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
removed=0
remove() { [ "$removed" -eq 1 ] || $sudo apt-get remove -y -qq "${packages[@]}" >/dev/null 2>&1 || true; }
trap remove EXIT
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${debs[@]}" >/dev/null
version=$(dpkg-query -W -f='${Version}' movie-export)
[ "$(/usr/bin/movie-export --version)" = "movie-export $version" ] || fail "movie-export --version is not $version"
zcat /usr/share/man/man1/movie-export.1.gz | head -1 | grep -qF "\"movie-export $version\"" ||
  fail "the manual page does not carry version $version"
work=$(mktemp -d "${TMPDIR:-/tmp}/ea-package-XXXXXX")
/usr/bin/movie-export sample "$work/sample.mov" --duration 1 --size 160x120 >/dev/null 2>&1 || fail "sample failed"
/usr/bin/movie-export -q "$work/sample.mov" "$work/out.webm" || fail "export failed"
[ -s "$work/out.webm" ] || fail "export wrote nothing"
[ "$(pkg-config --modversion export-agent)" = "$version" ] || fail "pkg-config does not find export-agent $version"
[ "$(cd "$work" && /usr/bin/python3 -c 'import export_agent; print(export_agent.__version__)')" = "$version" ] ||
  fail "python3 does not import export_agent $version"
(cd "$work" && /usr/bin/python3 -c 'import export_agent; [e for e in export_agent.export("sample.mov", "py.mp4")]') ||
  fail "the Python module does not export"
[ -s "$work/py.mp4" ] || fail "the Python module's export wrote nothing"
rm -rf "$work"
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "${packages[@]}" >/dev/null
removed=1
for f in /usr/bin/movie-export /usr/lib/*/libexport_agent.so.0 /usr/include/export_agent; do
  [ ! -e "$f" ] || fail "removal left $f"
done
echo "package check: passed ($(basename "$deb"))"
