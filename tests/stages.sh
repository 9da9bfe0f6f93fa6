#!/usr/bin/env bash
# One stage of the test command (tests/run-all.sh runs them all): release, sanitize, tsan,
# nosimd, aarch64, package (needs release's build), stress (the same) or fuzz. Each first checks
# that the machine has what it needs and otherwise fails with one line that names it. Builds and
# test runs use NATJOIN_JOBS processes (default: every CPU).
# Usage: tests/stages.sh STAGE
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/needs.sh
jobs=${NATJOIN_JOBS:-$(nproc)}

# Configures BUILD_DIR with the tests required and the options given, builds it, runs its tests.
suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DNATJOIN_TESTS=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

stage=${1:?usage: tests/stages.sh STAGE}
case $stage in
  release | sanitize | tsan | nosimd) natjoin_require "$stage" build suite mpi ;;
  stress | fuzz) natjoin_require "$stage" build ;;
esac
case $stage in
  release) suite build -DCMAKE_BUILD_TYPE=Release ;;
  sanitize)
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DNATJOIN_SANITIZE=ON
    ;;
  # The threads that share reading, joining and writing, checked for data races.
  tsan)
    TSAN_OPTIONS=halt_on_error=1 suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DNATJOIN_SANITIZE_THREADS=ON
    ;;
  # The plain 64-bit word scanners, which builds for machines without SSE2 or NEON take.
  nosimd) suite build-nosimd -DCMAKE_BUILD_TYPE=Release -DNATJOIN_SIMD=OFF ;;
  # Linux on aarch64 (NEON), built with the cross compiler and tested under qemu-user.
  aarch64) bash tests/aarch64.sh ;;
  # The Debian package made from the release build: lintian, installed, the examples run.
  package) bash tests/package.sh build ;;
  stress) bash tests/stress.sh build/natjoin ;;
  # Every fuzz target in turn (in memory and on files, with ASan+UBSan and with TSan).
  fuzz) bash fuzz/run.sh "${FUZZ_SECONDS:-60}" all ;;
  *)
    echo "stages.sh: no stage $stage" >&2
    exit 2
    ;;
esac
