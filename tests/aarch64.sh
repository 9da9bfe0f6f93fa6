#!/usr/bin/env bash
# Builds natjoin for Linux on aarch64 with Debian's cross compiler and runs the test suite (unit
# tests and the end-to-end cases) under qemu-user, so that the NEON scanners are checked too.
# The arm64 libraries the tests link come from Debian's arm64 packages installed beside the
# host's (multiarch); .ci/run installs them. Left out under emulation: the stress inputs and the
# fuzzing run (too slow there), faults.RunningOutOfMemory, whose address-space limit would fall
# on the emulator rather than on the tool, and faults.NoThreadsToBeHadGivesTheSameOutput, whose
# filter against new threads would stop the emulator's own threads.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  if ! command -v "$tool" >/dev/null; then
    echo "aarch64 stage: $tool is missing (.ci/run installs what this stage needs)" >&2
    exit 1
  fi
done
cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-aarch64 -j "$jobs"
ctest --test-dir build-aarch64 --output-on-failure -j "$jobs" --timeout 900 \
  -E '^faults\.(RunningOutOfMemory|NoThreadsToBeHadGivesTheSameOutput)$'
