#!/usr/bin/env bash
# Installs, with apt-get, the packages the build and the tests need that are not installed yet.
# Nothing is downloaded when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache qt6-base-dev libbz2-dev zlib1g-dev libssl-dev
  libmspack-dev libarchive-dev libdeflate-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  xvfb xauth fonts-dejavu-core zip unzip p7zip-full libarchive-tools arj jlha-utils lhasa gcab
  cabextract sharutils python3
  liblzma-dev libzstd-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "error: packages are missing (${missing[*]}) and this user cannot install them" >&2
    exit 1
  fi
fi
if ! "${sudo_cmd[@]}" apt-get update -qq; then
  echo "error: apt-get update failed" >&2
  exit 1
fi
if ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
     --no-install-recommends "${missing[@]}"; then
  echo "error: apt-get install of ${missing[*]} failed" >&2
  exit 1
fi
