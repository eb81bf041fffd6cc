/*
 * The device model's capability block: what the model checks guest
 * commands against. The replay fills it (ReplayFifo_Init) and hands it to
 * the model when it sets the model up (QSVGA3d_Init).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_caps.h"
#include "public/svga3d_usecaps.h"

/*
 * The device model's capability block, filled by ReplayFifo_Init from the
 * selected renderer (QELReplay_LoadRendererCaps). The device model checks
 * guest commands against rendererCaps and useCaps; the host's LoadCaps
 * command is compared with rendererCaps.
 */
typedef struct QSVGADeviceCaps {
   SVGAUseCaps useCaps;         /* built from rendererCaps */
   SVGA3dDevCaps selectedCaps;  /* the selected renderer's device caps */
   SVGA3dDevCaps rendererCaps;  /* the device caps the replay works with */
   uint8 legacy3DEnabled;       /* cap 0 ("3D") of rendererCaps */
   uint8 dxEnabled;             /* 1 */
   uint32 maxSurfaceBytes;      /* 1 GiB */
   uint32 featureWord;          /* 1 */
   uint32 maxSurfaceWidth;      /* 16384 */
   uint32 maxSurfaceHeight;     /* 16384 */
   uint32 formatVersion;        /* 26 */
} QSVGADeviceCaps;
