/*
 * The frame of the frame benchmark drawn by a plain Vulkan program in the
 * benchmark's own process, as the baseline a renderer session is compared
 * with: the loader opened at run time, the software device (lavapipe), no
 * layers, a 64x64 R8G8B8A8_UNORM target cleared to (0, 0, 0, 1) in a
 * render pass, one triangle of two float4 attributes (position and colour,
 * 32 bytes a vertex), a vertex shader that adds the first vector of a
 * dynamic uniform buffer to the position and a fragment shader that writes
 * the colour. Each draw binds its own 256-byte block of the uniform buffer
 * by its dynamic offset; with `upload` the draw first writes its bytes
 * into that block (the buffer is host-visible and coherent). A frame is
 * recorded into one command buffer, submitted and waited for with a fence.
 *
 * With `pixelConstants` the fragment shader sees the uniform buffer too and
 * writes its second vector in place of the colour: each draw's block then
 * holds its offset and its colour (eight floats), and every draw changes a
 * constant the pixel stage reads.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <memory>
#include <string>
#include <vector>

namespace directframe {

struct Device;

/* Timings of one frame, in seconds. */
struct FrameTimes {
   double record = 0;   /* this thread's CPU time recording the draws (from the first bind on) */
   double cpu = 0;      /* the process's CPU time for the whole frame */
   double wall = 0;     /* record, submit and wait */
};

class Frame {
public:
   /* Opens the device and builds everything; Error() says why when it could not. */
   Frame(uint32 draws, const float (&triangle)[3][8],
         const std::vector<std::vector<float>> &offsets, uint32 blockBytes,
         bool pixelConstants = false);
   ~Frame();
   Frame(const Frame &) = delete;
   Frame &operator=(const Frame &) = delete;

   const std::string &Error() const { return error_; }
   /* Records, submits and waits for one frame; FALSE on a Vulkan error. */
   bool Draw(bool upload, FrameTimes *times);
   /* The target's 64x64 RGBA8 bytes, rows from the top; empty on a Vulkan error. */
   std::vector<uint8> ReadBack();

private:
   std::unique_ptr<Device> d_;
   std::string error_;
};

} // namespace directframe
