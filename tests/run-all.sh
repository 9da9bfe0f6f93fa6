#!/usr/bin/env bash
# The test command. Installs what the machine lacks (tests/setup.sh), checks the sources' layout,
# then runs every stage of tests/stages.sh: the test suite on a release build, on a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, on one with ThreadSanitizer, on one without
# the vector unit and on a cross build for aarch64 under qemu-user; the Debian package and the
# stress inputs on the release build; a bounded fuzzing run. The stages that do not need each
# other run side by side and share the CPUs (NATJOIN_JOBS, default all); the fuzzing run comes
# last and alone, as it fuzzes for a set time. A stage writes its output to build-logs/STAGE.log
# and prints one line, and the end of its log when it fails. Any failure, or any sanitizer
# report, fails the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/needs.sh
jobs=${NATJOIN_JOBS:-$(nproc)}
lanes=5  # the groups of stages that run side by side below
share=$(((jobs + lanes - 1) / lanes))
logs=build-logs
start=$SECONDS
rm -rf "$logs"
mkdir -p "$logs"

bash tests/setup.sh
natjoin_require format build
# The sources as the committed .clang-format lays them out: a difference fails the run first.
bash tests/format.sh
python3 tests/layers.py  # src/ includes run from a layer to the ones below it only

# Runs one stage with its output in its log and prints how it went; its result is also left in
# $logs/STAGE.result for the count at the end.
stage() {
  local name=$1 start=$SECONDS status=0
  NATJOIN_JOBS=$share bash tests/stages.sh "$name" >"$logs/$name.log" 2>&1 || status=$?
  local took="$(((SECONDS - start) / 60))m$(((SECONDS - start) % 60))s"
  if [ $status = 0 ]; then
    touch "$logs/$name.passed"
    echo "$name: passed in $took"
  else
    { echo "$name: FAILED in $took; the end of $logs/$name.log:"; tail -n 25 "$logs/$name.log"; } >&2
    return 1
  fi
}
# Stages one after another, each only when the one before it passed.
inTurn() {
  for name in "$@"; do stage "$name" || break; done
}

inTurn release package stress &
stage sanitize &
stage tsan &
stage nosimd &
stage aarch64 &
wait
share=$jobs
stage fuzz || true

failed=()
for name in release package stress sanitize tsan nosimd aarch64 fuzz; do
  [ -f "$logs/$name.passed" ] || failed+=("$name")
done
took="$(((SECONDS - start) / 60))m$(((SECONDS - start) % 60))s"
# Each stage's test counts, then the stages' own, as plain closing lines.
for name in release sanitize tsan nosimd aarch64; do
  counts=$(grep -h 'tests passed, .* tests failed out of' "$logs/$name.log" 2>/dev/null | tail -n 1)
  [ -z "$counts" ] || echo "$name: $counts"
done
echo "stages: $((8 - ${#failed[@]})) passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "checks failed after $took: ${failed[*]} (logs in $logs/)" >&2
  exit 1
fi
echo "all checks passed in $took"
