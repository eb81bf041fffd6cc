/*
 * The renderer caps record as SVGA3D device capabilities: packing into the
 * 44-byte device-caps summary, expansion, logging and comparison.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_caps.h"

/* The packed summary: fields unaligned, little-endian. */
#define QELCAPS_SUMMARY_SIZE 44
static_assert(sizeof(SVGA3dDevCapsSummary) == QELCAPS_SUMMARY_SIZE);

void QELCaps_ToSummary(SVGA3dDevCapsSummary *summary, const QELRenderOpsCaps *caps,
                       Bool roundUp);
/* The device capabilities the record stands for (packed without rounding). */
void QELCaps_LoadSVGA3dDevCaps(SVGA3dDevCaps *devCaps, const QELRenderOpsCaps *caps);
/* Logs the capabilities of the record that tell renderers apart. */
void QELCaps_Log(const QELRenderOpsCaps *caps);
/* TRUE when other offers less than full. */
Bool QELCaps_IsReduced(const QELRenderOpsCaps *full, const QELRenderOpsCaps *other);
/* Logs what other lacks of full. */
void QELCaps_LogDiff(const QELRenderOpsCaps *full, const QELRenderOpsCaps *other);
