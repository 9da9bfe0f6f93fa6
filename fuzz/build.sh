#!/bin/sh
# Builds the fuzz targets with libFuzzer (clang 14) through CMake (-DNATJOIN_FUZZ=ON), each twice:
# with AddressSanitizer and UndefinedBehaviorSanitizer, and with ThreadSanitizer (the `_tsan`
# binaries):
#   fuzz_library    the library below the driver, with threads, thresholds, memory budget and
#                   output (memory or a real file) chosen by the input's first bytes;
#   fuzz_natjoin    the whole tool on files (query/filerun.h), with its CPUs, sharing
#                   thresholds, reading chunk and budget chosen by the input's first bytes;
#   fuzz_csv        natjoin-csv's reader, type inference and encoding, with the round trip
#                   CSV -> natjoin lines -> CSV;
#   fuzz_csvdriver  natjoin-csv's driver on one to three files.
# Usage: fuzz/build.sh [BUILD_DIR]; prints the paths of the binaries, one a line.
# NATJOIN_FUZZ_TREE=DIR builds the sources of another checkout (a snapshot of a commit) instead.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
tree=${NATJOIN_FUZZ_TREE:-$repo}
build=${1:-$repo/build-fuzz}
cxx=${CXX_FUZZ:-clang++-14}
command -v "$cxx" >/dev/null 2>&1 || cxx=clang++
targets="fuzz_library fuzz_natjoin fuzz_csv fuzz_csvdriver"

for flavor in asan tsan; do
  sanitizer=$([ "$flavor" = asan ] && echo -DNATJOIN_SANITIZE=ON || echo -DNATJOIN_SANITIZE_THREADS=ON)
  cmake -S "$tree" -B "$build/$flavor" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNATJOIN_FUZZ=ON -DNATJOIN_TESTS=OFF "$sanitizer" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$build/$flavor" -j "${NATJOIN_FUZZ_BUILD_JOBS:-4}" --target $targets >/dev/null
done
for target in $targets; do
  ln -sf "asan/fuzz/$target" "$build/$target"
  ln -sf "tsan/fuzz/$target" "$build/${target}_tsan"
done
for target in $targets; do
  for binary in "$target" "${target}_tsan"; do
    [ -x "$build/$binary" ] || { echo "fuzz/build.sh: $binary was not built" >&2; exit 1; }
    echo "$build/$binary"
  done
done
