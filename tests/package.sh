#!/usr/bin/env bash
# Makes the Debian package from a release build tree, lists it, checks it with lintian, installs
# it and runs the shipped example with the installed binary, whose output must be the build's
# own. CI (CI=true, as root) installs it with dpkg and removes it again at the end if it was not
# installed before; anywhere else the package is unpacked into a temporary folder and run from
# there, leaving the system as it was.
# Usage: tests/package.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
source tests/needs.sh
natjoin_require package

work=$(mktemp -d /tmp/natjoin-package.XXXXXX)
rm -f "$build"/natjoin_*.deb
if ! (cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log" >&2
  exit 1
fi
deb=$(ls "$build"/natjoin_*.deb)
dpkg-deb -c "$deb"
dpkg-deb -f "$deb" Package Version Architecture Maintainer Depends
# Debian's checks of a package: an error fails the stage; warnings and notes are shown.
lintian --allow-root "$deb"

installedHere=false
cleanup() {
  rm -rf "$work"
  if $installedHere; then dpkg -r natjoin >/dev/null; fi
}
trap cleanup EXIT

if [ "${CI:-}" = true ] && [ "$(id -u)" = 0 ]; then
  dpkg -s natjoin >/dev/null 2>&1 || installedHere=true
  dpkg -i "$deb" >/dev/null
  root=
else
  dpkg-deb -x "$deb" "$work/root"
  root=$work/root
fi
installed=$root/usr/bin/natjoin
for page in natjoin.1.gz natjoin-csv.1.gz; do
  [ -f "$root/usr/share/man/man1/$page" ] || { echo "package: no $page" >&2; exit 1; }
done
"$installed" examples/emp_dept.txt "$work/installed.txt"
"$build/natjoin" examples/emp_dept.txt "$work/built.txt"
cmp "$work/installed.txt" "$work/built.txt"
"$root/usr/bin/natjoin-csv" "$work/result.csv" examples/csv/emp.csv examples/csv/dept.csv
cmp "$work/result.csv" examples/csv/result.csv
echo "package $(basename "$deb"): $installed and natjoin-csv run the shipped examples"
