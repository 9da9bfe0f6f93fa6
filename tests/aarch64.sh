#!/usr/bin/env bash
# Builds natjoin for Linux on aarch64 with Debian's cross compiler and runs the test suite (unit
# tests and the end-to-end cases) under qemu-user, so that the NEON scanners are checked too.
# The arm64 libraries the tests link come from Debian's arm64 packages installed beside the
# host's (multiarch); tests/setup.sh installs them. Left out under emulation: the stress inputs
# and the fuzzing run (too slow there); faults.RunningOutOfMemory and
# IndexCost.HoldsAgainstWhatBuildingReallyTakes, whose memory limits would fall on the emulator
# rather than on the tool; faults.NoThreadsToBeHadGivesTheSameOutput and
# csvFaults.NoThreadsToBeHadGivesTheSameBytes, whose filter against new threads would stop the
# emulator's own threads.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${NATJOIN_JOBS:-$(nproc)}
source tests/needs.sh
natjoin_require aarch64 build

cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DNATJOIN_TESTS=ON >/dev/null
cmake --build build-aarch64 -j "$jobs"
ctest --test-dir build-aarch64 --output-on-failure -j "$jobs" --timeout 900 \
  -E '^(faults\.(RunningOutOfMemory|NoThreadsToBeHadGivesTheSameOutput)|csvFaults\.NoThreadsToBeHadGivesTheSameBytes|IndexCost\.HoldsAgainstWhatBuildingReallyTakes)$'
