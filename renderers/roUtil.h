/*
 * Conversions from the guest's SVGA3D vocabulary to the render-ops one:
 * surface flags to the bind flags, usage, misc flags and type of a
 * QELRenderOpsSurfaceDesc, the guest records of the VideoBlt command to
 * the argument records of slot VideoBlt, and the formats video commands take.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"

uint32 ROUtil_SurfaceFlagsToBindFlags(uint64 surfaceFlags);
uint32 ROUtil_SurfaceFlagsToUsage(uint64 surfaceFlags);
uint32 ROUtil_SurfaceFlagsToMiscFlags(uint64 surfaceFlags);
uint32 ROUtil_SurfaceFlagsToSurfaceType(uint32 surfaceFlagsLow, uint32 format,
                                        const SVGA3dExtent *size);

/* The formats a video blit reads from (and AYUV) and writes to (and NV12);
 * a video box is cleared only on a surface of one of the two. */
Bool ROUtil_IsVideoInputFormat(uint32 format);
Bool ROUtil_IsVideoOutputFormat(uint32 format);

void ROUtil_ConvertVideoBltArgs(const QELRenderOpsGuestVideoBlt *in,
                                QELRenderOpsVideoBltArgs *out);
void ROUtil_ConvertVideoStreamArgs(const QELRenderOpsGuestVideoStream *in,
                                   QELRenderOpsVideoStream *out);
