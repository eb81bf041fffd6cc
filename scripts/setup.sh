#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Sourced by test.sh and demo.sh.
set -euo pipefail

RJ_PACKAGES=(cmake ninja-build g++ ccache libgtest-dev libbenchmark-dev zlib1g-dev
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers spirv-tools spirv-headers libpng-dev
  libvkd3d-dev vkd3d-compiler lld python3 universal-ctags)

rj_install_packages() {
  local missing=()
  for p in "${RJ_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
}

# Configures and builds a build folder: rj_build DIR [cmake options...]
# (the options also reach a folder configured before).
rj_build() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$RJ_ROOT" -B "$dir" -G Ninja "$@"
  elif [ $# -gt 0 ]; then
    cmake -S "$RJ_ROOT" -B "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$(nproc)"
}

RJ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/renderjail-ccache}
