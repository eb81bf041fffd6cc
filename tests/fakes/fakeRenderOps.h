/*
 * A fake renderer for tests of the render-ops layer: a table whose surface,
 * map, transfer and context slots record what reaches them, and a
 * simulated renderer switch.
 */
#pragma once

#include "public/qelRenderOps.h"

#include <vector>

struct FakeRenderOpsCall {
   uint32 sid = 0;
   uint32 flags = 0;
   SVGA3dSurfaceImageId image = {};
   SVGA3dVolumeCopyBox box = {};
};

struct FakeRenderOps {
   uint32 capBits = 0;                   /* GetQELCap answers */
   uint32 nextContextId = 0;             /* what DefineContext returns next */
   std::vector<uint32> definedSids;
   std::vector<QELRenderOpsSurfaceDesc *> definedEntries;  /* what DefineSurface got */
   std::vector<uint32> destroyedSids;
   std::vector<uint32> destroyedContexts;
   std::vector<Bool> definedContextKinds;
   std::vector<FakeRenderOpsCall> maps;
   std::vector<FakeRenderOpsCall> unmaps;
   std::vector<FakeRenderOpsCall> uploads;
   std::vector<FakeRenderOpsCall> downloads;
   uint32 uploadsMS = 0;
   uint32 downloadsMS = 0;
   uint32 mapFormatOverride = 0;         /* when not 0, mapped.format reported */
   uint8 mapMemory[4096] = {};
};

/* The recorder behind FakeRenderOps_Table; reset by FakeRenderOps_Reset. */
FakeRenderOps &FakeRenderOps_State();
void FakeRenderOps_Reset();

/* The table with the recording slots above (and GetQELCap). */
extern const QELRenderOpsTable FakeRenderOps_Table;

/*
 * A table with all 114 slots filled with distinct entries that must never
 * be called, except GetQELCap; only for installation tests.
 */
QELRenderOpsTable FakeRenderOps_DistinctTable();

/*
 * The simulated renderer switch. This fake defines RenderMain_IsBackendSwitching
 * in place of renderer selection's, so a test that links it never calls
 * RenderMain_BeginBackendSwitch or RenderMain_EndBackendSwitch.
 */
void FakeRenderMain_BeginSwitch();
void FakeRenderMain_EndSwitch();   /* also rebuilds the capability mask */

/* Powers the layer on and registers table inside a switch. */
void FakeRenderOps_PowerOnWith(const QELRenderOpsTable *table);
/* Unregisters inside a switch and powers the layer off. */
void FakeRenderOps_PowerOff(const QELRenderOpsTable *table);

/* A plain 2D surface description of the given kind. */
QELRenderOpsSurfaceDesc FakeRenderOps_Surface2D(uint32 format, uint32 width,
                                                uint32 height, uint32 kind);
