#!/usr/bin/env bash
# Installs the benchmark's peers and helpers: the sqlite3 CLI, GNU time and matplotlib (for the
# charts) from Debian packages (when missing), and DuckDB as the npm package @duckdb/node-api
# into bench/node_modules (it ships its own native library). Run as root, or with sudo available,
# for the Debian packages.
set -euo pipefail

bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=()
command -v sqlite3 >/dev/null || packages+=(sqlite3)
[[ -x /usr/bin/time ]] || packages+=(time)
/usr/bin/python3 -c 'import matplotlib' 2>/dev/null || packages+=(python3-matplotlib)  # the charts
if [[ ${#packages[@]} -gt 0 ]]; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "installing ${packages[*]} ..."
  $sudo apt-get update
  $sudo apt-get install -y "${packages[@]}"
else
  echo "sqlite3, GNU time and matplotlib are installed"
fi

if ! command -v npm >/dev/null; then
  echo "npm is missing (Debian package npm): DuckDB not installed; the benchmark will skip it" >&2
  exit 1
fi
version="$(npm view @duckdb/node-api version)"
echo "installing @duckdb/node-api $version into bench/node_modules ..."
npm install --prefix "$bench" --no-save --no-audit --no-fund "@duckdb/node-api@$version"
