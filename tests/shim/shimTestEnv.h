/*
 * Common set-up of the shim tests: the core pieces the shim runs on (locks,
 * memory manager, configuration from preferences, glLock held), the fake
 * render-ops layer with the shim's context slots, and a recording fake
 * Shim3DBackendOps: every slot appends a call record, and the define slots
 * hand out distinct fake handles (or none, when the test asks).
 */
#pragma once

#include "base/preference.h"
#include "hostops/shim/shim3d.h"
#include "main/qelLocks.h"
#include "role/replay/qelSandbox/qelRoleMain.h"
#include "public/qelConfig.h"
#include "public/zngi.h"
#include "public/qelMemMgr.h"
#include "tests/fakes/fakeRenderOps.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace shimtest {

/* One call of the fake backend: the slot, the context and the words after it. */
struct Call {
   // Index produced by SLOT, which Count and Last compare against the same macro.
   uint32 slot;
   // Stays all ones for slots that take no context, such as DefineSurface or DestroyView.
   uint32 cid = ~0u;
   // Points at the live context and is not a snapshot. The shim puts bindings back after a draw,
   // so state as it was at the draw has to be read from drawDirty and drawBindings.
   const Shim3DContext *ctx = nullptr;
   // Operands are widened to 64 bits: pointers through P, floats as bit patterns through F, and
   // signed base vertices sign-extended, so a base of -1 is stored as all ones.
   std::vector<uint64> args;
};

/* What the backend saw of the wide-line bindings at a draw. */
struct DrawBindings {
   uint32 geometryShader;
   uint8 fillMode, cullMode;
   Shim3DConstantBuffer geometryCB0;
};

// The whole state of the fake backend. SetUp replaces it with a default-constructed one, so
// records, handles and switches do not leak from one test into the next.
struct Backend {
   Shim3DCaps caps = {};
   std::vector<Call> calls;
   // Post-incremented by DefineContext, so the first context of a fresh Backend has id 0 and the
   // next has id 1.
   uint32 nextContextId = 0;
   uintptr_t nextHandle = 0x1000;
   // The call and its descriptor are recorded even when the view is refused, and no handle is used
   // up.
   bool refuseViews = false;            /* DefineView returns NULL */
   std::vector<Shim3DViewDesc> views;   /* what DefineView received */
   std::vector<Shim3DSamplerDesc> samplers;
   std::vector<Shim3DDirtyState> drawDirty; /* the change record at each draw */
   std::vector<DrawBindings> drawBindings;  /* and some bindings */
   // Filled together with spirvBindings, so the same index in both vectors belongs to the same
   // DefineShaderSPIRV call.
   std::vector<std::vector<uint32>> spirv;  /* modules of DefineShaderSPIRV */
   std::vector<std::vector<uint8>> spirvBindings;
   // Filled together with zngi: entry i is the stage of program i.
   std::vector<uint32> zngiStages;          /* stages of DefineShader */
   std::vector<std::vector<uint32>> zngi;   /* programs of DefineShader */
   uint32 surfaceKind = 2;                 /* what GetSurfaceKind answers */
   // When false, the marks of one draw are still in ctx->dirty at the next, and drawDirty shows
   // them accumulating.
   bool resetAfterDraw = true;             /* draws clear the change record, as the backend does */

   uint32 Count(uint32 slot) const
   {
      uint32 n = 0;
      for (const Call &c : calls) {
         n += c.slot == slot;
      }
      return n;
   }
   // Searches from the newest call backwards and gives NULL if the slot was not called. The
   // pointer goes into the calls vector, so another recorded call may invalidate it; read what is
   // needed before calling the shim again.
   const Call *Last(uint32 slot) const
   {
      for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
         if (it->slot == slot) {
            return &*it;
         }
      }
      return nullptr;
   }
   // Steps the counter before using it: the first handle is 0x1010, the second 0x1020. The values
   // are just distinct non-null tokens with no object behind them, so they may be compared but not
   // dereferenced.
   template <typename T>
   T *Handle()
   {
      return reinterpret_cast<T *>(nextHandle += 0x10);
   }
};

// The one shared instance. The slots are lambdas without captures and have no other way to reach
// test state; being a static of an inline function, it is the same object in each source file that
// includes this header.
inline Backend &B()
{
   static Backend b;
   return b;
}

#define SLOT(name) SHIM3D_BACKEND_SLOT(name)

// Appends in call order, so tests can check sequences across different slots as well as counts.
inline void
Record(uint32 slot, uint32 cid, const Shim3DContext *ctx, std::initializer_list<uint64> args)
{
   B().calls.push_back(Call{ slot, cid, ctx, args });
}

inline uint64 P(const void *p) { return (uint64)(uintptr_t)p; }
// Copies the bits instead of converting the value, so 1.0f is recorded as 0x3F800000 and an
// expected value must be passed through F too.
inline uint64 F(float f) { uint32 u; memcpy(&u, &f, 4); return u; }

// Leading parameters of the slots that run on a context. The change-record pointer stays unnamed
// because DRAW_RECORD reads the record from ctx->dirty.
#define CTXP uint32 cid, Shim3DContext *ctx, Shim3DDirtyState *
// Relies on the names cid and ctx from CTXP. The change record and bindings are copied before the
// reset, because afterwards the marks the shim made for this draw would be gone. The three vectors
// grow together, but calls also holds entries of other slots, so their indexes differ.
#define DRAW_RECORD(name, ...)                                                 \
   do {                                                                        \
      Record(SLOT(name), cid, ctx, { __VA_ARGS__ });                           \
      B().drawDirty.push_back(ctx->dirty);                                     \
      B().drawBindings.push_back({ ctx->shaders[SHIM3D_STAGE_GS].shaderId,       \
                                   ctx->renderState.fillMode,                  \
                                   ctx->renderState.cullMode,                  \
                                   ctx->constantBuffers[SHIM3D_STAGE_GS][0] }); \
      if (B().resetAfterDraw) {                                                \
         Shim3D_ResetDirtyState(&ctx->dirty);                                  \
      }                                                                        \
   } while (0)

// Builds the table on first use and returns the same one from then on. It starts zeroed, so a slot
// without an assignment below is NULL. The lambdas capture nothing, which lets them convert to
// plain function pointers.
inline const Shim3DBackendOps &
Ops()
{
   static const Shim3DBackendOps ops = [] {
      Shim3DBackendOps o = {};
      o.DefineContext = [](Bool dx) {
         Record(SLOT(DefineContext), ~0u, nullptr, { (uint64)dx });
         return B().nextContextId++;
      };
      o.DestroyContext = [](uint32 cid) { Record(SLOT(DestroyContext), cid, nullptr, {}); };
      o.GetSurfaceKind = [](uint32 sid) {
         Record(SLOT(GetSurfaceKind), ~0u, nullptr, { sid });
         return B().surfaceKind;
      };
      // The region copies record their context but none of the boxes or image ids, so a test can
      // check that they were reached and not what they copied.
      o.DXPredCopyRegion = [](CTXP, const SVGA3dSurfaceImageId *, const SVGA3dSurfaceImageId *,
                              const SVGA3dVolumeCopyBox *, Bool) {
         Record(SLOT(DXPredCopyRegion), cid, ctx, {});
      };
      o.DXPredCopy = [](CTXP, uint32 s, uint32 d) { Record(SLOT(DXPredCopy), cid, ctx, { s, d }); };
      o.DXPredConvertRegion = [](CTXP, const SVGA3dSurfaceImageId *,
                                 const SVGA3dSurfaceImageId *, const SVGA3dVolumeBox *,
                                 const SVGA3dVolumeBox *) {
         Record(SLOT(DXPredConvertRegion), cid, ctx, {});
      };
      o.DXPredConvert = [](CTXP, uint32 s, uint32 d) {
         Record(SLOT(DXPredConvert), cid, ctx, { s, d });
      };
      o.DXPredResolveCopy = [](CTXP, const SVGA3dSurfaceImageId *, const SVGA3dSurfaceImageId *,
                               uint32 f) { Record(SLOT(DXPredResolveCopy), cid, ctx, { f }); };
      // Reads both image ids through their pointers, so source and destination must not be NULL;
      // the boxes are ignored.
      o.StretchBlt = [](const SVGA3dSurfaceImageId *s, const SVGA3dSurfaceImageId *d,
                        const SVGA3dVolumeBox *, const SVGA3dVolumeBox *, uint32 mode) {
         Record(SLOT(StretchBlt), ~0u, nullptr, { s->sid, d->sid, mode });
      };
      o.DXGenMips = [](CTXP, VKRResourceView *v, uint32 filter) {
         Record(SLOT(DXGenMips), cid, ctx, { P(v), filter });
      };
      o.DestroyShader = [](uint32 id) { Record(SLOT(DestroyShader), ~0u, nullptr, { id }); };
      o.Clear = [](CTXP, uint32, const float *, uint32, uint32, const Rect *, float) {
         Record(SLOT(Clear), cid, ctx, {});
      };
      // Keeps the first and fourth colour components, enough to tell the order of the array.
      o.DXClearRenderTargetView = [](CTXP, VKRResourceView *v, const float *c) {
         Record(SLOT(DXClearRenderTargetView), cid, ctx, { P(v), F(c[0]), F(c[3]) });
      };
      o.DXClearRenderTargetViewBox = [](CTXP, VKRResourceView *v, const SVGA3dVolumeBox *b,
                                        const float *) {
         Record(SLOT(DXClearRenderTargetViewBox), cid, ctx, { P(v), b->x, b->w });
      };
      o.DXClearDepthStencilView = [](CTXP, VKRResourceView *v, uint16 flags, uint16 stencil,
                                     float depth) {
         Record(SLOT(DXClearDepthStencilView), cid, ctx, { P(v), flags, stencil, F(depth) });
      };
      o.DXClearUAViewUint = [](CTXP, VKRResourceView *v, const uint32 *x) {
         Record(SLOT(DXClearUAViewUint), cid, ctx, { P(v), x[0] });
      };
      o.DXClearUAViewFloat = [](CTXP, VKRResourceView *v, const float *x) {
         Record(SLOT(DXClearUAViewFloat), cid, ctx, { P(v), F(x[0]) });
      };
      o.DXClearUAViewBox = [](CTXP, VKRResourceView *v, const SVGA3dVolumeBox *,
                              const uint32 *) { Record(SLOT(DXClearUAViewBox), cid, ctx, { P(v) }); };
      // The first word encodes the header and body lengths, and their sum is the number of words
      // copied. With a header of 2 and a body of 10, for example, 12 words are kept. The copy
      // stays readable after the shim has freed its program.
      o.DefineShader = [](uint32 stage, uint32 id, const uint32 *words, const ZNGISignature *) {
         Record(SLOT(DefineShader), ~0u, nullptr, { stage, id, words[0] });
         B().zngiStages.push_back(stage);
         B().zngi.emplace_back(words, words + ZNGI_HEADER_LEN(words[0]) +
                                         ZNGI_HEADER_BODY_LEN(words[0]));
      };
      // Copies both arrays out of the descriptor by their counts, so tests can read them after the
      // call has returned.
      o.DefineShaderSPIRV = [](uint32 stage, uint32 id, const Shim3DShaderSpirv *d, void *) {
         Record(SLOT(DefineShaderSPIRV), ~0u, nullptr, { stage, id, d->wordCount });
         B().spirv.emplace_back(d->words, d->words + d->wordCount);
         B().spirvBindings.emplace_back(d->bindings, d->bindings + d->numBindings);
      };
      o.DXDefineSamplerState = [](const Shim3DSamplerDesc *d) {
         Record(SLOT(DXDefineSamplerState), ~0u, nullptr, {});
         B().samplers.push_back(*d);
         return B().Handle<VKRSampler>();
      };
      o.DXDestroySamplerState = [](VKRSampler *s) {
         Record(SLOT(DXDestroySamplerState), ~0u, nullptr, { P(s) });
      };
      o.ColorFill = [](VKRResourceView *, uint32, uint16, uint16, const Rect *) {
         Record(SLOT(ColorFill), ~0u, nullptr, {});
      };
      o.GetCaps = [](Shim3DCaps *caps) {
         Record(SLOT(GetCaps), ~0u, nullptr, {});
         *caps = B().caps;
      };
      o.DXDraw = [](CTXP, uint32 n, uint32 first) { DRAW_RECORD(DXDraw, n, first); };
      // The base vertex is signed, so it goes through int64 before uint64; a direct test against
      // (uint64)(int64)-1 then matches.
      o.DXDrawIndexed = [](CTXP, uint32 n, uint32 first, int32 base) {
         DRAW_RECORD(DXDrawIndexed, n, first, (uint64)(int64)base);
      };
      o.DXDrawInstanced = [](CTXP, uint32 n, uint32 inst, uint32 first, uint32 firstInst) {
         DRAW_RECORD(DXDrawInstanced, n, inst, first, firstInst);
      };
      o.DXDrawInstancedIndirect = [](CTXP, uint32 sid, uint32 off) {
         DRAW_RECORD(DXDrawInstancedIndirect, sid, off);
      };
      o.DXDrawIndexedInstanced = [](CTXP, uint32 n, uint32 inst, uint32 first, int32 base,
                                    uint32 firstInst) {
         DRAW_RECORD(DXDrawIndexedInstanced, n, inst, first, (uint64)(int64)base, firstInst);
      };
      o.DXDrawIndexedInstancedIndirect = [](CTXP, uint32 sid, uint32 off) {
         DRAW_RECORD(DXDrawIndexedInstancedIndirect, sid, off);
      };
      // Has no operands of its own; the single 0 fills the variable part of the macro.
      o.DXDrawAuto = [](CTXP) { DRAW_RECORD(DXDrawAuto, 0); };
      // Dispatches use the draw record too, so drawDirty and drawBindings get an entry for them
      // and back() may be a dispatch.
      o.DXDispatch = [](CTXP, uint32 x, uint32 y, uint32 z) { DRAW_RECORD(DXDispatch, x, y, z); };
      o.DXDispatchIndirect = [](CTXP, uint32 sid, uint32 off) {
         DRAW_RECORD(DXDispatchIndirect, sid, off);
      };
      // Tests index these words by position: args[1] is the format, args[4] the bind flags and
      // args[10] the width.
      o.DefineSurface = [](uint32 sid, uint32 format, uint32 dim, uint32 usage, uint32 bind,
                           uint32 misc, uint32 mips, uint32 samples, uint32 w12, uint32 w13,
                           uint32 w, uint32 h, uint32 d, uint32 array, uint32 stride) {
         Record(SLOT(DefineSurface), ~0u, nullptr,
                { sid, format, dim, usage, bind, misc, mips, samples, w12, w13, w, h, d, array,
                  stride });
      };
      o.DestroySurface = [](uint32 sid) { Record(SLOT(DestroySurface), ~0u, nullptr, { sid }); };
      // Copies the descriptor before deciding on the result, so a refused view can still be
      // inspected in views.
      o.DefineView = [](const Shim3DViewDesc *d, uint32 sid) -> VKRResourceView * {
         Record(SLOT(DefineView), ~0u, nullptr, { d->kind, sid });
         B().views.push_back(*d);
         return B().refuseViews ? nullptr : B().Handle<VKRResourceView>();
      };
      o.DestroyView = [](VKRResourceView *v) { Record(SLOT(DestroyView), ~0u, nullptr, { P(v) }); };
      o.DXSetStructureCount = [](CTXP, VKRResourceView *v, uint32 n) {
         Record(SLOT(DXSetStructureCount), cid, ctx, { P(v), n });
      };
      o.DXCopyStructureCount = [](CTXP, VKRResourceView *v, uint32 sid, uint32 off) {
         Record(SLOT(DXCopyStructureCount), cid, ctx, { P(v), sid, off });
      };
      // A fixed answer, so a test can recognise the value when the shim passes it on.
      o.DXReadbackStructureCount = [](CTXP, VKRResourceView *v) {
         Record(SLOT(DXReadbackStructureCount), cid, ctx, { P(v) });
         return 7u;
      };
      o.DXDefineStreamOutput = [](const Shim3DStreamOutputDesc *d) {
         Record(SLOT(DXDefineStreamOutput), ~0u, nullptr, { d->numEntries });
         return B().Handle<VKRTransformFeedback>();
      };
      o.DXDestroyStreamOutput = [](VKRTransformFeedback *so) {
         Record(SLOT(DXDestroyStreamOutput), ~0u, nullptr, { P(so) });
      };
      o.DXTransferFromBuffer = [](uint32 sid, uint32, uint32, uint32,
                                  const SVGA3dSurfaceImageId *, const SVGA3dVolumeBox *) {
         Record(SLOT(DXTransferFromBuffer), ~0u, nullptr, { sid });
      };
      o.DXPredTransferFromBuffer = [](CTXP, uint32 sid, uint32, uint32, uint32,
                                      const SVGA3dSurfaceImageId *, const SVGA3dVolumeBox *) {
         Record(SLOT(DXPredTransferFromBuffer), cid, ctx, { sid });
      };
      o.DefineBlendState = [](Bool a2c, uint32 indep, const uint8 *t, uint32 n) {
         /* Byte 1 of a target record is its source factor. */
         Record(SLOT(DefineBlendState), ~0u, nullptr, { (uint64)a2c, indep, t[1], n });
         return B().Handle<VKRBlendState>();
      };
      o.DestroyBlendState = [](VKRBlendState *b) {
         Record(SLOT(DestroyBlendState), ~0u, nullptr, { P(b) });
      };
      return o;
   }();
   return ops;
}

#undef CTXP
#undef DRAW_RECORD

/* The fake layer's table with the shim's context and surface slots, as the Vulkan renderer's. */
inline const QELRenderOpsTable *
RenderOpsTable()
{
   // Copied once from the fake table, then four slots are redirected to the shim. The static
   // address matters: Stop unregisters with the same pointer that Start registered.
   static const QELRenderOpsTable t = [] {
      QELRenderOpsTable table = FakeRenderOps_Table;
      table.DefineContext = Shim3D_DefineContext;
      table.DestroyContext = Shim3D_DestroyContext;
      table.DefineSurface = Shim3D_DefineSurface;
      table.DestroySurface = Shim3D_DestroySurface;
      return table;
   }();
   return &t;
}

/* The caps the Vulkan backend reports. */
inline Shim3DCaps
VulkanCaps()
{
   // Fields not set here are zero, including maxSmoothLineWidth. The line width of 1 is what makes
   // wide-line emulation start by default.
   Shim3DCaps c = {};
   c.nativeLargePoints = 1;
   c.nativePointFill = 1;
   c.sm4Option = 1;
   c.semanticLinkage = 1;
   c.maxLineWidth = 1.0f;
   return c;
}

// Fixture for one shim lifetime. SetUp prepares the fakes without starting anything, so a test can
// still change the caps, the backend table or ownMemMgr before it calls Start. TearDown stops the
// shim if the test has not.
class ShimEnv : public testing::Test {
protected:
   // Runs once per suite, while the locks belong to the process; the check keeps a second suite
   // from creating them again.
   static void SetUpTestSuite()
   {
      if (!QELLocks_Exist()) {
         QELLocks_Init();
         QELRoleMain_InstallLibraryHooks();
      }
   }

   void SetUp() override
   {
      // Makes death tests re-execute the test binary instead of continuing in a plain fork, which
      // matters when other threads may exist.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      log = std::make_unique<LogCapture>();
      // The caps come after the reset, which would otherwise wipe them.
      B() = Backend{};
      B().caps = VulkanCaps();
      FakeRenderOps_Reset();
   }

   /* Preferences, then the layer and the shim started inside a renderer switch. */
   void Start(std::initializer_list<const char *> prefs = {})
   {
      // Must precede QELConfig_InitFromPrefs, which builds the configuration from these values. A
      // failed assertion leaves just this function, with started still false, so TearDown does not
      // stop a half-started shim.
      for (const char *p : prefs) {
         ASSERT_TRUE(Preference_SetFromString(p, TRUE)) << p;
      }
      if (ownMemMgr) {
         QELMemMgrInitPoolData();
      }
      QELMemMgr_PowerOn();
      QELConfig_InitFromPrefs(TRUE);
      // Held until Stop releases it, so the test body between the two runs under glLock.
      QELGL_Lock();
      QELRenderOps_PowerOn();
      // The table is registered before the shim is initialised, and both happen before the switch
      // ends.
      FakeRenderMain_BeginSwitch();
      QELRenderOps_Register(RenderOpsTable());
      Shim3D_Init(backend);
      FakeRenderMain_EndSwitch();
      started = true;
   }

   // Undoes Start in reverse. It clears started at the end, so a test may call it itself and even
   // call Start again, as a table-driven test does for each row.
   void Stop()
   {
      // Contexts go first, while the registered table still leads to the running shim.
      for (uint32 cid : contexts) {
         QELRenderOps_GetTable()->DestroyContext(cid);
      }
      contexts.clear();
      FakeRenderMain_BeginSwitch();
      Shim3D_Exit();
      QELRenderOps_Unregister(RenderOpsTable());
      FakeRenderMain_EndSwitch();
      QELRenderOps_PowerOff();
      QELGL_Unlock();
      QELConfig_Exit();
      QELMemMgr_PowerOff();
      if (ownMemMgr) {
         QELMemMgr_Exit();
      }
      Preference_Exit();
      started = false;
   }

   void TearDown() override
   {
      if (started) {
         Stop();
      }
      // Dropped after Stop, so the capture is still in place while the shim shuts down.
      log.reset();
   }

   /* A DX context with a fresh state and change record of the caller's. */
   uint32 NewContext()
   {
      // Goes through the registered table, so Start must have run. The id is remembered for Stop
      // to destroy.
      uint32 cid = QELRenderOps_GetTable()->DefineContext(TRUE);
      contexts.push_back(cid);
      return cid;
   }

   // The id must come from NewContext and still be in the list, because erase needs a valid
   // iterator. Removing it keeps Stop from destroying the context twice.
   void DestroyContext(uint32 cid)
   {
      QELRenderOps_GetTable()->DestroyContext(cid);
      contexts.erase(std::find(contexts.begin(), contexts.end(), cid));
   }

   std::unique_ptr<LogCapture> log;
   bool started = false;
   // Replace it before Start to run the shim on another table; later changes have no effect on
   // Shim3D_Init.
   const Shim3DBackendOps *backend = &Ops();  /* the table the shim starts with */
   std::vector<uint32> contexts;   /* guest contexts still to destroy */
   bool ownMemMgr = true;          /* false: a global test environment keeps the manager */
};

/* A DX state with nothing bound (all ids all ones) and an empty change record. */
struct DXState {
   QEL3dDXContextState state;
   QEL3dDXContextDirty dirty;
   // Clears the change record's raw memory first, since neither member has an initial value, then
   // lets the core functions set up both.
   DXState()
   {
      memset(&dirty, 0, sizeof dirty);
      QEL3dDXContext_InitState(&state);
      QEL3dDXContext_ClearDirty(&dirty);
   }
};

}  // namespace shimtest
