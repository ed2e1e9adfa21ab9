#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking Kendrivel needs.
# Idempotent: it asks dpkg first and calls apt-get only for what is missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git clang-format
  # libraries
  libsqlite3-dev nlohmann-json3-dev libfmt-dev libspdlog-dev libboost1.81-dev
  libarchive-dev zlib1g-dev libssl-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 util-linux
  zip unzip 7zip zstd xz-utils bzip2 python3 fd-find plocate findutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi
