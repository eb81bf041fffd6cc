#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job as far as it exists:
# one whole host-peer session. The host peer builds a region, starts the
# renderer with "--region 3 --tarnHandle F", completes the handshake, keeps
# the heartbeat going for a few seconds while it prints every log line the
# renderer forwards through FIFO B, then sends the exit signal; the renderer
# tears down in order.
#
# Until the Vulkan renderer exists, the session runs renderjail-test: the
# debug program with the test renderer in the Vulkan renderer's place.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
rj_install_packages
cd "$RJ_ROOT"
rj_build build
echo "renderjail programs built in build/bin:"
ls build/bin | grep -E '^renderjail'

seconds=${RJ_DEMO_SECONDS:-4}
work=$(mktemp -d /tmp/renderjail-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
echo
echo "== host-peer session: handshake, ${seconds} s of heartbeat, exit (in $work)"
status=0
(cd "$work" && "$RJ_ROOT/build/bin/hostpeer" --region 3 --exit-after "$seconds" --timeout 60 \
   "$RJ_ROOT/build/bin/renderjail-test") || status=$?
echo "== renderer exit status: $status"
exit "$status"
