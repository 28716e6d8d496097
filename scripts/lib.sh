#!/usr/bin/env bash
# Shell logic the scripts share; sourced, not run: . "$(dirname "$0")/lib.sh"
#   zav_as_root CMD...          runs CMD as root: directly when root, else through sudo
#   zav_jobs                    the build's job count: $ZAV_BUILD_JOBS, else every processor
#   zav_apt_install_missing P...  installs those of the Debian packages P that are not installed
#   zav_clang_version           the clang release the sanitizer and fuzz builds use, as
#                               CMakePresets.json names it (ZAV_CLANG_VERSION), so that the
#                               compiler, its runtimes and clang-format are the one release

zav_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

zav_jobs() {
  echo "${ZAV_BUILD_JOBS:-$(nproc)}"
}

# apt is shared with whatever else runs on the machine: wait for its lock rather than fail.
zav_apt_updated=0
zav_apt_update() {
  zav_as_root apt-get -o DPkg::Lock::Timeout=900 update
  zav_apt_updated=1
}

zav_apt_install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  ((zav_apt_updated)) || zav_apt_update
  zav_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y \
    --no-install-recommends "${missing[@]}"
}

zav_clang_version() {
  local presets version
  presets="$(dirname "${BASH_SOURCE[0]}")/../CMakePresets.json"
  version=$(sed -n 's/.*"ZAV_CLANG_VERSION": *"\([0-9][0-9]*\)".*/\1/p' "$presets" | head -n 1)
  if [ -z "$version" ]; then
    echo "lib.sh: no ZAV_CLANG_VERSION in $presets" >&2
    return 1
  fi
  echo "$version"
}
