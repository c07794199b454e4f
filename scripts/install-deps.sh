#!/usr/bin/env bash
# Installs what the build and the test suites need and is not on the machine yet.
# Safe to run again: packages already present are skipped, npm ci runs only when
# the lock file changed since the last install.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build tools
  build-essential cmake ninja-build pkg-config clang-14 lld-14 llvm-14
  # engine to WebAssembly (clang's wasm32 target)
  wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  # engine: Unicode Character Database for the lower-casing tables
  unicode-data
  # native shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libcurl4-openssl-dev
  nlohmann-json3-dev libbrotli-dev brotli libsqlite3-dev sqlite3 ca-certificates
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus dbus-x11
  gnome-keyring libsecret-tools chromium python3 openssl curl xdg-utils
  # the PDF export test reads the converter stand-in's answer with a PDF reader
  poppler-utils
  xdotool imagemagick
  # static checks: the C++ formatting check
  clang-format
  # time zone data: the engine tests read protocol dates as local time in pinned zones
  tzdata
  libclang-rt-14-dev
)

# One query for every package (a query each takes seconds in all): whatever it does not report
# as installed is missing.
installed=" $({ dpkg-query -W -f='${Package}=${Status}\n' "${packages[@]}" 2>/dev/null || true; } |
  sed -n 's/=install ok installed$//p' | tr '\n' ' ')"
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq || true
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! command -v node >/dev/null 2>&1; then
  echo "install-deps: Node.js is missing; installing Debian's nodejs and npm"
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi

# npm ci for every package folder whose lock file is newer than its last install.
for dir in "$root" ; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.install-stamp"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    echo "install-deps: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
done
