/*
 * demoframe: draws one frame through the shipped renderer and writes it as
 * a PNG file beside the session's log.
 *
 *   demoframe [--program NAME] [--out DIR]
 *
 * Under the host peer, NAME (default renderjail-debug, beside this
 * program) runs with the Vulkan renderer on the software device and the
 * validation layer on. The host defines a 256x256 R8G8B8A8_UNORM target, a
 * depth buffer, a vertex buffer and a constant buffer, hand-assembled
 * vertex and pixel shaders and the state objects, then draws three
 * triangles: a green one in front, a red one behind it, and a yellow one
 * of alpha 0.5 blended over both. The frame is read back, compared with
 * the Direct3D rasterisation rules, and written to DIR/frame.png with the
 * forwarded log in DIR/frame.log (DIR defaults to the session's working
 * folder). Prints where both are and one line of the result; exits 0 when
 * the frame is right and the validation layer reported no warning or error.
 */
#include "tools/session/frameScene.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

using namespace framescene;

constexpr int kTimeoutMs = 60000;
/* Large enough to be looked at. */
constexpr uint32 kFrameSize = 256;

std::vector<Vertex>
Triangle(const float (&xy)[6], float z, const float (&color)[4])
{
   std::vector<Vertex> out;
   for (int i = 0; i < 3; i++) {
      Vertex v = { { xy[2 * i], xy[2 * i + 1], z, 1 }, {} };
      std::memcpy(v.color, color, sizeof v.color);
      out.push_back(v);
   }
   return out;
}

void
Usage(void)
{
   fprintf(stderr, "usage: demoframe [--program NAME] [--out DIR]\n");
}

}  // namespace

int
main(int argc, char **argv)
{
   std::string program = "renderjail-debug";
   std::string out;
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
         program = argv[++i];
      } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
         out = argv[++i];
      } else {
         Usage();
         return 2;
      }
   }

   const float green[4] = { 0.1f, 0.8f, 0.2f, 1 };
   const float red[4] = { 0.9f, 0.1f, 0.1f, 1 };
   const float yellow[4] = { 1, 0.9f, 0, 0.5f };
   const float clear[4] = { 0.05f, 0.05f, 0.3f, 1 };
   const std::vector<Vertex> tris[3] = {
      Triangle({ -0.8f, -0.6f, 0.1f, 0.8f, 0.4f, -0.6f }, 0.25f, green),
      Triangle({ -0.4f, 0.6f, 0.8f, 0.5f, 0.0f, -0.8f }, 0.75f, red),
      Triangle({ -0.9f, 0.1f, 0.9f, 0.2f, -0.2f, -0.9f }, 0.1f, yellow),
   };
   Scene scene;
   scene.vs = VertexShader(true);
   scene.ps = ColorPS();
   scene.depth = true;
   scene.size = kFrameSize;
   scene.vpWidth = (float)kFrameSize;
   scene.blend = AlphaBlend();
   scene.constants = Bytes(16, 0);
   std::memcpy(scene.clear, clear, sizeof clear);
   for (const std::vector<Vertex> &t : tris) {
      scene.vertices.insert(scene.vertices.end(), t.begin(), t.end());
   }

   hostsession::HostSession session{ HostPeerOptions(), "renderjail-demo" };
   session.UseSoftwareDevice();
   if (!session.StartSession(program, {}, kTimeoutMs)) {
      fprintf(stderr, "demoframe: %s\n", session.Failure().c_str());
      return 1;
   }
   Bytes frame;
   const bool drawn = DrawScene(session, scene,
                                { dxrec::Cmd(dxrec::kDraw, { 3, 0 }), dxrec::Cmd(dxrec::kDraw, { 3, 3 }),
                                  dxrec::Cmd(dxrec::kDraw, { 3, 6 }) },
                                &frame, kTimeoutMs);
   const int status = session.ExitInOrder(kTimeoutMs);

   if (out.empty()) {
      out = session.workDir;
   }
   mkdir(out.c_str(), 0755);
   const std::string logPath = out + "/frame.log", pngPath = out + "/frame.png";
   std::ofstream(logPath) << session.Log();
   printf("log:   %s\n", logPath.c_str());
   if (!drawn) {
      fprintf(stderr, "demoframe: the session failed before the frame was read back\n");
      return 1;
   }
   if (!WritePng(pngPath, frame, kFrameSize)) {
      fprintf(stderr, "demoframe: cannot write %s\n", pngPath.c_str());
      return 1;
   }
   printf("frame: %s (%ux%u RGBA)\n", pngPath.c_str(), kFrameSize, kFrameSize);

   /* The reference: blend yellow over the nearer of green and red (or the clear colour). */
   std::string first;
   const uint32 wrong = CompareFrame(
      frame,
      [&](uint32 x, uint32 y) {
         const float size = (float)kFrameSize;
         const bool g = CoversPixel(tris[0].data(), 0, size, x, y, size);
         const bool r = CoversPixel(tris[1].data(), 0, size, x, y, size);
         const bool b = CoversPixel(tris[2].data(), 0, size, x, y, size);
         const float *under = g ? green : r ? red : clear;
         float c[4];
         for (int i = 0; i < 4; i++) {
            c[i] = b ? yellow[i] * yellow[3] + under[i] * (1 - yellow[3]) : under[i];
         }
         c[3] = b ? yellow[3] : under[3];
         return Unorm8(c);
      },
      1, &first, kFrameSize);
   const bool silent = !session.HasValidationMessage();
   printf("renderer exit status %d; %u of %u pixels differ from the reference%s%s; "
          "validation layer %s\n",
          status, wrong, kFrameSize * kFrameSize, wrong != 0 ? ", first: " : "", first.c_str(),
          silent ? "reported no warning or error" : "reported warnings or errors (see the log)");
   return status == 0 && wrong == 0 && silent ? 0 : 1;
}
