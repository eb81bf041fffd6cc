/*
 * The test renderer: a complete render-ops table (every slot but 7, 24 and
 * 25) that reports 3D caps, keeps its surfaces in memory, and whose fences
 * complete at once, after a delay, or when the test releases them. It can
 * report a lost renderer.
 *
 * Unit tests put it in place of the Vulkan renderer with
 * RenderMain_SetRendererTable(RENDERMAIN_KIND_VK, &TestRendererOpsTable).
 * The program renderjail-test has it there from the start and takes its
 * settings from the environment when it powers on:
 *   RJ_TEST_RENDERER_MAX_TEXTURE_SIZE  decimal (default 16384)
 *   RJ_TEST_RENDERER_CAPS              GetQELCap answers as a hex bit mask
 *   RJ_TEST_RENDERER_FENCES            "immediate", "delay:<microseconds>" or
 *                                      "release:<file>" (the file holds the
 *                                      last released fence as decimal text)
 *   RJ_TEST_RENDERER_LOSE_AT_FENCE     the fence whose insertion loses the renderer
 *   RJ_TEST_RENDERER_FAIL_POWERON      "1": PowerOn fails
 *   RJ_TEST_RENDERER_TRACE             a file that receives the index of every
 *                                      slot called, one decimal line each
 */
#pragma once

#include "public/qelRenderOps.h"

#include <string>
#include <vector>

enum TestRendererFenceMode {
   TestRendererFences_Immediate,
   TestRendererFences_Delayed,
   TestRendererFences_Released,
};

/* The default answers: several maps, fast compositing, transfers, full 3D, async buffers. */
#define TEST_RENDERER_DEFAULT_CAPS 0x1a3u

struct TestRendererSettings {
   uint32 maxTextureSize = 16384;
   bool has3D = true;
   uint32 capBits = TEST_RENDERER_DEFAULT_CAPS;
   TestRendererFenceMode fenceMode = TestRendererFences_Immediate;
   uint64 fenceDelayUS = 0;
   std::string releaseFile;       /* Released mode in a program: where releases come from */
   uint64 loseAtFence = 0;        /* 0: never */
   bool failPowerOn = false;
   bool trace = false;            /* keep the slots called, in order (TestRenderer_Trace) */
   std::string traceFile;         /* in a program: where the trace goes */
};

extern const QELRenderOpsTable TestRendererOpsTable;

/* Applies at the next PowerOn; also resets the fences and the call counts. */
void TestRenderer_Configure(const TestRendererSettings &settings);
TestRendererSettings TestRenderer_SettingsFromEnvironment(void);
/* The program's registration: settings from the environment at every PowerOn. */
void TestRenderer_UseEnvironment(void);

/* Released mode: every backend fence up to upTo has passed. Any thread. */
void TestRenderer_ReleaseFences(uint64 upTo);
/* The last backend fence handed out (0 before the first). */
uint64 TestRenderer_LastFence(void);
/* Reports the renderer lost, as a device loss would. */
void TestRenderer_ReportLost(void);

/*
 * From now until the next Configure, the define slots of these indexes
 * answer all ones, as a renderer whose table of the kind is full does.
 */
void TestRenderer_SetFullSlots(const std::vector<uint32> &slots);

Bool TestRenderer_IsPoweredOn(void);
/* Calls that reached slot index since the last Configure. */
uint32 TestRenderer_SlotCalls(uint32 index);
uint32 TestRenderer_LiveSurfaces(void);
uint32 TestRenderer_LiveContexts(void);
/* The memory behind a surface (all images packed), or NULL. */
uint8 *TestRenderer_SurfaceMemory(uint32 sid, uint32 *size);

/*
 * What the renderer answers: a query's result starts with the u64 of
 * TestRenderer_QueryResult, a readback of a UA view's structure count is
 * TestRenderer_StructureCount, a buffer's stream-output offset is the last
 * one set (0 before).
 */
uint64 TestRenderer_QueryResult(uint32 queryId);
uint32 TestRenderer_StructureCount(uint32 uaViewId);

/* The slots called since the last Configure, in order, when tracing. */
std::vector<uint32> TestRenderer_Trace(void);
/* The dirty flags the last DX draw or dispatch received. */
uint32 TestRenderer_LastDXDirtyFlags(void);
/* The overlap flag the last DXPredCopyRegion received. */
Bool TestRenderer_LastCopyOverlap(void);

/* The arguments of the last LogicOpsTransBlt (the operation itself draws nothing). */
struct TestRendererTransBlt {
   SVGA3dSurfaceImageId src, dst;
   uint32 colorKey, flags;
   SVGA3dVolumeBox srcBox;
   SVGA3dSignedVolumeBox dstBox;
};
TestRendererTransBlt TestRenderer_LastTransBlt(void);
