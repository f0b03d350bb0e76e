#!/usr/bin/env bash
# Sets the project up on a Debian machine and runs it.
#   ./build.sh demo   install what is missing, build, export a generated sample movie
#   ./build.sh test   install what is missing, build, run every test (plain and ASan+UBSan)
#   ./build.sh build  install what is missing and build (build/)
#   ./build.sh bench  build and run the benchmarks (bench/)
#   ./build.sh package  build and make the Debian packages (build/movie-export_VERSION_ARCH.deb, libexport-agent0,
#                       libexport-agent-dev, python3-export-agent)
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

packages=(cmake g++ make pkg-config python3 git
  libpugixml-dev libgtest-dev libgmock-dev libbenchmark-dev libboost-dev liblua5.4-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  ffmpeg tmux ninja-build clang-format strace
  dpkg-dev lintian groff-base procps python3-psutil clang libclang-rt-14-dev pybind11-dev python3-dev python3-pytest
  slurmd slurmctld slurm-client munge)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

jobs=$(nproc)

configure_and_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

check_format() {  # every C++ file as the repository's .clang-format has it
  local bad
  bad=$(git ls-files '*.cc' '*.h' | xargs clang-format --dry-run -Werror 2>&1 | grep -o '^[^:]*:[0-9]*:' | cut -d: -f1 | sort -u || true)
  if [ -n "$bad" ]; then
    echo "not formatted (run: git ls-files '*.cc' '*.h' | xargs clang-format -i):" >&2
    echo "$bad" >&2
    return 1
  fi
}

run_tests() {  # dir
  (cd "$1" && ctest --output-on-failure -j "$jobs" --timeout 900)
}

# Each libFuzzer target (fuzz/) for a few seconds from an empty corpus, in a
# clang build with every library instrumented. Longer runs: README.
run_fuzzers() {
  if ! command -v clang++ >/dev/null; then
    echo "clang++ not found: fuzzers not run"
    return 0
  fi
  CC=clang CXX=clang++ cmake -S "$top" -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DEA_FUZZ=ON -DEA_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzzers
  local corpus
  corpus=$(mktemp -d)
  for fuzzer in build-fuzz/fuzz/*_fuzzer; do
    local name dict=()
    name=$(basename "$fuzzer")
    case "$name" in
      plist_fuzzer | frame_fuzzer) dict=(-dict="$top/fuzz/plist.dict") ;;
      slurm_manifest_fuzzer) dict=(-dict="$top/fuzz/slurm.dict") ;;
    esac
    mkdir -p "$corpus/$name"
    echo "== $name, ${FUZZ_SECONDS:-5} s"
    if ! "$fuzzer" -max_total_time="${FUZZ_SECONDS:-5}" -rss_limit_mb=2048 "${dict[@]}" "$corpus/$name" \
      >"$corpus/$name.log" 2>&1; then
      tail -40 "$corpus/$name.log" >&2
      echo "$name found a fault; the input is in the log above (and in ./crash-*)" >&2
      rm -rf "$corpus"
      return 1
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE' "$corpus/$name.log" || true
  done
  rm -rf "$corpus"
}

cmd=${1:-build}
case "$cmd" in
  demo)
    install_packages
    configure_and_build build -DEA_BENCH=OFF
    exec "$top/movie_export/demo.sh" "$top/build"
    ;;
  test)
    install_packages
    check_format
    tools/check_includes.sh
    configure_and_build build -DEA_WERROR=ON
    run_tests build
    echo "== installed from the build, and as a Debian package"
    packaging/check_install.sh build
    packaging/check_package.sh build
    echo "== again under AddressSanitizer + UndefinedBehaviorSanitizer"
    configure_and_build build-asan -DEA_SANITIZE=ON -DEA_WERROR=ON -DEA_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      LSAN_OPTIONS=suppressions="$top/tests/lsan.supp" run_tests build-asan
    echo "== fuzzers"
    run_fuzzers
    ;;
  build)
    install_packages
    configure_and_build build
    ;;
  package)
    install_packages
    configure_and_build build -DEA_BENCH=OFF
    (cd build && cpack -G DEB)
    ;;
  bench)
    install_packages
    configure_and_build build -DCMAKE_BUILD_TYPE=Release
    for b in build/bench/*_bench; do echo "== $b"; "$b"; done
    ;;
  *)
    echo "usage: $0 demo|test|build|bench|package" >&2
    exit 2
    ;;
esac
