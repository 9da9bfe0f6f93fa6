#!/bin/sh
# Builds the fuzz targets with libFuzzer (clang 14), each twice: with AddressSanitizer and
# UndefinedBehaviorSanitizer, and with ThreadSanitizer (the `_tsan` binaries):
#   fuzz_natjoin  the whole tool on files: the driver, its entry function renamed so the target
#                 can call it once per input;
#   fuzz_library  the library below the driver, in memory, with threads and sharing thresholds
#                 chosen by the input's first bytes.
# Usage: fuzz/build.sh [BUILD_DIR]; prints the paths of the binaries, one a line.
# NATJOIN_SRC=DIR builds against the sources in DIR instead of src/.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-fuzz}
src=${NATJOIN_SRC:-$repo/src}  # another source tree, e.g. a snapshot of a commit
cxx=${CXX_FUZZ:-clang++-14}
command -v "$cxx" >/dev/null 2>&1 || cxx=clang++
common="-std=c++20 -g -O1 -fno-omit-frame-pointer -I$src -I$repo/tests/support -I$repo/fuzz"
asan="-fsanitize=address,undefined -fno-sanitize-recover=all"
tsan="-fsanitize=thread"

# One compile command a line, run eight at a time.
commands=$build/compile-commands
rm -rf "$build/obj-asan" "$build/obj-tsan" "$build/obj"
rm -f "$build"/fuzz_natjoin "$build"/fuzz_library "$build"/fuzz_natjoin_tsan "$build"/fuzz_library_tsan
mkdir -p "$build/obj-asan" "$build/obj-tsan"
: >"$commands"
for flavor in asan tsan; do
  eval "flags=\"$common \$$flavor\""
  obj=$build/obj-$flavor
  # natjoin-csv and natjoin-mpi are executables of their own: not part of natjoin.
  for source in $(find "$src" -name "*.cpp" -not -path "*/csv/*" -not -path "*/mpi/*" | sort); do
    name=$(basename "$source" .cpp)
    extra=-fsanitize=fuzzer-no-link
    [ "$name" = main ] && extra="$extra -Dmain=natjoinMain"
    echo "$cxx $flags $extra -c $source -o $obj/$name.o" >>"$commands"
  done
  # The targets and their model are the oracle, not code under test: no coverage feedback.
  for source in "$repo"/fuzz/fuzz_natjoin.cpp "$repo"/fuzz/fuzz_library.cpp \
    "$repo"/fuzz/input_model.cpp "$repo"/tests/support/reference_join.cpp; do
    echo "$cxx $flags -Wall -Wextra -c $source -o $obj/$(basename "$source" .cpp).o" >>"$commands"
  done
done
xargs -P 8 -I COMMAND sh -c 'COMMAND' <"$commands"

for flavor in asan tsan; do
  eval "flags=\"$common \$$flavor\""
  obj=$build/obj-$flavor
  suffix=$([ "$flavor" = tsan ] && echo _tsan || true)
  library=$(ls "$obj"/*.o | grep -v -e /main.o -e /fuzz_natjoin.o -e /fuzz_library.o)
  # shellcheck disable=SC2086
  "$cxx" $flags -fsanitize=fuzzer $library "$obj/main.o" "$obj/fuzz_natjoin.o" \
    -o "$build/fuzz_natjoin$suffix" &
  # shellcheck disable=SC2086
  "$cxx" $flags -fsanitize=fuzzer $library "$obj/fuzz_library.o" -o "$build/fuzz_library$suffix" &
done
wait
for binary in fuzz_natjoin fuzz_library fuzz_natjoin_tsan fuzz_library_tsan; do
  [ -x "$build/$binary" ] || { echo "fuzz/build.sh: $binary was not built" >&2; exit 1; }
  echo "$build/$binary"
done
