#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job as far as it exists:
# a host-peer session with a fence round trip.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
rj_install_packages
cd "$RJ_ROOT"
rj_build build
echo "renderjail programs built in build/bin:"
ls build/bin | grep -E '^renderjail'

# The Vulkan renderer is not there yet, so the session runs renderjail-test,
# the debug program with the test renderer in its place.
work=$(mktemp -d /tmp/rj-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
# Two control records {u32 id 0, u32 command} + u32 value, little-endian:
# InsertFence (11) with value 1, then SyncFence (12) with value 1.
printf '\x00\x00\x00\x00\x0b\x00\x00\x00\x01\x00\x00\x00' > "$work/fence.rec"
printf '\x00\x00\x00\x00\x0c\x00\x00\x00\x01\x00\x00\x00' >> "$work/fence.rec"

echo
echo "Host-peer session: handshake, InsertFence 1, SyncFence 1, exit"
(cd "$work" && RJ_TEST_RENDERER_FENCES=immediate \
   "$RJ_ROOT/build/bin/hostpeer" --records "$work/fence.rec" --exit --timeout 30 \
   "$RJ_ROOT/build/bin/renderjail-test") | tee "$work/session.log"
grep -q "published fences 0x30=0 0x38=1 0x40=0; 1 notifications with HUXSignal_DrainFences" \
   "$work/session.log"
echo
echo "Fence round trip done: the host wrote fence 1, the renderer flushed it,"
echo "published 1 at region offset 0x38 and notified the host."
