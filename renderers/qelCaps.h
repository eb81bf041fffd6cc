/*
 * The renderer caps record as SVGA3D device capabilities: packing into the
 * 44-byte device-caps summary, expansion, logging and comparison.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"

/*
 * The device-capability record of the SVGA3D library and its packed
 * summary of QELCAPS_SUMMARY_SIZE bytes (fields unaligned, little-endian).
 */
struct SVGA3dDevCaps;
struct SVGA3dDevCapsSummary;

#define QELCAPS_SUMMARY_SIZE 44

void QELCaps_ToSummary(SVGA3dDevCapsSummary *summary, const QELRenderOpsCaps *caps,
                       Bool roundUp);
void QELCaps_LoadSVGA3dDevCaps(SVGA3dDevCaps *devCaps, const QELRenderOpsCaps *caps);
void QELCaps_Log(const QELRenderOpsCaps *caps);
Bool QELCaps_IsReduced(const QELRenderOpsCaps *full, const QELRenderOpsCaps *other);
void QELCaps_LogDiff(const QELRenderOpsCaps *full, const QELRenderOpsCaps *other);
