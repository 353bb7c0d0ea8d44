#!/usr/bin/env bash
# Sets up, builds and tests txfilter on a fresh Debian machine.
#
#   ./build.sh test    install what is missing, build, run every test
#   ./build.sh demo    install what is missing, build, view the bundled example
#   ./build.sh build   build only (build/)
#   ./build.sh deps    install what is missing only
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(g++-multilib cmake ninja-build googletest python3 sharutils mpack)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build
}

run_tests() {
  ctest --test-dir build --output-on-failure -j "$(nproc)"
}

case "${1:-test}" in
  deps) install_missing ;;
  build) install_missing; build ;;
  test) install_missing; build; run_tests ;;
  demo) install_missing; build; build/bin/txview examples/report.eml ;;
  *) echo "usage: $0 [test|demo|build|deps]" >&2; exit 2 ;;
esac
