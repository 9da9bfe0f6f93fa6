#!/bin/sh
# Builds the fuzz target: the tool's sources and the target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (clang 14). The driver's entry function is renamed so the target can
# call it once per input. Usage: fuzz/build.sh [BUILD_DIR]; prints the path of the binary.
# NATJOIN_SRC=DIR builds against the sources in DIR instead of src/.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-fuzz}
src=${NATJOIN_SRC:-$repo/src}  # another source tree, e.g. a snapshot of a commit
cxx=${CXX_FUZZ:-clang++-14}
command -v "$cxx" >/dev/null 2>&1 || cxx=clang++
rm -rf "$build/obj"
mkdir -p "$build/obj"
flags="-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all -I$src"

for source in "$src"/*.cpp; do
  name=$(basename "$source" .cpp)
  extra=-fsanitize=fuzzer-no-link
  [ "$name" = main ] && extra="$extra -Dmain=natjoinMain"
  "$cxx" $flags $extra -c "$source" -o "$build/obj/$name.o" &
  pids="${pids:-} $!"
done
# The target's own model is an oracle, not code under test: no coverage feedback from it.
"$cxx" $flags -Wall -Wextra -c "$repo/fuzz/fuzz_natjoin.cpp" \
  -o "$build/obj/fuzz_natjoin.o" &
pids="$pids $!"
for pid in $pids; do wait "$pid"; done
"$cxx" $flags -fsanitize=fuzzer "$build"/obj/*.o -o "$build/fuzz_natjoin"
echo "$build/fuzz_natjoin"
