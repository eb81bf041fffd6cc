#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job as far as it exists:
# one whole host-peer session. The host peer builds a region, starts the
# renderer with "--region 3 --tarnHandle F", completes the handshake and
# writes a fence round trip into FIFO A (InsertFence 1, SyncFence 1); the
# renderer flushes, publishes 1 at region offset 0x38 and notifies the
# host. The heartbeat goes on for a few seconds while the host peer prints
# every log line the renderer forwards through FIFO B, then it sends the
# exit signal; the renderer tears down in order.
#
# The session runs the shipped renderjail-debug with the Vulkan renderer on
# the software device (lavapipe). The host names the device in its
# settings; "--config" names it as well, as the launcher does.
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
# Two control records {u32 id 0, u32 command} + u32 value, little-endian:
# InsertFence (11) with value 1, then SyncFence (12) with value 1.
printf '\x00\x00\x00\x00\x0b\x00\x00\x00\x01\x00\x00\x00' > "$work/fence.rec"
printf '\x00\x00\x00\x00\x0c\x00\x00\x00\x01\x00\x00\x00' >> "$work/fence.rec"

echo
echo "== host-peer session: handshake, InsertFence 1, SyncFence 1, ${seconds} s of heartbeat, exit (in $work)"
status=0
lvp_icd=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
if [ -z "${VK_ICD_FILENAMES:-}" ] && [ -f "$lvp_icd" ]; then
   export VK_ICD_FILENAMES="$lvp_icd"
fi
(cd "$work" && "$RJ_ROOT/build/bin/hostpeer" --region 3 --records "$work/fence.rec" \
   --set qel.vk.forceDevice=llvmpipe --exit-after "$seconds" --timeout 60 \
   "$RJ_ROOT/build/bin/renderjail-debug" --config qel.vk.forceDevice=llvmpipe) \
   | tee "$work/session.log" || status=$?
echo "== renderer exit status: $status"
if grep -q "QELRenderMain: Found Full Renderer: VKRenderer" "$work/session.log"; then
   echo "== renderer: the Vulkan renderer on $(grep -o "Name: '[^']*'" "$work/session.log" | head -1)"
else
   echo "== renderer: the Vulkan renderer did not start"
   status=1
fi
if grep -q "published fences 0x30=0 0x38=1 0x40=0; 1 notifications with HUXSignal_DrainFences" \
      "$work/session.log"; then
   echo "== fence round trip: fence 1 inserted by the host, published at 0x38, host notified"
else
   echo "== fence round trip: fence 1 was not published"
   status=1
fi
exit "$status"
