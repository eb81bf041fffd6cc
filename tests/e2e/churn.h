/*
 * Object churn in one renderer session, for the churn benchmark and its
 * shorter test: a DX context (framescene's, with a depth buffer and a
 * triangle) defines and destroys one object of a kind again and again (or
 * only clears its render target), with a fence every so many cycles or
 * none, and the renderer's memory is read from /proc at the start, at a
 * fifth of the run and at its end.
 */
#pragma once

#include "tools/session/frameScene.h"

#include <fstream>
#include <string>
#include <vector>

namespace churn {

using namespace dxrec;
using hostrec::Bytes;

/*
 * What the renderer's own memory may grow by after the first fifth of a
 * run. Work the device has not finished holds memory too: up to 32
 * submitted command buffers of up to 256 destroyed objects each, about
 * 12 MB in a view churn, more of it the further the device lags behind
 * (under load). That part stays the same whatever the number of cycles,
 * but when a run reaches its deepest point depends on the machine, so the
 * bound leaves room for all of it. An object that leaks 200 bytes still
 * fails it: 24 MB over the 120,000 cycles after a fifth of the test's runs.
 */
constexpr double kBoundMB = 16.0;
/* Ids of the churned objects, apart from those the scene defines. */
constexpr uint32 kId = 60, kShaderId = 50;

struct Kind {
   const char *name;
   Bytes (*cycle)();
   uint32 fenceEvery; /* cycles between fences; 0: none until the end */
   /*
    * No fence at all before the end: the scene's triangle is drawn and
    * left unfenced, and the memory is read once FIFO A is empty.
    */
   bool neverFenced = false;
};

inline Bytes
Cat(std::initializer_list<Bytes> parts)
{
   Bytes out;
   for (const Bytes &p : parts) {
      hostrec::Append(&out, p);
   }
   return out;
}

inline Bytes
RenderTargetViewCycle()
{
   return Cat({ Cmd(kDefineRenderTargetView, { kId, framescene::kRTSid, SVGA3D_R8G8B8A8_UNORM, 3,
                                               0, 0, 1 }),
                Cmd(kClearRenderTargetView, { kId, 0, 0, 0, 0 }),
                Cmd(kDestroyRenderTargetView, { kId }) });
}

/* The scene's own render-target view (its context's first id) cleared; nothing is destroyed. */
inline Bytes
ClearCycle()
{
   return Cmd(kClearRenderTargetView, { 1 + (framescene::Scene().cid - 1) * 10, 0, 0, 0, 0 });
}

/* A render-target view defined and destroyed, unused. */
inline Bytes
UnusedRenderTargetViewCycle()
{
   return Cat({ Cmd(kDefineRenderTargetView, { kId, framescene::kRTSid, SVGA3D_R8G8B8A8_UNORM, 3,
                                               0, 0, 1 }),
                Cmd(kDestroyRenderTargetView, { kId }) });
}

inline Bytes
ShaderResourceViewCycle()
{
   return Cat({ Cmd(kDefineShaderResourceView,
                    { kId, framescene::kRTSid, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1, 1 }),
                Cmd(kDefineShaderResourceView + 1, { kId }) });
}

inline Bytes
DepthStencilViewCycle()
{
   return Cat({ Cmd(kDefineDepthStencilView,
                    { kId, framescene::kDepthSid, SVGA3D_D32_FLOAT, 3, 0, 0, 1, 0 }),
                Cmd(kClearDepthStencilView, { 1, kId, framescene::FloatWord(1.0f) }),
                Cmd(kDefineDepthStencilView + 1, { kId }) });
}

inline Bytes
ElementLayoutCycle()
{
   return Cat({ ElementLayout(kId, { 0, 1 }), Cmd(kDefineElementLayout + 1, { kId }) });
}

template <uint32 kDefine, Bytes (*kDefinition)()>
Bytes
StateCycle()
{
   return Cat({ DefineState(kDefine, kId, kDefinition()), Cmd(kDefine + 1, { kId }) });
}

/* Queries are defined and destroyed through the host's control records. */
inline Bytes
QueryCycle()
{
   constexpr uint32 kOcclusion = 0;
   const uint32 define[4] = { framescene::Scene().cid, kId, kOcclusion, 0 };
   return Cat({ hostrec::Control(QELREPLAY_CONTROL_DEFINE_DXQUERY, define,
                                 Bytes(SVGA3dUtil_QueryResultSize(kOcclusion), 0)),
                hostrec::Control(QELREPLAY_CONTROL_DESTROY_DXQUERY, kId) });
}

/* A render target defined, cleared through a view and destroyed. */
inline Bytes
SurfaceCycle()
{
   return Cat({ hostrec::DefineV3(kId, SVGA3D_R8G8B8A8_UNORM,
                                  SVGA3D_SURFACE_BIND_RENDER_TARGET |
                                     SVGA3D_SURFACE_BIND_SHADER_RESOURCE,
                                  1, { 16, 16, 1 }),
                Cmd(kDefineRenderTargetView, { kId, kId, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1 }),
                Cmd(kClearRenderTargetView, { kId, 0, 0, 0, 0 }),
                Cmd(kDestroyRenderTargetView, { kId }), hostrec::Destroy(kId) });
}

inline Bytes
ShaderCycle()
{
   static const Bytes program = framescene::ColorPS();
   return Cat({ DefineShader(kShaderId, kPixel, program),
                hostrec::Control(QELREPLAY_CONTROL_DESTROY_DXSHADER, kShaderId) });
}

/* A pixel shader defined, drawn with and destroyed; the scene's shader set again. */
inline Bytes
ShaderDrawCycle()
{
   static const Bytes program = framescene::ColorPS();
   return Cat({ DefineShader(kShaderId, kPixel, program), Cmd(kSetShader, { kShaderId, kPixel }),
                Cmd(kDraw, { 3, 0 }),
                hostrec::Control(QELREPLAY_CONTROL_DESTROY_DXSHADER, kShaderId) });
}

inline const std::vector<Kind> &
Kinds()
{
   static const std::vector<Kind> kinds = {
      { "render-target view", RenderTargetViewCycle, 0 },
      { "render-target view after an unfenced draw", UnusedRenderTargetViewCycle, 0, true },
      { "shader-resource view", ShaderResourceViewCycle, 0 },
      { "depth-stencil view", DepthStencilViewCycle, 0 },
      { "element layout", ElementLayoutCycle, 0 },
      { "blend state", StateCycle<kDefineBlendState, Blend>, 0 },
      { "depth-stencil state", StateCycle<kDefineDepthStencilState, DepthStencil>, 0 },
      { "rasterizer state", StateCycle<kDefineRasterizerState, Rasterizer>, 0 },
      { "sampler state", StateCycle<kDefineSamplerState, Sampler>, 0 },
      { "query", QueryCycle, 0 },
      { "surface", SurfaceCycle, 0 },
      { "shader", ShaderCycle, 0 },
      { "shader drawn, fenced", ShaderDrawCycle, 100 },
      { "clear", ClearCycle, 0 },
   };
   return kinds;
}

/* A field of /proc/<pid>/status in MiB ("VmHWM", "RssAnon"), or 0. */
inline double
StatusMB(pid_t pid, const char *field)
{
   std::ifstream status("/proc/" + std::to_string(pid) + "/status");
   std::string line;
   const std::string key = std::string(field) + ":";
   while (std::getline(status, line)) {
      if (line.rfind(key, 0) == 0) {
         return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
      }
   }
   return 0;
}

/*
 * The renderer's memory at one point: its maximum resident set, its own
 * (anonymous) resident memory, and its resident shared memory: the pages
 * of the shared region that FIFO A's records have brought in, which only
 * grow, up to FIFO A's 32 MB whatever the number of cycles.
 */
struct Sample {
   double peakMB = 0, ownMB = 0, sharedMB = 0;
   /*
    * The maximum resident set less the region's pages now resident. As
    * those never leave, it lies between the renderer's own and
    * file-backed memory now and the most they have been so far.
    */
   double OwnPeakMB() const { return peakMB - sharedMB; }
};

inline Sample
Measure(pid_t pid)
{
   return Sample{ StatusMB(pid, "VmHWM"), StatusMB(pid, "RssAnon"), StatusMB(pid, "RssShmem") };
}

struct Result {
   bool ok = false;
   std::string failure;
   Sample start, fifth, end;
   /* What the renderer's own memory grew by after the first fifth. */
   double GrowthMB() const { return end.ownMB - fifth.ownMB; }
   /* What its maximum resident set grew by after the first fifth, FIFO A's pages left out. */
   double PeakGrowthMB() const { return end.OwnPeakMB() - fifth.OwnPeakMB(); }
};

/* `cycles` cycles of `kind` in a fresh session, sent in batches of up to 1,000. */
inline Result
Churn(const Kind &kind, uint32 cycles)
{
   Result r;
   hostsession::HostSession session{ HostPeerOptions(), "rj-churn" };
   const char *program = getenv("RJ_CHURN_PROGRAM");
   program = program != nullptr ? program : "renderjail-debug";
   if (std::string(program) != hostsession::kTestProgram) {
      session.UseSoftwareDevice(false);
   }
   if (!session.StartSession(program)) {
      r.failure = session.Failure();
      return r;
   }
   framescene::Scene scene;
   scene.vs = framescene::VertexShader(false);
   scene.ps = framescene::ColorPS();
   scene.depth = true;
   scene.vertices = { { { -1, -1, 0, 1 }, { 1, 0, 0, 1 } },
                      { { -1, 1, 0, 1 }, { 1, 0, 0, 1 } },
                      { { 1, -1, 0, 1 }, { 1, 0, 0, 1 } } };
   bool ok = true;
   for (const Bytes &rec : framescene::SceneRecords(scene)) {
      ok = ok && session.Write(rec);
   }
   /* Every record taken: a fence, or for a session never fenced an empty FIFO A. */
   auto settle = [&] { return kind.neverFenced ? session.peer.WaitFifoAEmpty(hostsession::kTimeoutMs)
                                               : session.Sync(); };
   if (kind.neverFenced) {
      ok = ok && session.Write(Cmd(kDraw, { 3, 0 }));
   }
   ok = ok && settle();
   r.start = Measure(session.peer.Pid());
   const Bytes one = kind.cycle();
   const uint32 batch = kind.fenceEvery != 0 ? kind.fenceEvery : 1000;
   for (uint32 done = 0; ok && done < cycles;) {
      const uint32 n = std::min(batch, cycles - done);
      Bytes records;
      records.reserve(one.size() * n);
      for (uint32 i = 0; i < n; i++) {
         hostrec::Append(&records, one);
      }
      ok = session.Write(records) && (kind.fenceEvery == 0 || session.Sync());
      if (done < cycles / 5 && done + n >= cycles / 5) {
         ok = ok && settle();
         r.fifth = Measure(session.peer.Pid());
      }
      done += n;
   }
   ok = ok && settle();
   r.end = Measure(session.peer.Pid());
   /* The last fence says the renderer took every record. */
   ok = ok && session.Sync();
   if (const char *path = getenv("RJ_CHURN_LOG"); path != nullptr) {
      std::ofstream(path) << session.Log(); /* the renderer's log, its memory pools among it */
   }
   const int status = session.ExitInOrder();
   r.ok = ok && status == 0;
   if (!r.ok) {
      r.failure = "the session failed (exit status " + std::to_string(status) + ")\n" +
                  session.Log();
   }
   return r;
}

} // namespace churn
