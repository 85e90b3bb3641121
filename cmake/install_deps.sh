#!/usr/bin/env bash
# Installs, with apt-get, the packages the build and the tests need that are not installed yet.
# Nothing is downloaded when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache qt6-base-dev libbz2-dev zlib1g-dev libssl-dev
  libmspack-dev libarchive-dev libdeflate-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format
  xvfb xauth fonts-dejavu-core zip unzip p7zip-full libarchive-tools arj jlha-utils lhasa gcab
  cabextract sharutils python3 locales pigz xz-utils zstd bzip2 tmux
  liblzma-dev libzstd-dev
  time bc
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

sudo_cmd=()
can_install=1
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    can_install=0
  fi
fi
# The French locale the screenshots and the locale tests use, generated once.
ensure_french_locale() {
  if locale -a 2>/dev/null | grep -qix 'fr_FR\.utf-\?8'; then
    return 0
  fi
  if [ "$can_install" -eq 0 ]; then
    echo "warning: the fr_FR.UTF-8 locale is missing and this user cannot generate it" >&2
    return 0
  fi
  echo "Generating the fr_FR.UTF-8 locale"
  if [ -f /etc/locale.gen ] && grep -q '^# *fr_FR.UTF-8 UTF-8' /etc/locale.gen; then
    "${sudo_cmd[@]}" sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^fr_FR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'fr_FR.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${sudo_cmd[@]}" locale-gen >/dev/null
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_french_locale
  exit 0
fi

if [ "$can_install" -eq 0 ]; then
  echo "error: packages are missing (${missing[*]}) and this user cannot install them" >&2
  exit 1
fi
echo "Installing missing packages: ${missing[*]}"
if ! "${sudo_cmd[@]}" apt-get update -qq; then
  echo "error: apt-get update failed" >&2
  exit 1
fi
if ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
     --no-install-recommends "${missing[@]}"; then
  echo "error: apt-get install of ${missing[*]} failed" >&2
  exit 1
fi
ensure_french_locale
