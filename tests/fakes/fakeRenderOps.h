/*
 * A fake renderer for tests of the render-ops layer: a table whose surface,
 * map, transfer and context slots record what reaches them, and a
 * simulated renderer switch.
 */
#pragma once

#include "base/panic.h"
#include "public/qelRenderOps.h"

#include <vector>

struct FakeRenderOpsCall {
   uint32 sid = 0;
   uint32 flags = 0;
   SVGA3dSurfaceImageId image = {};
   SVGA3dVolumeCopyBox box = {};
   std::vector<uint8> bytes;   /* an upload's source rows (of box.h rows, box.d slices) */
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

/* A slot entry that stops the test when the layer calls it. */
template <int N, typename Fn>
struct FakeRenderOpsUnexpected;
template <int N, typename R, typename... Args>
struct FakeRenderOpsUnexpected<N, R (*)(Args...)> {
   static R Fn(Args...) { Panic("unexpected call of render-ops slot %s\n", QELRenderOps_SlotNames[N]); }
};

/*
 * Fills every REQUIRED slot that t leaves empty with an entry that stops
 * the test when called, so that a fake serving a few slots can be installed.
 */
inline void
FakeRenderOps_FillRequired(QELRenderOpsTable *t)
{
#define FAKE_FILL_REQUIRED(index, name, use, front)                            \
   if (QELRenderOpsSlot_##use == QELRenderOpsSlot_REQUIRED && t->name == nullptr) { \
      t->name = FakeRenderOpsUnexpected<index, decltype(t->name)>::Fn;         \
   }
   QELRENDEROPS_SLOTS(FAKE_FILL_REQUIRED)
#undef FAKE_FILL_REQUIRED
}

/*
 * A table with all 114 slots filled with distinct entries that must never
 * be called, except GetQELCap; only for installation tests.
 */
QELRenderOpsTable FakeRenderOps_DistinctTable();

/*
 * The simulated renderer switch (fakeRenderMain.cpp): the layer's install
 * brackets without renderer selection's neighbours.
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
