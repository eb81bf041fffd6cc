#!/usr/bin/env bash
# Sets up the machine, builds, and runs the main job as far as it exists:
# one whole host-peer session. The host peer builds a region, starts the
# renderer with "--region 3 --tarnHandle F", completes the handshake and
# writes a fence round trip into FIFO A (InsertFence 1, SyncFence 1); the
# renderer flushes, publishes 1 at region offset 0x38 and notifies the
# host. The heartbeat goes on for a few seconds while the host peer prints
# every log line the renderer forwards through FIFO B, then it sends the
# exit signal; the renderer tears down in order. The session's whole log
# goes to session.log beside the frame; the console shows a few lines of
# what it did.
#
# In the same session a surface makes a round trip: a 32x32 R8G8B8A8_UNORM
# surface is defined, filled inline through FIFO A, an 8x8 box of it is
# overwritten from a data buffer, and the whole image is read back into
# another data buffer before fence 2; the host peer writes those bytes to a
# file, which must equal the image the host expects byte for byte.
#
# The session runs the shipped renderjail-debug with the Vulkan renderer on
# the software device (lavapipe). The host names the device in its
# settings; "--config" names it as well, as the launcher does.
#
# A second session draws a frame (build/bin/demoframe): a 256x256 target with
# a depth buffer, hand-assembled shaders and three triangles, the last one
# blended over the others, with the validation layer on. The frame is read
# back, checked against the Direct3D rasterisation rules and written as
# PNG beside the session's log, in RJ_DEMO_OUT (default build/demo).
#
# A third session draws a legacy frame (build/bin/demolegacyframe): two
# lit, textured, fogged meshes of a legacy context, one through the fixed
# function and one through shader model 2 shaders, checked against the
# Direct3D 9 rules and written as a second PNG in the same folder.
set -euo pipefail
source "$(dirname "$0")/setup.sh"
rj_install_packages
cd "$RJ_ROOT"
rj_build build
echo "renderjail programs built in build/bin:"
ls build/bin | grep -E '^renderjail'

seconds=${RJ_DEMO_SECONDS:-4}
frameDir=${RJ_DEMO_OUT:-$RJ_ROOT/build/demo}
mkdir -p "$frameDir"
work=$(mktemp -d /tmp/renderjail-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT
# Two control records {u32 id 0, u32 command} + u32 value, little-endian:
# InsertFence (11) with value 1, then SyncFence (12) with value 1.
printf '\x00\x00\x00\x00\x0b\x00\x00\x00\x01\x00\x00\x00' > "$work/fence.rec"
printf '\x00\x00\x00\x00\x0c\x00\x00\x00\x01\x00\x00\x00' >> "$work/fence.rec"

# The surface round trip (little-endian words, packed as FIFO A carries them):
#   DefineGBSurface_v3 (1239, 13 words): sid 1, flags BIND_SHADER_RESOURCE,
#     format 68, 1 mip, single-sampled, 32x32x1, 1 slice;
#   UploadEntireImage (control 1): image {1, 0, 0}, 4096 bytes that follow;
#   SandboxUploadPartialImage (control 73): box (12, 4) 8x8 in format 68,
#     pitches 32 and 256, 256 bytes from the data buffer at 8 MiB;
#   SandboxDownloadEntireImage (control 65): 4096 bytes into the data buffer at 16 MiB;
#   InsertFence 2, SyncFence 2.
# The expected image: the inline pattern with the box's rows replaced.
perl -e '
   my ($rec, $box, $want) = @ARGV;
   my @image = map { ($_ * 7 + 3) & 255 } 0 .. 4095;
   my @patch = map { 255 - $_ } 0 .. 255;
   my $handle = sub { pack("VV", (($_[0] << 8) | 1) & 0xFFFFFFFF, $_[0] >> 24) };
   open(my $r, ">:raw", $rec) or die; open(my $b, ">:raw", $box) or die;
   open(my $w, ">:raw", $want) or die;
   print $r pack("V*", 1239, 13, 1, 1 << 23, 0, 68, 1, 0, 0, 0, 0, 32, 32, 1, 1);
   print $r pack("V*", 0, 1, 1, 0, 0, 4096), pack("C*", @image);
   print $r pack("V*", 0, 73, 1, 0, 0), pack("C", 0), pack("V*", 12, 4, 0, 8, 8, 1, 68, 32, 256, 256),
            $handle->(8 << 20);
   print $r pack("V*", 0, 65, 1, 0, 0), $handle->(16 << 20), pack("V", 4096);
   print $r pack("V*", 0, 11, 2, 0, 12, 2);
   print $b pack("C*", @patch);
   for my $y (0 .. 7) {
      splice(@image, ((4 + $y) * 32 + 12) * 4, 32, @patch[$y * 32 .. $y * 32 + 31]);
   }
   print $w pack("C*", @image);
' "$work/surface.rec" "$work/box.bin" "$work/expected.bin"

echo
echo "== host-peer session: handshake, InsertFence 1, SyncFence 1, a surface round trip, ${seconds} s of heartbeat, exit (in $work)"
status=0
lvp_icd=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json
if [ -z "${VK_ICD_FILENAMES:-}" ] && [ -f "$lvp_icd" ]; then
   export VK_ICD_FILENAMES="$lvp_icd"
fi
(cd "$work" && "$RJ_ROOT/build/bin/hostpeer" --region 3 --records "$work/fence.rec" \
   --records "$work/surface.rec" --data "$((8 << 20))=$work/box.bin" \
   --dump "$((16 << 20)):4096=$work/readback.bin" \
   --set qel.vk.forceDevice=llvmpipe --exit-after "$seconds" --timeout 60 \
   "$RJ_ROOT/build/bin/renderjail-debug" --config qel.vk.forceDevice=llvmpipe) \
   > "$work/session.log" 2>&1 || status=$?
cp "$work/session.log" "$frameDir/session.log"
echo "== renderer exit status: $status; $(wc -l < "$work/session.log") log lines in $frameDir/session.log"
if grep -q "QELRenderMain: Found Full Renderer: VKRenderer" "$work/session.log"; then
   echo "== renderer: the Vulkan renderer on $(grep -o "Name: '[^']*'" "$work/session.log" | head -1)"
else
   echo "== renderer: the Vulkan renderer did not start"
   status=1
fi
if grep -q "published fences 0x30=0 0x38=2 0x40=0" "$work/session.log"; then
   echo "== fence round trip: fences 1 and 2 inserted by the host, published at 0x38, host notified"
else
   echo "== fence round trip: fence 2 was not published"
   status=1
fi
if cmp -s "$work/expected.bin" "$work/readback.bin"; then
   echo "== surface round trip: 32x32 R8G8B8A8_UNORM filled inline and from a data buffer, read back byte for byte"
else
   echo "== surface round trip: the image read back differs from the one written"
   status=1
fi

echo
echo "== host-peer session: a frame of three triangles with depth and blending, read back as PNG"
"$RJ_ROOT/build/bin/demoframe" --program renderjail-debug --out "$frameDir" || status=1

echo
echo "== host-peer session: a legacy frame, a lit, textured, fogged mesh through the fixed function and one through shaders, read back as PNG"
"$RJ_ROOT/build/bin/demolegacyframe" --program renderjail-debug --out "$frameDir" || status=1
exit "$status"
