#!/usr/bin/env bash
# Checks the sources' layout, builds natjoin and runs every check: the test suite on a release
# build, the same suite on a build with AddressSanitizer and UndefinedBehaviorSanitizer, on one
# with ThreadSanitizer, on one without the vector unit and on a cross build for aarch64 run under
# qemu-user; the Debian package; the stress inputs and a bounded fuzzing run. Any failure, or any
# sanitizer report, fails the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The sources as the committed .clang-format lays them out: a difference fails the run first.
bash tests/format.sh
python3 tests/layers.py  # src/ includes run from a layer to the ones below it only

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DNATJOIN_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

# The threads that share reading, joining and writing, checked for data races.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNATJOIN_SANITIZE_THREADS=ON >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs"

# The plain 64-bit word scanners, which builds for machines without SSE2 or NEON take.
cmake -S . -B build-nosimd -DCMAKE_BUILD_TYPE=Release -DNATJOIN_SIMD=OFF >/dev/null
cmake --build build-nosimd -j "$jobs"
ctest --test-dir build-nosimd --output-on-failure -j "$jobs"

# Linux on aarch64 (NEON), and the Debian package made from the release build.
bash tests/aarch64.sh
bash tests/package.sh build

if [ -f tests/stress.sh ]; then bash tests/stress.sh build/natjoin; fi
# Every fuzz target in turn (in memory and on files, with ASan+UBSan and with TSan), 60 s in all.
if [ -f fuzz/run.sh ]; then bash fuzz/run.sh "${FUZZ_SECONDS:-60}" all; fi
echo "all checks passed"
