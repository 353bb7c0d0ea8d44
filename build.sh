#!/usr/bin/env bash
# Sets up, builds and tests txfilter on a fresh Debian machine.
#
#   ./build.sh test      install what is missing (the browser for the page
#                        test too), build, run every test; then the
#                        Windows build and its tests under Wine (build-win/);
#                        each fuzz harness for a minute from its seeds
#                        (build-fuzz/), and every test again built with
#                        AddressSanitizer and UndefinedBehaviorSanitizer
#                        (build-asan/)
#   ./build.sh demo      install what is missing, build, view the bundled example
#   ./build.sh build     build only (build/)
#   ./build.sh windows   txfilter.dll and the Windows hosts, cross-built with
#                        MinGW-w64 (build-win/)
#   ./build.sh sanitize  the sanitizer build and its tests only (with the browser)
#   ./build.sh fuzz [S]  the fuzz harnesses only, S seconds each (default 60)
#   ./build.sh package   the Debian packages (i386), in build-deb/debs/, and
#                        the zip for Windows host writers, in build-win-zip/
#   ./build.sh deps      install what is missing only, the browser too
#
# Every build is 32-bit, through the toolchain file cmake/i386-linux-gnu.cmake
# (cmake/i686-w64-mingw32.cmake for Windows), with the project's warnings
# taken as errors.
set -euo pipefail
cd "$(dirname "$0")"

# The packages, by what needs them: packaging/packages.txt, the one list.
packages() {
  local section
  for section in "$@"; do
    awk -v want="[$section]" '/^\[/ { on = ($0 == want); next } on && NF && !/^#/ { print $1 }' \
      packaging/packages.txt
  done
}
mapfile -t BUILD_PACKAGES < <(packages build)
mapfile -t PACKAGES < <(packages build test)
mapfile -t ALL_PACKAGES < <(packages build test browser)

# Installs the packages named (default: PACKAGES) that are missing.
install_missing() {
  local missing=() wanted=("$@")
  [ ${#wanted[@]} -eq 0 ] && wanted=("${PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # Packages of another architecture (name:i386) need it enabled first.
  for p in "${missing[@]}"; do
    local arch="${p##*:}"
    if [ "$arch" != "$p" ] && [ "$arch" != "$(dpkg --print-architecture)" ] &&
      ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
      $sudo dpkg --add-architecture "$arch"
    fi
  done
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

CONFIGURE=(-G Ninja --toolchain cmake/i386-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTXF_WERROR=ON)

build() {
  cmake -S . -B build "${CONFIGURE[@]}" >/dev/null
  cmake --build build
}

run_tests() {
  ctest --test-dir build --output-on-failure -j "$(nproc)"
}

# The DLL and the Windows hosts; their tests run them under Wine, in a prefix
# of the build folder, and hold them to the Linux build in build/.
windows() {
  cmake -S . -B build-win -G Ninja --toolchain cmake/i686-w64-mingw32.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTXF_WERROR=ON >/dev/null
  cmake --build build-win
}

windows_tests() {
  ctest --test-dir build-win --output-on-failure -j "$(nproc)"
}

# Every finding stops the run: a leak, a bad access, undefined behaviour.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

sanitize() {
  cmake -S . -B build-asan "${CONFIGURE[@]}" -DTXF_SANITIZE=ON >/dev/null
  cmake --build build-asan
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
}

FUZZERS=(text attachment multipart mailtext reader tnef)

# Each harness from its seeds for a bounded time, all at once, with a fixed
# seed; new inputs go to build-fuzz/corpus/, findings to build-fuzz/findings/.
fuzz() {
  local seconds="${1:-60}"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz "${CONFIGURE[@]}" -DTXF_FUZZ=ON >/dev/null
  cmake --build build-fuzz --target "${FUZZERS[@]/%/_fuzzer}"
  mkdir -p build-fuzz/findings
  local pids=() failed=0
  for f in "${FUZZERS[@]}"; do
    mkdir -p "build-fuzz/corpus/$f"
    build-fuzz/bin/"${f}_fuzzer" -max_total_time="$seconds" -seed=1 -max_len=16384 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$f-" "build-fuzz/corpus/$f" "fuzz/corpus/$f" \
      >"build-fuzz/$f.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!FUZZERS[@]}"; do
    local f="${FUZZERS[$i]}"
    if wait "${pids[$i]}"; then
      echo "fuzz $f: $(grep -E '^stat::number_of_executed_units' "build-fuzz/$f.log" | awk '{print $2}') runs," \
        "$(grep -E '^#[0-9]+.*(DONE|INITED)' "build-fuzz/$f.log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+'), no finding"
    else
      failed=1
      echo "fuzz $f: FINDING (build-fuzz/$f.log, build-fuzz/findings/)"
      grep -E -A40 '^==[0-9]+==|check failed' "build-fuzz/$f.log" | head -60
    fi
  done
  return "$failed"
}

case "${1:-test}" in
  deps) install_missing "${ALL_PACKAGES[@]}" ;;
  build) install_missing; build ;;
  test) install_missing "${ALL_PACKAGES[@]}"; build; run_tests; windows; windows_tests; fuzz 60; sanitize ;;
  sanitize) install_missing "${ALL_PACKAGES[@]}"; sanitize ;;
  fuzz) install_missing; fuzz "${2:-60}" ;;
  windows) install_missing "${BUILD_PACKAGES[@]}"; windows ;;
  package) install_missing "${BUILD_PACKAGES[@]}"; packaging/make-debs build-deb; packaging/make-windows-zip build-win-zip ;;
  demo) install_missing; build; build/bin/txview examples/modern.eml ;;
  *) echo "usage: $0 [test|demo|build|windows|sanitize|fuzz [seconds]|package|deps]" >&2; exit 2 ;;
esac
