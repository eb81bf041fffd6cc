/*
 * Conversions from the guest's SVGA3D vocabulary to the render-ops one:
 * surface flags to the bind flags, usage, misc flags and type of a
 * QELRenderOpsSurfaceDesc, and the guest records of the VideoBlt command to
 * the argument records of slot VideoBlt.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"

uint32 ROUtil_SurfaceFlagsToBindFlags(uint64 surfaceFlags);
uint32 ROUtil_SurfaceFlagsToUsage(uint64 surfaceFlags);
uint32 ROUtil_SurfaceFlagsToMiscFlags(uint64 surfaceFlags);
uint32 ROUtil_SurfaceFlagsToSurfaceType(uint32 surfaceFlagsLow, uint32 format,
                                        const SVGA3dExtent *size);

void ROUtil_ConvertVideoBltArgs(const QELRenderOpsGuestVideoBlt *in,
                                QELRenderOpsVideoBltArgs *out);
void ROUtil_ConvertVideoStreamArgs(const QELRenderOpsGuestVideoStream *in,
                                   QELRenderOpsVideoStream *out);
