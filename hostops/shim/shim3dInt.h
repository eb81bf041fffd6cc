/*
 * shim3dInt.h --
 *
 *    What the shim's source files share and nobody else needs.
 */
#pragma once

#include "hostops/shim/shim3d.h"

/* The backend table the shim was started with. */
static inline const Shim3DBackendOps *
Shim3D_Backend(void)
{
   return &Shim3DGlobal.backendOps;
}

/* The installed render-ops table, readable inside a renderer switch too. */
const QELRenderOpsTable *Shim3D_RenderOps(void);

/* Returns a host shader id to the allocator. */
void Shim3D_FreeShaderId(uint32 id);

/* Lowest free entry of a handle table, all ones when every entry is taken. */
template <typename T, size_t N>
static inline uint32
Shim3D_FreeEntry(T (&table)[N])
{
   for (size_t i = 0; i < N; i++) {
      if (table[i] == T{}) {
         return (uint32)i;
      }
   }
   return SHIM3D_INVALID_ID;
}
