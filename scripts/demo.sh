#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job as far as it exists.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
rj_install_packages
cd "$RJ_ROOT"
rj_build build
echo "renderjail programs built in build/bin:"
ls build/bin | grep -E '^renderjail'
