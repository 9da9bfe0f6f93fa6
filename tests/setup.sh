#!/usr/bin/env bash
# Installs with apt-get what the test command needs and this machine lacks (tests/needs.sh says
# what each stage needs), adding Debian's arm64 architecture for the aarch64 stage's libraries.
# Without root or apt-get it names what is missing and installs nothing. A package that cannot
# be had is named in one line, and the stage that needs it then fails saying so.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/needs.sh

mapfile -t missing < <(natjoin_missing build format suite mpi aarch64 package stress fuzz)
[ ${#missing[@]} -gt 0 ] || exit 0
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null; then
  echo "setup: missing ${missing[*]} (as root on Debian this script installs them)" >&2
  exit 0
fi
if printf '%s\n' "${missing[@]}" | grep -q ':arm64$'; then
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
fi
echo "setup: installing ${missing[*]}"
apt=(apt-get -qq -o DPkg::Lock::Timeout=600)
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp /tmp/natjoin-setup.XXXXXX)
trap 'rm -f "$log"' EXIT
"${apt[@]}" update >"$log" 2>&1 || echo "setup: apt-get update failed, installing from the lists at hand" >&2
if ! "${apt[@]}" install -y "${missing[@]}" >>"$log" 2>&1; then
  # One at a time, so that a package that cannot be had keeps none of the others out.
  for package in "${missing[@]}"; do
    "${apt[@]}" install -y "$package" >>"$log" 2>&1 || echo "setup: cannot install $package" >&2
  done
fi
