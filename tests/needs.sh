# shellcheck shell=bash
# What each stage of the test command needs, and the Debian package that brings it; sourced by
# tests/setup.sh, which installs what is missing, and by every stage, which names in one line
# what it lacks. A line is "STAGE CHECK PACKAGE": CHECK is a command on the PATH or a file
# (a pattern allowed); "build" is needed by every stage that compiles, "mpi" by those that build
# natjoin-mpi and run its tests (the host's stages, not the aarch64 cross build).
natjoin_needs() {
  local arm64=/usr/lib/aarch64-linux-gnu
  cat <<TABLE
build cmake cmake
build g++ g++
build git git
build /usr/include/libdeflate.h libdeflate-dev
build /usr/include/zstd.h libzstd-dev
format clang-format clang-format
format python3 python3
suite /usr/include/gtest/gtest.h libgtest-dev
suite /usr/include/sqlite3.h libsqlite3-dev
mpi /usr/lib/$(uname -m)-linux-gnu/openmpi/include/mpi.h libopenmpi-dev
mpi mpirun openmpi-bin
aarch64 aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
aarch64 qemu-aarch64 qemu-user
aarch64 $arm64/libgtest.a libgtest-dev:arm64
aarch64 $arm64/libsqlite3.so libsqlite3-dev:arm64
aarch64 $arm64/libdeflate.so libdeflate-dev:arm64
aarch64 $arm64/libzstd.so libzstd-dev:arm64
aarch64 $arm64/libstdc++.so.6 libstdc++6:arm64
package dpkg-shlibdeps dpkg-dev
package file file
package lintian lintian
stress python3 python3
stress /usr/bin/time time
fuzz clang++ clang
fuzz /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-$(uname -m).a libclang-rt-14-dev
TABLE
}

# True when CHECK, a command or a file pattern, is there.
natjoin_has() {
  if [[ $1 == /* ]]; then compgen -G "$1" >/dev/null; else command -v "$1" >/dev/null; fi
}

# The packages that the given stages lack, one a line.
natjoin_missing() {
  local stage check package
  while read -r stage check package; do
    for wanted in "$@"; do
      if [ "$stage" = "$wanted" ] && ! natjoin_has "$check"; then echo "$package"; fi
    done
  done < <(natjoin_needs) | sort -u
}

# Fails with one line when STAGE, or the stages it stands for after it, lack a package.
natjoin_require() {
  local label=$1 missing
  missing=$(natjoin_missing "$@" | tr '\n' ' ')
  if [ -n "$missing" ]; then
    echo "$label stage: missing ${missing% } (bash tests/setup.sh installs them as root)" >&2
    return 1
  fi
}
